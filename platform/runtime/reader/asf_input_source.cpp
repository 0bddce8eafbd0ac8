/*
 * Opens an ASF file through FFmpeg and hands out its packets with their times moved by one common
 * shift. Both ways of opening end in FinishOpen, which refuses unsuitable files, captures the
 * stream headers and works out timeShift. Packets put back wait in a queue that ReadPacket empties
 * before it reads on; they are not shifted a second time. With an IStream, the callbacks run
 * inside FFmpeg's calls and note a failed read in readFailed.
 */
#include "reader/asf_input_source.h"

#include "reader/asf_protection.h"

#include <cstdio>

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// What an open failure tells the caller: the bytes were not ASF, or not readable.
HRESULT OpenFailure(int err, bool readFailed) {
    // A failed read is looked at first, since the demuxer's own code may only say that the data
    // ended or made no sense.
    if (readFailed) return NS_E_FILE_READ;
    if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    return NS_E_INVALID_INPUT_FORMAT;
}

}  // namespace

AsfInputSource::~AsfInputSource() { Close(); }

int AsfInputSource::ReadCallback(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<AsfInputSource*>(opaque);
    ULONG got = 0;
    HRESULT hr = self->stream->Read(buffer, ULONG(size), &got);
    if (FAILED(hr)) {
        self->readFailed = true;
        return AVERROR(EIO);
    }
    // FFmpeg wants AVERROR_EOF at the end of the data, not a count of 0. A short read is passed on
    // as it is.
    if (got == 0) return AVERROR_EOF;
    return int(got > ULONG(size) ? ULONG(size) : got);
}

int64_t AsfInputSource::SeekCallback(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AsfInputSource*>(opaque);
    // AVSEEK_FORCE is a flag mixed into whence and must go before whence is compared. AVSEEK_SIZE
    // only asks for the length and must not move the stream.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        STATSTG stat{};
        if (FAILED(self->stream->Stat(&stat, STATFLAG_NONAME))) return AVERROR(ENOSYS);
        return int64_t(stat.cbSize.QuadPart);
    }
    DWORD origin;
    switch (whence) {
        case SEEK_SET: origin = STREAM_SEEK_SET; break;
        case SEEK_CUR: origin = STREAM_SEEK_CUR; break;
        case SEEK_END: origin = STREAM_SEEK_END; break;
        default: return AVERROR(EINVAL);
    }
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position{};
    if (FAILED(self->stream->Seek(move, origin, &position))) return AVERROR(EIO);
    return int64_t(position.QuadPart);
}

HRESULT AsfInputSource::OpenStream(IStream* source) {
    if (!source) return E_POINTER;
    if (IsOpen()) return NS_E_INVALID_REQUEST;
    stream = source;
    stream->AddRef();
    readFailed = false;
    // The file starts at the stream's beginning, wherever an earlier reader left it.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer) io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
    if (!io) {
        av_free(buffer);
        Close();
        return E_OUTOFMEMORY;
    }
    format = avformat_alloc_context();
    if (!format) {
        Close();
        return E_OUTOFMEMORY;
    }
    // pb is set before the open call so that FFmpeg reads through the callbacks. Naming the asf
    // demuxer skips the probing for other formats.
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* asf = av_find_input_format("asf");
    int err = asf ? avformat_open_input(&format, nullptr, asf, nullptr) : AVERROR_DEMUXER_NOT_FOUND;
    if (err < 0) {
        // avformat_open_input frees the context on failure.
        format = nullptr;
        // The result is worked out before Close, which clears readFailed.
        HRESULT hr = OpenFailure(err, readFailed);
        Close();
        return hr;
    }
    return FinishOpen();
}

HRESULT AsfInputSource::OpenFile(const std::string& path) {
    if (IsOpen()) return NS_E_INVALID_REQUEST;
    const AVInputFormat* asf = av_find_input_format("asf");
    int err = asf ? avformat_open_input(&format, path.c_str(), asf, nullptr) : AVERROR_DEMUXER_NOT_FOUND;
    if (err < 0) {
        format = nullptr;
        return err == AVERROR(ENOENT) ? NS_E_FILE_READ : OpenFailure(err, false);
    }
    return FinishOpen();
}

HRESULT AsfInputSource::FinishOpen() {
    headers.clear();
    // FFmpeg's demuxer reads encrypted payloads as if they were plain; the
    // Windows runtime without a licence refuses the file instead.
    if (HeaderDeclaresEncryption(format->pb)) {
        Close();
        return NS_E_PROTECTED_CONTENT;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (!StreamHeaderIsPlausible(format->streams[i])) {
            Close();
            return NS_E_INVALID_DATA;
        }
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        ReaderStreamHeader header;
        if (!CaptureStreamHeader(format->streams[i], header)) continue;
        // A stream number described twice: FFmpeg's demuxer gives the packets
        // to the last description, so that one is the stream.
        bool duplicate = false;
        for (ReaderStreamHeader& h : headers)
            if (h.number == header.number) {
                // The later description takes the earlier one's place in headers but brings its
                // own index, which is used below to find its AVStream.
                h = header;
                duplicate = true;
            }
        if (!duplicate) headers.push_back(std::move(header));
    }
    if (headers.empty()) {
        Close();
        return NS_E_INVALID_DATA;
    }
    // Stream information only refines what the header says (frame rates, decoder
    // parameters); a file whose data cannot be probed still opens.
    avformat_find_stream_info(format, nullptr);
    for (ReaderStreamHeader& h : headers) RefineStreamHeader(format->streams[h.index], h);
    // start_time is in microseconds and is read after the stream information, which may set it. A
    // start of -500000 gives a shift of 500000; a start at 0 or later, or an unknown one, gives
    // none.
    timeShift = format->start_time != AV_NOPTS_VALUE && format->start_time < 0 ? -format->start_time : 0;
    return S_OK;
}

void AsfInputSource::DropPutBack() {
    for (AVPacket* p : putBack) av_packet_free(&p);
    putBack.clear();
}

// Takes things down from the top: the demuxer uses io, and io's callbacks use stream. Each step
// skips what was not built, so this serves a half-finished open and a second call too.
void AsfInputSource::Close() {
    DropPutBack();
    if (format) avformat_close_input(&format);  // leaves a custom pb alone
    if (io) {
        // FFmpeg may have replaced the buffer given at creation, so the current one is taken from
        // io.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (stream) {
        stream->Release();
        stream = nullptr;
    }
    readFailed = false;
    headers.clear();
    timeShift = 0;
}

int AsfInputSource::ReadPacket(AVPacket* packet) {
    if (!format) return AVERROR(EINVAL);
    if (!putBack.empty()) {
        AVPacket* first = putBack.front();
        putBack.pop_front();
        av_packet_move_ref(packet, first);
        av_packet_free(&first);
        return 0;
    }
    const int err = av_read_frame(format, packet);
    if (err >= 0) Shift(packet);
    return err;
}

void AsfInputSource::Shift(AVPacket* packet) const {
    if (timeShift == 0) return;
    // With a shift of 500000 and a time base of 1/1000, by is 500 and a pts of -200 becomes 300. A
    // missing stamp is a reserved value and must stay as it is.
    const int64_t by = av_rescale_q(timeShift, AV_TIME_BASE_Q, format->streams[packet->stream_index]->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += by;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += by;
}

void AsfInputSource::PutBack(AVPacket* packet) { putBack.push_back(packet); }

// After PutBack(a), PutBack(b) and PutFirst(c), the packets come out as c, a, b.
void AsfInputSource::PutFirst(AVPacket* packet) { putBack.push_front(packet); }

int AsfInputSource::Seek(int streamIndex, int64_t timestamp) {
    if (!format) return AVERROR(EINVAL);
    // Packets put back belong to the old position.
    DropPutBack();
    // Time 0 is the first data packet, whatever the shift.
    if (timestamp != 0 && timeShift != 0) {
        // Callers give shifted times, the demuxer knows its own. With a shift of 500 ticks, 2000
        // becomes 1500, while 300 would become -200 and is held at 0.
        timestamp -= av_rescale_q(timeShift, AV_TIME_BASE_Q, format->streams[streamIndex]->time_base);
        if (timestamp <= 0) timestamp = 0;
    }
    return av_seek_frame(format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
}

bool AsfInputSource::TakeReadFailure() {
    bool failed = readFailed;
    readFailed = false;
    return failed;
}
