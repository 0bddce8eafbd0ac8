#include "input_format.h"

#include <strings.h>

#include <new>

#include "custom_reader.h"

namespace {

constexpr int kProbeScore = 101;  // above the host's own maximum of 100
constexpr size_t kMaxExtensionEntry = 31;

CCustomReader*& ReaderOf(host::AVFormatContext* s) { return *static_cast<CCustomReader**>(s->priv_data); }

CCustomReader* ReaderOrNone(host::AVFormatContext* s) { return s && s->priv_data ? ReaderOf(s) : nullptr; }

}  // namespace

host::AVInputFormat g_xwmvInputFormat = {
    .name = "xwmv",
    .long_name = "wmv format",
    .priv_data_size = sizeof(CCustomReader*),  // the file's reader
    .read_probe = xwmv_probe,
    .read_header = xwmv_read_header,
    .read_packet = xwmv_read_packet,
    .read_close = xwmv_read_close,
    .read_seek = xwmv_read_seek,
    .read_timestamp = xwmv_read_timestamp,
    .flags = 0,             // the host opens the byte stream
    .extensions = nullptr,  // the host always asks the probe
    .value = 0,
    .read_play = nullptr,
    .read_pause = nullptr,
    .codec_tag = nullptr,
    .next = nullptr,  // linked by the host
};

int match_extension(const char* filename, const char* extensions) {
    if (!filename || !extensions) return 0;
    const char* dot = std::strrchr(filename, '.');
    if (!dot) return 0;
    const char* ext = dot + 1;
    const size_t extLength = std::strlen(ext);
    const char* entry = extensions;
    for (;;) {
        size_t entryLength = std::strcspn(entry, ",");
        // Entries are compared on their first 31 characters.
        size_t compared = entryLength < kMaxExtensionEntry ? entryLength : kMaxExtensionEntry;
        if (compared == extLength && strncasecmp(entry, ext, compared) == 0) return 1;
        if (entry[entryLength] == '\0') return 0;
        entry += entryLength + 1;
    }
}

int xwmv_probe(host::AVProbeData* p) {
    if (!p) return 0;
    // The name decides; the bytes are never looked at.
    if (match_extension(p->filename, "wmv") || match_extension(p->filename, "wma")) return kProbeScore;
    return 0;
}

int xwmv_read_header(host::AVFormatContext* s, host::AVFormatParameters* ap) {
    if (!s || !s->priv_data) return -1;
    CCustomReader* reader = new (std::nothrow) CCustomReader();
    ReaderOf(s) = reader;
    if (!reader) return -1;
    if (FAILED(reader->Open(&s->pb, s, ap))) {
        delete reader;
        ReaderOf(s) = nullptr;
        return -1;
    }
    // A refused selection leaves the runtime's own, which still reads.
    reader->SelectStreams();
    return 0;
}

int xwmv_read_packet(host::AVFormatContext* s, host::AVPacket* pkt) {
    CCustomReader* reader = ReaderOrNone(s);
    if (!reader || !pkt) return -1;
    // The host may have discarded streams since the last call; a refused
    // change leaves the selection as it was, which still reads.
    reader->FollowHostDiscard(s);
    return FAILED(reader->ReadPacket(pkt)) ? -1 : 0;
}

int xwmv_read_close(host::AVFormatContext* s) {
    CCustomReader* reader = ReaderOrNone(s);
    if (reader) {
        reader->Close();
        delete reader;
        ReaderOf(s) = nullptr;
    }
    return 0;
}

int xwmv_read_seek(host::AVFormatContext* s, int, int64_t timestamp, int) {
    CCustomReader* reader = ReaderOrNone(s);
    IWMSyncReader* syncReader = reader ? reader->GetSyncReader() : nullptr;
    if (!syncReader) return -1;
    // Beyond the end the file starts over; the host streams count in
    // microseconds and the runtime in 100-ns units. A time before the start
    // reads from the start.
    QWORD start = 0;
    if (timestamp <= s->duration && timestamp > 0) start = QWORD(timestamp) * 10;
    if (syncReader->SetRange(start, 0) != S_OK) return -1;
    reader->NotePositioned(start);
    if (s->nb_streams > 0 && s->streams[0]) s->streams[0]->cur_dts = timestamp;
    return 0;
}

int64_t xwmv_read_timestamp(host::AVFormatContext*, int, int64_t*, int64_t) { return 0; }
