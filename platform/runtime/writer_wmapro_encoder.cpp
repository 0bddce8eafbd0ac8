/*
 * Turns 16- or 24-bit integer PCM into WMA Pro packets and hands them to the ASF muxer. Create
 * opens the codec from the stream's wave format, describes the stream in an FFmpeg context that
 * never encodes, and attaches the stream to the muxer. After that, Write converts each buffer to
 * floats and feeds the codec, and Drain flushes what the codec still holds; both end in
 * MuxPackets. Packet times count samples from the first buffer's time until Stamp converts them to
 * the muxer's time base.
 */
#include "writer_wmapro_encoder.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "asf_output_muxer.h"
#include "stream_config.h"
#include "wmapro_encoder.h"

namespace {

constexpr WORD kWmaProTag = 0x0162;

// Runs a step of the encoder, which reports failures by exception.
template <typename Step>
HRESULT Guarded(Step step) {
    // The bad_alloc handler must stay ahead of the std::exception one, its base class, or running
    // out of memory would be reported as a codec error.
    try {
        step();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return NS_E_AUDIO_CODEC_ERROR;
    }
}

}  // namespace

WriterWmaProEncoder::WriterWmaProEncoder(AsfOutputMuxer& target, AVCodecContext* parameters,
                                         std::unique_ptr<wmapro::Encoder> opened, const WriterInputFormat& input)
    : WriterStreamEncoder(target, parameters),
      encoder(std::move(opened)),
      channels(input.channels),
      bytesPerSample(input.bitsPerSample / 8) {}

WriterWmaProEncoder::~WriterWmaProEncoder() = default;

HRESULT WriterWmaProEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                    WriterStreamEncoder** created) {
    *created = nullptr;
    const WAVEFORMATEX* wave = output.WaveFormat();
    if (!wave || wave->wFormatTag != kWmaProTag) return NS_E_INVALID_OUTPUT_FORMAT;
    wmapro::StreamSettings settings;
    settings.sampleRate = int(wave->nSamplesPerSec);
    settings.channels = wave->nChannels;
    settings.bitsPerSample = wave->wBitsPerSample;
    // A stream without a bit rate of its own falls back to the wave format's byte rate: 24000
    // bytes/s gives 192000 bit/s.
    settings.bitRate = int(output.Bitrate() ? output.Bitrate() : wave->nAvgBytesPerSec * 8);
    std::string problem;
    std::unique_ptr<wmapro::Encoder> encoder;
    // Open can fail in two ways: an exception becomes hr, while a null encoder means the settings
    // were refused and is answered as an invalid output format.
    HRESULT hr = Guarded([&] { encoder = wmapro::Encoder::Open(settings, &problem); });
    if (FAILED(hr)) return hr;
    if (!encoder) return NS_E_INVALID_OUTPUT_FORMAT;
    // Nothing here resamples or remixes, so the input must already have the stream's rate and
    // channel count. The depth check also limits Write to its two conversion branches.
    if ((input.bitsPerSample != 16 && input.bitsPerSample != 24) || input.sampleRate != wave->nSamplesPerSec ||
        input.channels != wave->nChannels)
        return NS_E_INVALID_INPUT_FORMAT;

    // No FFmpeg encoder: a context that only carries the stream's parameters
    // to the muxer.
    AVCodecContext* parameters = avcodec_alloc_context3(nullptr);
    if (!parameters) return E_OUTOFMEMORY;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_WMAPRO;
    parameters->codec_tag = kWmaProTag;
    parameters->sample_rate = settings.sampleRate;
    av_channel_layout_default(&parameters->ch_layout, settings.channels);
    parameters->bit_rate = settings.bitRate;
    parameters->block_align = encoder->BlockAlign();
    parameters->bits_per_coded_sample = settings.bitsPerSample;
    // One tick is one sample, so the codec's sample counts serve directly as packet times.
    parameters->time_base = AVRational{1, settings.sampleRate};
    const std::vector<uint8_t> codecData = encoder->CodecData();
    // FFmpeg requires zeroed padding after the codec data; extradata_size leaves it out.
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) {
        avcodec_free_context(&parameters);
        return E_OUTOFMEMORY;
    }
    std::memcpy(parameters->extradata, codecData.data(), codecData.size());
    parameters->extradata_size = int(codecData.size());

    WriterWmaProEncoder* created_ = new (std::nothrow) WriterWmaProEncoder(muxer, parameters, std::move(encoder), input);
    if (!created_) {
        // Until the object exists the context has to be freed here, which also frees its
        // extradata; afterwards deleting the object is the only cleanup.
        avcodec_free_context(&parameters);
        return E_OUTOFMEMORY;
    }
    hr = created_->packet ? created_->AttachToMuxer() : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete created_;
        return hr;
    }
    *created = created_;
    return S_OK;
}

HRESULT WriterWmaProEncoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!started) {
        // The audio runs on without gaps from its first sample's time.
        startSample = av_rescale(int64_t(time), context->sample_rate, 10000000);
        started = true;
    }
    // Only whole frames are encoded: 10 bytes of 16-bit stereo hold 5 samples, so 2 frames, and
    // the fifth sample is left out.
    const size_t count = length / DWORD(bytesPerSample);
    const int64_t frames = int64_t(count / size_t(channels));
    samples.resize(size_t(frames) * size_t(channels));
    if (bytesPerSample == 2) {
        for (size_t i = 0; i < samples.size(); ++i) {
            // Samples are little-endian: bytes 00 80 give -32768, which scales to -1.0.
            const int16_t v = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
            samples[i] = float(v) * (1.0f / 32768.0f);
        }
    } else {
        for (size_t i = 0; i < samples.size(); ++i) {
            // For example, FF FF FF becomes 0xFFFFFF00, or -256, and then -1. The low byte is
            // always zero, so the division is exact for negative values too.
            const BYTE* b = bytes + 3 * i;
            // Sign-extend the 24-bit sample through the top of a 32-bit one.
            const int32_t v = int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) / 256;
            samples[i] = float(v) * (1.0f / 8388608.0f);
        }
    }
    hr = Guarded([&] { encoder->Encode(samples.data(), frames); });
    return FAILED(hr) ? hr : MuxPackets();
}

HRESULT WriterWmaProEncoder::Drain() {
    // Finishing the codec can release last packets, so they are muxed here as after a Write.
    HRESULT hr = Guarded([&] { encoder->Finish(); });
    return FAILED(hr) ? hr : MuxPackets();
}

HRESULT WriterWmaProEncoder::MuxPackets() {
    for (wmapro::Encoder::Packet& p : encoder->TakePackets()) {
        if (av_new_packet(packet, int(p.bytes.size())) < 0) return E_OUTOFMEMORY;
        std::memcpy(packet->data, p.bytes.data(), p.bytes.size());
        // Packets leave in presentation order, so both times are equal; p.pts counts from the
        // codec's start, and startSample moves it to the stream's timeline.
        packet->pts = packet->dts = startSample + p.pts;
        packet->duration = p.duration;
        packet->flags |= AV_PKT_FLAG_KEY;
        Stamp(packet);
        packet->stream_index = streamIndex;
        HRESULT hr = muxer.Write(packet);  // takes the packet's reference
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void WriterWmaProEncoder::Stamp(AVPacket* out) {
    // Rescales pts, dts and duration together. With a millisecond time base, sample 24000 at 48000
    // Hz would become 500.
    av_packet_rescale_ts(out, context->time_base, muxer.TimeBase(streamIndex));
}
