/*
 * Turns the codec's frames into PCM samples on top of the base decoder, which calls Convert for
 * each frame and Finish when the codec reports its end. Prepare compares a frame's format with the
 * last one and sets up either a plain copy or a resampler; Emit then fills one MediaBuffer and
 * stamps it. nextTime links the chunks: one without a time of its own starts where the last ended.
 */
#include "reader/reader_audio_decoder.h"

#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

ReaderAudioDecoder::~ReaderAudioDecoder() {
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
}

void ReaderAudioDecoder::Reset() {
    ReaderDecoder::Reset();
    // A new position: whatever the converter still holds belongs to the old one.
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    // No real sample format is -1, so the next Prepare has to set everything up again.
    inFormat = -1;
    nextTime = AV_NOPTS_VALUE;
    previousPacketPts = decodingPacketPts = AV_NOPTS_VALUE;
}

HRESULT ReaderAudioDecoder::Decode(const AVPacket* packet, std::deque<ReaderSample>& out) {
    if (packet && context && context->codec_id == AV_CODEC_ID_WMALOSSLESS) {
        // For packets timed 0, 100 and 200, the second call sets decodingPacketPts to 0 and the
        // third to 100. During the first call there is none, and Convert keeps the frame's own
        // time.
        decodingPacketPts = previousPacketPts;
        previousPacketPts = packet->pts;
    }
    return ReaderDecoder::Decode(packet, out);
}

bool ReaderAudioDecoder::Prepare(const AVFrame* decoded) {
    AVChannelLayout layout{};
    if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoded->ch_layout.nb_channels == 0)
        av_channel_layout_default(&layout, decoded->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &decoded->ch_layout) < 0)
        return false;
    if (layout.nb_channels <= 0 || decoded->sample_rate <= 0) {
        av_channel_layout_uninit(&layout);
        return false;
    }
    if (inFormat == decoded->format && inRate == decoded->sample_rate &&
        av_channel_layout_compare(&layout, &inLayout) == 0 && (direct || swr)) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    // inLayout takes over what layout holds, so layout is not uninitialised from here on.
    inLayout = layout;
    inRate = decoded->sample_rate;
    inFormat = decoded->format;
    // A source of 6 channels at 96000 Hz comes out as 2 channels at 48000 Hz.
    outChannels = OutputChannels(layout.nb_channels);
    outRate = OutputRate(inRate);
    direct = inFormat == AV_SAMPLE_FMT_S16 && outChannels == layout.nb_channels && outRate == inRate;
    if (direct) return true;
    AVChannelLayout outLayout{};
    if (outChannels == layout.nb_channels)
        av_channel_layout_copy(&outLayout, &layout);
    else
        av_channel_layout_default(&outLayout, outChannels);
    int err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AVSampleFormat(inFormat),
                                  inRate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (err < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        inFormat = -1;
        return false;
    }
    return true;
}

HRESULT ReaderAudioDecoder::Emit(const uint8_t** input, int inputSamples, int64_t time, std::deque<ReaderSample>& out) {
    const int frameBytes = outChannels * 2;
    // swr_get_out_samples gives an upper bound; the buffer's length is set later from what was
    // really produced.
    int capacity = direct ? inputSamples : swr_get_out_samples(swr, inputSamples);
    if (capacity <= 0) return S_OK;
    // Keeps the int product capacity * frameBytes below from overflowing.
    if (int64_t(capacity) * frameBytes > 0x7FFFFFFF) return NS_E_AUDIO_CODEC_ERROR;
    MediaBuffer* buffer = MediaBuffer::Create(DWORD(capacity * frameBytes));
    if (!buffer) return E_OUTOFMEMORY;
    int produced;
    if (direct) {
        std::memcpy(buffer->Data(), input[0], size_t(inputSamples) * frameBytes);
        produced = inputSamples;
    } else {
        uint8_t* dst = buffer->Data();
        produced = swr_convert(swr, &dst, capacity, input, inputSamples);
    }
    if (produced <= 0) {
        // No sample has taken over the buffer yet, so it is released here.
        ReleaseSampleBuffer(buffer);
        return S_OK;
    }
    buffer->SetLength(DWORD(produced * frameBytes));
    if (time == AV_NOPTS_VALUE) time = nextTime == AV_NOPTS_VALUE ? 0 : nextTime;
    // In units of 100 nanoseconds: 1024 samples at 48000 Hz last 213333.
    int64_t duration = av_rescale(produced, 10000000, outRate);
    nextTime = time + duration;
    out.emplace_back(buffer, time, duration, WM_SF_CLEANPOINT);
    return S_OK;
}

HRESULT ReaderAudioDecoder::Convert(AVFrame* decoded, std::deque<ReaderSample>& out) {
    if (decoded->nb_samples <= 0 || !Prepare(decoded)) return S_OK;
    int64_t time = FrameTime(decoded);
    if (time != AV_NOPTS_VALUE && decodingPacketPts != AV_NOPTS_VALUE) time = ToTime(decodingPacketPts);
    // Resampling holds some input back; the chunk starts that much earlier.
    if (time != AV_NOPTS_VALUE && swr) time -= swr_get_delay(swr, 10000000);
    return Emit(const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples, time, out);
}

HRESULT ReaderAudioDecoder::Finish(std::deque<ReaderSample>& out) {
    // Without a resampler nothing is held back. With one, a null input makes swr_convert give out
    // its rest, which is stamped from nextTime.
    if (!swr) return S_OK;
    // The resampler's last samples.
    return Emit(nullptr, 0, AV_NOPTS_VALUE, out);
}
