/*
 * Chooses the encoder class for an output stream by its major type and subtype, and gives those
 * classes a shared path from raw frames to muxed packets. Attaching to the muxer yields the stream
 * index that both timestamp conversion and packet writing use, so it has to come before any
 * encoding. Encode then pushes a frame through the codec context, lets the subclass stamp each
 * packet through Stamp, and passes it to the muxer. The object owns the codec context and a single
 * packet that is reused for all output.
 */
#include "writer/writer_stream_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "writer/asf_output_muxer.h"
#include "profile/stream_config.h"
#include "writer/writer_audio_encoder.h"
#include "writer/writer_lossless_encoder.h"
#include "writer/writer_video_encoder.h"
#include "writer/writer_wmv3_encoder.h"
#include "writer/writer_wmapro_encoder.h"

WriterStreamEncoder::WriterStreamEncoder(AsfOutputMuxer& output, AVCodecContext* codec)
    : muxer(output), context(codec) {
    // A constructor cannot return a failure, so a null packet is left for the creating code to
    // check, as AttachNew does before attaching.
    packet = av_packet_alloc();
}

WriterStreamEncoder::~WriterStreamEncoder() {
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

HRESULT WriterStreamEncoder::CheckInstalled(const StreamConfig& output) {
    const GUID& subtype = output.MediaType().subtype;
    if (output.MajorType() == WMMEDIATYPE_Video) {
        if (subtype == WMMEDIASUBTYPE_WMV3) return S_OK;  // our own encoder
        bool known = subtype == WMMEDIASUBTYPE_WMV1 || subtype == WMMEDIASUBTYPE_WMV2;
        // Any subtype other than WMV1 gets "wmv2" here, but the name is looked up only when known
        // is true.
        const char* name = subtype == WMMEDIASUBTYPE_WMV1 ? "wmv1" : "wmv2";
        return known && avcodec_find_encoder_by_name(name) ? S_OK : NS_E_VIDEO_CODEC_NOT_INSTALLED;
    }
    if (output.MajorType() == WMMEDIATYPE_Audio) {
        if (subtype == WMMEDIASUBTYPE_WMAudioV9) return S_OK;  // our own encoder
        // WMA Lossless is our own encoder, always there.
        if (subtype == WMMEDIASUBTYPE_WMAudio_Lossless) return S_OK;
        bool known = subtype == WMMEDIASUBTYPE_WMAudioV8;
        return known && avcodec_find_encoder_by_name("wmav2") ? S_OK : NS_E_AUDIO_CODEC_NOT_INSTALLED;
    }
    return NS_E_INVALID_OUTPUT_FORMAT;
}

HRESULT WriterStreamEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                    WriterStreamEncoder** created) {
    if (!created) return E_POINTER;
    *created = nullptr;
    HRESULT hr = CheckInstalled(output);
    if (FAILED(hr)) return hr;
    if (output.MajorType() == WMMEDIATYPE_Video && output.MediaType().subtype == WMMEDIASUBTYPE_WMV3)
        return WriterWmv3Encoder::Create(output, input, muxer, created);
    if (output.MajorType() == WMMEDIATYPE_Video) return WriterVideoEncoder::Create(output, input, muxer, created);
    if (output.MediaType().subtype == WMMEDIASUBTYPE_WMAudioV9)
        return WriterWmaProEncoder::Create(output, input, muxer, created);
    if (output.MediaType().subtype == WMMEDIASUBTYPE_WMAudio_Lossless)
        return WriterLosslessEncoder::Create(output, input, muxer, created);
    // CheckInstalled has already turned away other subtypes, so only WMAudioV8 gets this far.
    return WriterAudioEncoder::Create(output, input, muxer, created);
}

DWORD WriterStreamEncoder::StreamBitrate(const StreamConfig& output) {
    if (output.Bitrate()) return output.Bitrate();
    // The wave format counts bytes, hence the factor of 8: 16000 bytes per second gives 128000
    // bits per second.
    if (const WAVEFORMATEX* wave = output.WaveFormat()) return wave->nAvgBytesPerSec * 8;
    if (const WMVIDEOINFOHEADER* info = output.VideoInfo()) return info->dwBitRate;
    return 0;
}

int64_t WriterStreamEncoder::MuxingTimestamp(QWORD time) {
    int64_t ts = av_rescale_q(int64_t(time), AVRational{1, 10000000}, muxer.TimeBase(streamIndex));
    // Rounding to a coarser time base can make neighbours collide: at 1/1000, times 10000 and
    // 12000 both become 1, so the second is moved to 2. Starting from -1 lets a first time of 0
    // stand.
    if (ts <= lastTimestamp) ts = lastTimestamp + 1;
    lastTimestamp = ts;
    return ts;
}

HRESULT WriterStreamEncoder::AttachToMuxer() { return muxer.AddStream(context, &streamIndex); }

HRESULT WriterStreamEncoder::AttachNew(AVCodecContext* description,
                                       const std::function<WriterStreamEncoder*(AVCodecContext*)>& make,
                                       WriterStreamEncoder** created) {
    if (!description) return E_OUTOFMEMORY;
    WriterStreamEncoder* made = make(description);
    if (!made) {
        // No object took ownership of the description, so it must be freed here.
        avcodec_free_context(&description);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = made->packet ? made->AttachToMuxer() : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete made;  // and the description with it
        return hr;
    }
    *created = made;
    return S_OK;
}

HRESULT WriterStreamEncoder::Encode(AVFrame* frame) {
    int ret = avcodec_send_frame(context, frame);
    // A null frame starts draining; sending another afterwards gives AVERROR_EOF, which is
    // accepted so that draining twice does no harm.
    if (ret < 0 && !(frame == nullptr && ret == AVERROR_EOF)) return CodecError();
    for (;;) {
        ret = avcodec_receive_packet(context, packet);
        // EAGAIN means the codec wants more input, EOF that it is fully drained. Reading until one
        // of them leaves no pending output that would make the next send fail with EAGAIN.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return S_OK;
        if (ret < 0) return CodecError();
        // Stamping must precede the write, which gives the packet's contents away.
        Stamp(packet);
        packet->stream_index = streamIndex;
        HRESULT hr = muxer.Write(packet);  // takes the packet's reference
        if (FAILED(hr)) return hr;
    }
}
