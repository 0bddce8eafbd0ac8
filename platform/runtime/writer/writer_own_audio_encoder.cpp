/*
 * Shared path for audio whose packets come from a derived class's encoder. Write and Drain run
 * that class's EncodeSamples or FinishEncoding under Guarded, which turns exceptions into
 * HRESULTs, and then call SendPackets. That hands each finished packet to MuxPacket, which shifts
 * it by the stream's start, stamps it and passes it to the muxer.
 */
#include "writer/writer_own_audio_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "writer/asf_output_muxer.h"

WriterOwnAudioEncoder::WriterOwnAudioEncoder(AsfOutputMuxer& target, AVCodecContext* description)
    : WriterStreamEncoder(target, description) {}

AVCodecContext* WriterOwnAudioEncoder::DescribeStream(const StreamDescription& stream) {
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context) return nullptr;
    context->codec_type = AVMEDIA_TYPE_AUDIO;
    context->codec_id = AVCodecID(stream.codecId);
    context->codec_tag = stream.formatTag;
    context->sample_rate = stream.sampleRate;
    av_channel_layout_default(&context->ch_layout, stream.channels);
    context->block_align = stream.blockAlign;
    context->bit_rate = stream.bitRate;
    context->bits_per_coded_sample = stream.bitsPerSample;
    context->time_base = AVRational{1, stream.sampleRate};
    // Allocated with FFmpeg's allocator because avcodec_free_context frees it; the zeroed padding
    // is there for FFmpeg readers that run past the end.
    context->extradata = static_cast<uint8_t*>(av_mallocz(stream.codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        avcodec_free_context(&context);
        return nullptr;
    }
    std::memcpy(context->extradata, stream.codecData.data(), stream.codecData.size());
    context->extradata_size = int(stream.codecData.size());
    return context;
}

HRESULT WriterOwnAudioEncoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    // Times are in 100 ns units: 5,000,000 at 44,100 Hz gives firstSample 22,050. Times of later
    // samples are not looked at.
    if (!started) {
        // The audio runs on without gaps from its first sample's time.
        firstSample = av_rescale(int64_t(time), context->sample_rate, 10000000);
        started = true;
    }
    hr = Guarded([&] { EncodeSamples(bytes, length); });
    return FAILED(hr) ? hr : SendPackets();
}

HRESULT WriterOwnAudioEncoder::Drain() {
    // May complete further packets, so SendPackets has to run once more afterwards.
    HRESULT hr = Guarded([&] { FinishEncoding(); });
    return FAILED(hr) ? hr : SendPackets();
}

HRESULT WriterOwnAudioEncoder::MuxPacket(const std::vector<uint8_t>& bytes, int64_t start, int64_t duration) {
    if (av_new_packet(packet, int(bytes.size())) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // Still in samples here: start 2,048 after firstSample 22,050 gives 24,098. Stamp then
    // converts to the muxer's units.
    packet->pts = packet->dts = firstSample + start;
    packet->duration = duration;
    packet->flags |= AV_PKT_FLAG_KEY;
    Stamp(packet);
    packet->stream_index = streamIndex;
    return muxer.Write(packet);  // takes the packet's reference
}

void WriterOwnAudioEncoder::Stamp(AVPacket* out) {
    // Rescales pts, dts and duration together; at 44,100 Hz, 24,098 samples become 546 in a 1/1000
    // time base.
    av_packet_rescale_ts(out, context->time_base, muxer.TimeBase(streamIndex));
}
