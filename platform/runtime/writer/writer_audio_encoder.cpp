#include "writer/writer_audio_encoder.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "writer/asf_output_muxer.h"
#include "profile/stream_config.h"

WriterAudioEncoder::WriterAudioEncoder(AsfOutputMuxer& output, AVCodecContext* codec)
    : WriterStreamEncoder(output, codec) {}

WriterAudioEncoder::~WriterAudioEncoder() {
    swr_free(&converter);
    av_frame_free(&pending);
}

HRESULT WriterAudioEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   WriterStreamEncoder** created) {
    *created = nullptr;
    const WAVEFORMATEX* wave = output.WaveFormat();
    if (!wave || wave->nChannels < 1 || wave->nChannels > 2 || wave->nSamplesPerSec < 8000 ||
        wave->nSamplesPerSec > 48000)
        return NS_E_INVALID_OUTPUT_FORMAT;
    DWORD bitrate = StreamBitrate(output);
    if (bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    // The input must be 16-bit PCM of the output's rate and channels.
    if (input.bitsPerSample != 16 || input.sampleRate != wave->nSamplesPerSec || input.channels != wave->nChannels)
        return NS_E_INVALID_INPUT_FORMAT;

    const AVCodec* codec = avcodec_find_encoder_by_name("wmav2");
    if (!codec) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return E_OUTOFMEMORY;
    context->sample_rate = int(wave->nSamplesPerSec);
    av_channel_layout_default(&context->ch_layout, wave->nChannels);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = bitrate;
    context->time_base = AVRational{1, context->sample_rate};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return NS_E_AUDIO_CODEC_ERROR;
    }
    WriterAudioEncoder* encoder = new (std::nothrow) WriterAudioEncoder(muxer, context);
    if (!encoder) {
        avcodec_free_context(&context);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = encoder->Prepare(input);
    if (FAILED(hr)) {
        delete encoder;
        return hr;
    }
    *created = encoder;
    return S_OK;
}

HRESULT WriterAudioEncoder::Prepare(const WriterInputFormat& input) {
    if (!packet) return E_OUTOFMEMORY;
    bytesPerSampleFrame = input.channels * 2;
    // Interleaved 16-bit samples to the encoder's planar floats, nothing else.
    if (swr_alloc_set_opts2(&converter, &context->ch_layout, context->sample_fmt, context->sample_rate,
                            &context->ch_layout, AV_SAMPLE_FMT_S16, context->sample_rate, 0, nullptr) < 0 ||
        swr_init(converter) < 0)
        return E_OUTOFMEMORY;
    return AttachToMuxer();
}

HRESULT WriterAudioEncoder::EnsurePendingFrame() {
    if (!pending) {
        pending = av_frame_alloc();
        if (!pending) return E_OUTOFMEMORY;
        pending->format = context->sample_fmt;
        pending->nb_samples = context->frame_size;
        pending->sample_rate = context->sample_rate;
        if (av_channel_layout_copy(&pending->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(pending, 0) < 0)
            return E_OUTOFMEMORY;
    }
    // The encoder may still hold the last frame sent.
    return av_frame_make_writable(pending) < 0 ? E_OUTOFMEMORY : S_OK;
}

HRESULT WriterAudioEncoder::SendPending() {
    pending->pts = nextPts;
    nextPts += context->frame_size;
    filled = 0;
    return Encode(pending);
}

HRESULT WriterAudioEncoder::SendPrimingFrame() {
    // A decoder gives out nothing for the first two packets it reads, which
    // only start its overlap, and the encoder stamps them one and two frames
    // before the first frame's time: a frame of silence before the first
    // sample takes the place of the samples that would be lost.
    HRESULT hr = EnsurePendingFrame();
    if (FAILED(hr)) return hr;
    av_samples_set_silence(pending->extended_data, 0, context->frame_size, context->ch_layout.nb_channels,
                           context->sample_fmt);
    nextPts -= context->frame_size;
    primerUnstamped = true;
    return SendPending();
}

HRESULT WriterAudioEncoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!started) {
        // The audio runs on without gaps from its first sample's time.
        nextPts = av_rescale(int64_t(time), context->sample_rate, 10000000);
        started = true;
        hr = SendPrimingFrame();
        if (FAILED(hr)) return hr;
    }
    int left = int(length / DWORD(bytesPerSampleFrame));
    const uint8_t* in = bytes;
    while (left > 0) {
        hr = EnsurePendingFrame();
        if (FAILED(hr)) return hr;
        int take = std::min(left, context->frame_size - filled);
        uint8_t* out[2] = {};
        for (int c = 0; c < context->ch_layout.nb_channels; ++c)
            out[c] = pending->extended_data[c] + size_t(filled) * sizeof(float);
        // The one copy of the samples: converted straight into the frame.
        if (swr_convert(converter, out, take, &in, take) != take) return NS_E_AUDIO_CODEC_ERROR;
        in += size_t(take) * size_t(bytesPerSampleFrame);
        left -= take;
        filled += take;
        if (filled == context->frame_size) {
            hr = SendPending();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT WriterAudioEncoder::Drain() {
    // The encoder stamps each packet a frame ahead of its samples (its
    // overlap), so the last packet ends that much before the content: the
    // muxer is told where the samples end.
    if (started) {
        const int64_t end = av_rescale_q(nextPts + filled, context->time_base, muxer.TimeBase(streamIndex));
        HRESULT hr = muxer.EndStreamAt(streamIndex, end);
        if (FAILED(hr)) return hr;
    }
    if (filled > 0) {
        // The encoder takes whole frames only: the last one ends in silence.
        HRESULT hr = EnsurePendingFrame();
        if (FAILED(hr)) return hr;
        av_samples_set_silence(pending->extended_data, filled, context->frame_size - filled,
                               context->ch_layout.nb_channels, context->sample_fmt);
        hr = SendPending();
        if (FAILED(hr)) return hr;
    }
    return Encode(nullptr);
}

void WriterAudioEncoder::Stamp(AVPacket* out) {
    if (primerUnstamped && out->pts != AV_NOPTS_VALUE) {
        // The primer's packet goes just before the next one rather than a
        // whole frame earlier, so that no stream has to move later for it.
        primerUnstamped = false;
        const AVRational base = muxer.TimeBase(streamIndex);
        out->pts = out->dts = av_rescale_q(out->pts + context->frame_size, context->time_base, base) - 1;
        out->duration = 1;
        return;
    }
    av_packet_rescale_ts(out, context->time_base, muxer.TimeBase(streamIndex));
}
