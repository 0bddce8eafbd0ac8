#include "writer/asf_output_muxer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// The byte layer's buffer: FFmpeg hands us the file in pieces of at most this.
const int kIoBufferSize = 32 * 1024;
// The data object's own header: GUID, size, file id, packet count, reserved.
const int64_t kDataObjectHeaderSize = 50;

uint64_t ReadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

AsfOutputMuxer::AsfOutputMuxer(AsfOutputListener& target) : listener(target) {}

AsfOutputMuxer::~AsfOutputMuxer() {
    if (format) {
        avformat_free_context(format);
        format = nullptr;
    }
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

HRESULT AsfOutputMuxer::Open() {
    if (avformat_alloc_output_context2(&format, nullptr, "asf", nullptr) < 0 || !format) return E_FAIL;
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    io = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &AsfOutputMuxer::WriteBytes,
                            &AsfOutputMuxer::Seek);
    if (!io) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    // Seekable, so that the muxer writes an index and rewrites the header
    // with the final sizes at the end.
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Video arrives a few segments late when it is encoded on workers: wait
    // for every stream rather than give up after a delay, so that the packet
    // order depends on the timestamps alone and not on when encoders finish.
    format->max_interleave_delta = 0;
    return S_OK;
}

HRESULT AsfOutputMuxer::AddStream(const AVCodecContext* encoder, int* index) {
    if (!format || begun || !encoder || !index) return E_UNEXPECTED;
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (!stream) return E_OUTOFMEMORY;
    if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return E_OUTOFMEMORY;
    stream->time_base = encoder->time_base;
    *index = stream->index;
    return S_OK;
}

HRESULT AsfOutputMuxer::Begin(AVDictionary** metadata) {
    if (!format || begun) return E_UNEXPECTED;
    if (metadata) {
        av_dict_free(&format->metadata);
        format->metadata = *metadata;
        *metadata = nullptr;
    }
    // FFmpeg names itself as the encoder while it prepares the muxer; the file
    // is written by this runtime, so it says so instead (WM/EncodingSettings).
    if (avformat_init_output(format, nullptr) < 0) return NS_E_INVALID_OUTPUT_FORMAT;
    if (av_dict_set(&format->metadata, "encoder", "xwmv " XWMV_VERSION, 0) < 0) return E_OUTOFMEMORY;
    if (avformat_write_header(format, nullptr) < 0) return NS_E_INVALID_OUTPUT_FORMAT;
    begun = true;
    avio_flush(io);
    if (layoutBroken || io->error < 0) return NS_E_INVALID_DATA;
    // Everything written so far is the header object and the data object's
    // header: the first data packet starts right after.
    headerSize = end;
    packetSize = format->packet_size;
    if (window.size() < 24 || packetSize <= 0) return NS_E_INVALID_DATA;
    if (int64_t(ReadLe64(window.data() + 16)) + kDataObjectHeaderSize != headerSize) return NS_E_INVALID_DATA;
    HRESULT hr = listener.OnAsfHeader(window.data(), DWORD(headerSize));
    window.clear();
    windowStart = headerSize;
    return hr;
}

AVRational AsfOutputMuxer::TimeBase(int index) const { return format->streams[index]->time_base; }

HRESULT AsfOutputMuxer::Write(AVPacket* packet) {
    if (!begun || finishing) {
        av_packet_unref(packet);
        return E_UNEXPECTED;
    }
    int ret = av_interleaved_write_frame(format, packet);
    if (FAILED(listenerFailure)) return listenerFailure;
    if (layoutBroken || io->error < 0) return NS_E_INVALID_DATA;
    return ret < 0 ? NS_E_INVALID_DATA : S_OK;
}

HRESULT AsfOutputMuxer::ReplaceCodecData(int index, const std::vector<uint8_t>& data) {
    if (!begun || finishing || index < 0 || unsigned(index) >= format->nb_streams) return E_UNEXPECTED;
    AVCodecParameters* parameters = format->streams[index]->codecpar;
    if (size_t(parameters->extradata_size) != data.size()) return E_INVALIDARG;
    std::copy(data.begin(), data.end(), parameters->extradata);
    return S_OK;
}

HRESULT AsfOutputMuxer::Finish() {
    if (!begun || finishing) return E_UNEXPECTED;
    finishing = true;
    // From here on the bytes are held back until the final header tells
    // where the data packets end and the index begins.
    int ret = av_write_trailer(format);
    avio_flush(io);
    if (FAILED(listenerFailure)) return listenerFailure;
    if (ret < 0 || layoutBroken || io->error < 0) return NS_E_INVALID_DATA;
    return DeliverTail();
}

int AsfOutputMuxer::WriteBytes(void* opaque, uint8_t* data, int size) {
    return static_cast<AsfOutputMuxer*>(opaque)->Store(data, size);
}

int64_t AsfOutputMuxer::Seek(void* opaque, int64_t offset, int whence) {
    AsfOutputMuxer* self = static_cast<AsfOutputMuxer*>(opaque);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return self->end;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position + offset; break;
    case SEEK_END: target = self->end + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    self->position = target;
    return target;
}

int AsfOutputMuxer::Store(const uint8_t* data, int size) {
    if (size <= 0) return 0;
    if (finishing && position < headerSize) {
        // The header rewritten in place: it must keep its length.
        if (position + size > headerSize) {
            layoutBroken = true;
            return AVERROR(EIO);
        }
        if (finalHeader.size() < size_t(position + size)) finalHeader.resize(size_t(position + size));
        std::memcpy(finalHeader.data() + position, data, size_t(size));
    } else {
        // Bytes already delivered cannot be changed any more.
        if (position < windowStart) {
            layoutBroken = true;
            return AVERROR(EIO);
        }
        size_t at = size_t(position - windowStart);
        if (window.size() < at + size_t(size)) window.resize(at + size_t(size));
        std::memcpy(window.data() + at, data, size_t(size));
    }
    position += size;
    end = std::max(end, position);
    if (begun && !finishing) {
        HRESULT hr = DeliverCompletePackets();
        if (FAILED(hr)) {
            if (SUCCEEDED(listenerFailure)) listenerFailure = hr;
            return AVERROR(EIO);
        }
    }
    return size;
}

HRESULT AsfOutputMuxer::DeliverCompletePackets() {
    // While muxing, everything after the header is data packets of the fixed
    // packet size; each one goes out as soon as it is complete.
    size_t delivered = 0;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && window.size() - delivered >= size_t(packetSize) &&
           windowStart + int64_t(delivered) + packetSize <= position) {
        hr = listener.OnAsfDataUnit(window.data() + delivered, DWORD(packetSize));
        delivered += size_t(packetSize);
    }
    window.erase(window.begin(), window.begin() + std::ptrdiff_t(delivered));
    windowStart += int64_t(delivered);
    return hr;
}

HRESULT AsfOutputMuxer::DeliverTail() {
    if (int64_t(finalHeader.size()) != headerSize) return NS_E_INVALID_DATA;
    // The final header's data object gives the end of the data packets; what
    // follows them is the index.
    int64_t dataObject = headerSize - kDataObjectHeaderSize;
    int64_t dataEnd = dataObject + int64_t(ReadLe64(finalHeader.data() + dataObject + 16));
    int64_t windowEnd = windowStart + int64_t(window.size());
    if (dataEnd < windowStart || dataEnd > windowEnd || (dataEnd - windowStart) % packetSize != 0)
        return NS_E_INVALID_DATA;
    HRESULT hr = S_OK;
    for (int64_t at = windowStart; SUCCEEDED(hr) && at < dataEnd; at += packetSize)
        hr = listener.OnAsfDataUnit(window.data() + (at - windowStart), DWORD(packetSize));
    if (SUCCEEDED(hr) && windowEnd > dataEnd)
        hr = listener.OnAsfDataUnit(window.data() + (dataEnd - windowStart), DWORD(windowEnd - dataEnd));
    if (SUCCEEDED(hr)) hr = listener.OnAsfHeader(finalHeader.data(), DWORD(finalHeader.size()));
    window.clear();
    windowStart = windowEnd;
    return hr;
}
