#include "writer/writer_lossless_encoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/worker_pool.h"
#include "profile/codec_catalogue.h"
#include "profile/stream_config.h"
#include "wmalossless_encoder.h"


WriterLosslessEncoder::WriterLosslessEncoder(AsfOutputMuxer& target, AVCodecContext* description,
                                             std::unique_ptr<wmalossless::WmaLosslessEncoder> lossless, int pcmBits)
    : WriterOwnAudioEncoder(target, description), encoder(std::move(lossless)), inputBits(pcmBits) {}

WriterLosslessEncoder::~WriterLosslessEncoder() = default;

HRESULT WriterLosslessEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                      WriterStreamEncoder** created) {
    *created = nullptr;
    const WAVEFORMATEX* wave = output.WaveFormat();
    if (!wave || !IsLosslessFormatOffered(wave->nSamplesPerSec, wave->nChannels, wave->wBitsPerSample))
        return NS_E_INVALID_OUTPUT_FORMAT;
    const int bits = wave->wBitsPerSample;
    if (input.sampleRate != wave->nSamplesPerSec || input.channels != wave->nChannels ||
        (input.bitsPerSample != bits && input.bitsPerSample != 16))
        return NS_E_INVALID_INPUT_FORMAT;

    wmalossless::WmaLosslessEncoder::Settings settings;
    settings.sampleRate = int(wave->nSamplesPerSec);
    settings.channels = wave->nChannels;
    settings.bitsPerSample = bits;
    // Segments are coded on the process's workers, within the thread budget;
    // one more than there are workers keeps them all busy while this thread
    // gathers the next one. Each holds its samples (2 MiB for 7.1 at 24 bits)
    // until it is packed, so a machine of many threads takes no more than 32.
    constexpr int kMostSegmentsAtOnce = 32;
    std::shared_ptr<WorkerPool> pool = WorkerPool::Shared();
    if (pool && pool->Size() > 0) {
        settings.runTask = [pool](std::function<void()> task) { return pool->Submit(std::move(task)); };
        settings.segmentsAtOnce = std::min(pool->Size() + 1, kMostSegmentsAtOnce);
    }
    std::string problem;
    std::unique_ptr<wmalossless::WmaLosslessEncoder> encoder;
    HRESULT hr = Guarded([&] { encoder = wmalossless::WmaLosslessEncoder::Open(settings, &problem); });
    if (FAILED(hr)) return hr;
    if (!encoder) return NS_E_INVALID_OUTPUT_FORMAT;

    const StreamDescription stream{AV_CODEC_ID_WMALOSSLESS,
                                   wmalossless::WmaLosslessFormat::kFormatTag,
                                   settings.sampleRate,
                                   settings.channels,
                                   bits,
                                   StreamBitrate(output),
                                   encoder->BlockAlign(),
                                   encoder->CodecData()};
    return AttachNew(
        DescribeStream(stream),
        [&](AVCodecContext* description) -> WriterStreamEncoder* {
            return new (std::nothrow)
                WriterLosslessEncoder(muxer, description, std::move(encoder), input.bitsPerSample);
        },
        created);
}

void WriterLosslessEncoder::EncodeSamples(const BYTE* bytes, DWORD length) {
    const int width = inputBits / 8;
    const int channels = context->ch_layout.nb_channels;
    const size_t frames = length / DWORD(width * channels);
    // 16-bit input into a 24-bit stream: the low byte is zero, which the
    // encoder shifts out again.
    const int shift = encoder->Format().BitsPerSample() - inputBits;
    samples.resize(frames * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        const BYTE* p = bytes + i * width;
        uint32_t value = width == 2 ? uint32_t(p[0] | (p[1] << 8)) : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16));
        int32_t signedValue = int32_t(value << (32 - inputBits)) >> (32 - inputBits);
        samples[i] = int32_t(uint32_t(signedValue) << shift);
    }
    encoder->Encode(samples.data(), frames);
}

void WriterLosslessEncoder::FinishEncoding() { encoder->Finish(); }

HRESULT WriterLosslessEncoder::SendPackets() {
    for (const auto& wma : encoder->TakePackets()) {
        // A decoder gives out the frames that start in a packet only once it
        // has the next one (frames carry no lengths, so it cannot tell where
        // the last one ends before): each packet carries the time of the
        // first frame of the packet before, which its decoding gives out
        // first. Stamped with its own, the decoded times run ahead of the
        // samples by up to a packet and go back at every packet.
        const int64_t start = decodedStart;
        decodedStart = wma.startSample;
        HRESULT hr = MuxPacket(wma.bytes, start, wma.endSample - start);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
