#include "cut_short.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "module_output.h"

namespace xwmvapp {
namespace {

// GUIDs as they lie in the file.
const unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// The most of the header read: real headers are a few kilobytes, the
// largest (long tags, a cover picture) a few hundred.
constexpr uint64_t kMaxHeaderBytes = 16u << 20;
// Less than this missing is the ordinary slack between a header's duration
// and the last packet's end.
constexpr int64_t kToleranceUs = 500000;

uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct Declared {
    uint64_t fileSize = 0;  // 0: not known (a file written as a stream)
    uint64_t dataEnd = 0;   // where the data object says it ends
    int64_t durationUs = 0;
};

bool readDeclared(const std::string& path, uint64_t actualSize, Declared& d) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[30];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, kHeaderGuid, 16) != 0) return false;
    const uint64_t headerSize = le(head + 16, 8);
    if (headerSize < 30 || headerSize > kMaxHeaderBytes || headerSize + 24 > actualSize) return false;
    std::vector<unsigned char> header(headerSize + 24);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header.data()), std::streamsize(header.size()))) return false;
    // The data object follows the header: its size says where the data ends.
    d.dataEnd = headerSize + le(header.data() + headerSize + 16, 8);
    bool found = false;
    for (uint64_t at = 30; at + 24 <= headerSize;) {
        const uint64_t size = le(header.data() + at + 16, 8);
        if (size < 24 || size > headerSize - at) break;
        if (std::memcmp(header.data() + at, kFilePropertiesGuid, 16) == 0 && size >= 88) {
            const unsigned char* p = header.data() + at;
            d.fileSize = le(p + 40, 8);
            const int64_t playUs = int64_t(le(p + 64, 8) / 10);
            const int64_t prerollUs = int64_t(le(p + 80, 8)) * 1000;
            d.durationUs = std::max<int64_t>(0, playUs - prerollUs);
            found = true;
        }
        at += size;
    }
    return found;
}

// The span of the media packets FFmpeg's demuxer reads from the file.
int64_t mediaFoundUs(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("asf"), nullptr) < 0) return 0;
    int64_t first = INT64_MAX, end = INT64_MIN;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        const AVMediaType type = st->codecpar->codec_type;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && ts != AV_NOPTS_VALUE) {
            const int64_t at = av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
            const int64_t length = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AV_TIME_BASE_Q) : 0;
            first = std::min(first, at);
            end = std::max(end, at + length);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return end > first ? end - first : 0;
}

}  // namespace

bool findCutShort(const std::string& path, CutShort& cut) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t actual = uint64_t(st.st_size);
    Declared d;
    if (!readDeclared(path, actual, d)) return false;
    const bool shorter = (d.fileSize > actual) || (d.dataEnd > actual);
    if (!shorter || d.durationUs <= kToleranceUs) return false;
    cut.declaredUs = d.durationUs;
    cut.foundUs = mediaFoundUs(path);
    return cut.foundUs + kToleranceUs < cut.declaredUs;
}

std::string cutShortMessage(const std::string& path, const CutShort& cut) {
    char text[128];
    std::snprintf(text, sizeof text, " is cut short: the header declares %.1f s; %.1f s of media found",
                  double(cut.declaredUs) / 1e6, double(cut.foundUs) / 1e6);
    return path + text;
}

void warnIfCutShort(const std::string& path, const std::string& shown) {
    CutShort cut;
    if (!findCutShort(path, cut)) return;
    std::fprintf(ModuleOutput::userErr(), "xwmv: warning: %s\n", cutShortMessage(shown, cut).c_str());
    std::fflush(ModuleOutput::userErr());
}

}  // namespace xwmvapp
