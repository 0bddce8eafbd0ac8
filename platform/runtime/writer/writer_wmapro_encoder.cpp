/*
 * Scales interleaved 16- or 24-bit PCM to floats, lets a wmapro::Encoder code them and muxes the
 * packets that come out. Create opens the encoder before the stream is described, because the
 * block size and codec data in that description come from the open encoder. EncodeSamples and
 * FinishEncoding only feed the encoder; finished packets stay in it until SendPackets takes them.
 */
#include "writer/writer_wmapro_encoder.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "profile/stream_config.h"
#include "wmapro_encoder.h"

namespace {

constexpr WORD kWmaProTag = 0x0162;

}  // namespace

WriterWmaProEncoder::WriterWmaProEncoder(AsfOutputMuxer& target, AVCodecContext* description,
                                         std::unique_ptr<wmapro::Encoder> opened, const WriterInputFormat& input)
    : WriterOwnAudioEncoder(target, description),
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
    settings.bitRate = int(StreamBitrate(output));
    std::string problem;
    std::unique_ptr<wmapro::Encoder> encoder;
    HRESULT hr = Guarded([&] { encoder = wmapro::Encoder::Open(settings, &problem); });
    if (FAILED(hr)) return hr;
    if (!encoder) return NS_E_INVALID_OUTPUT_FORMAT;
    // The input may be 24-bit for a 16-bit stream or the reverse, since EncodeSamples brings both
    // widths to the same float range. Other widths must stop here: its second branch reads three
    // bytes for each sample.
    if ((input.bitsPerSample != 16 && input.bitsPerSample != 24) || input.sampleRate != wave->nSamplesPerSec ||
        input.channels != wave->nChannels)
        return NS_E_INVALID_INPUT_FORMAT;

    const StreamDescription stream{
        AV_CODEC_ID_WMAPRO,     kWmaProTag,       settings.sampleRate,   settings.channels,
        settings.bitsPerSample, settings.bitRate, encoder->BlockAlign(), encoder->CodecData()};
    return AttachNew(
        DescribeStream(stream),
        [&](AVCodecContext* description) -> WriterStreamEncoder* {
            return new (std::nothrow) WriterWmaProEncoder(muxer, description, std::move(encoder), input);
        },
        created);
}

void WriterWmaProEncoder::EncodeSamples(const BYTE* bytes, DWORD length) {
    // Both divisions round down, so only whole frames are coded: 10 bytes of 16-bit stereo are 5
    // samples and give 2 frames.
    const size_t count = length / DWORD(bytesPerSample);
    const int64_t frames = int64_t(count / size_t(channels));
    samples.resize(size_t(frames) * size_t(channels));
    if (bytesPerSample == 2) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const int16_t v = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
            samples[i] = float(v) * (1.0f / 32768.0f);
        }
    } else {
        for (size_t i = 0; i < samples.size(); ++i) {
            const BYTE* b = bytes + 3 * i;
            // Sign-extend the 24-bit sample through the top of a 32-bit one.
            const int32_t v = int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) / 256;
            // Bytes 00 00 80 become 0x80000000, divided by 256 that is -8388608, and the result is
            // -1.0.
            samples[i] = float(v) * (1.0f / 8388608.0f);
        }
    }
    encoder->Encode(samples.data(), frames);
}

void WriterWmaProEncoder::FinishEncoding() { encoder->Finish(); }

HRESULT WriterWmaProEncoder::SendPackets() {
    // The first failure ends the loop, and the packets after it are not muxed.
    for (const wmapro::Encoder::Packet& p : encoder->TakePackets()) {
        HRESULT hr = MuxPacket(p.bytes, p.pts, p.duration);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
