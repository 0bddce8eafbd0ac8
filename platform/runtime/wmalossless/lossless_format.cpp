#include "lossless_format.h"

#include <stdexcept>

#include "wma_packetiser.h"

namespace {

// The frame length the decoder derives from the rate alone.
int BaseFrameSamples(int sampleRate) {
    if (sampleRate <= 16000) return 512;
    if (sampleRate <= 22050) return 1024;
    if (sampleRate <= 48000) return 2048;
    if (sampleRate <= 96000) return 4096;
    return 8192;
}

// Flag bit 0 as the Windows encoder sets it; 0x100 (the decoder's "V3 RTM"
// layout: a do-LPC bit in every coded tile, and the live window of the
// LMS update vectors rescaled on speed changes). One tile per frame.
constexpr uint16_t kBaseFlags = 0x0101;

}  // namespace

std::string WmaLosslessFormat::Check(int sampleRate, int channels, int bitsPerSample) {
    if (bitsPerSample != 16 && bitsPerSample != 24) return "WMA Lossless takes 16- or 24-bit samples";
    if (channels < 1 || channels > kMaxChannels) return "WMA Lossless takes 1 to 8 channels";
    if (sampleRate < 8000 || sampleRate > 192000) return "WMA Lossless takes 8 to 192 kHz";
    return {};
}

WmaLosslessFormat::WmaLosslessFormat(int sampleRate, int channels, int bitsPerSample)
    : sampleRate(sampleRate), channels(channels), bits(bitsPerSample) {
    std::string problem = Check(sampleRate, channels, bitsPerSample);
    if (!problem.empty()) throw std::invalid_argument(problem);
    // Above 48 kHz the frames are shortened to at most 2048 samples (flag bits
    // 1-2: 0x4 halves, 0x6 quarters): the decoder's bit reservoir holds only
    // 32 KiB per channel, which a packet and a raw 24-bit 4096-sample frame
    // would overflow.
    frameSamples = BaseFrameSamples(sampleRate);
    decodeFlags = kBaseFlags;
    if (frameSamples == 4096) {
        decodeFlags |= 0x4;
        frameSamples = 2048;
    } else if (frameSamples == 8192) {
        decodeFlags |= 0x6;
        frameSamples = 2048;
    }
    // Two of the largest frames fit in a payload, so the last frame of a
    // stream can always start in the last packet.
    int64_t wanted = 2 * MaxFrameBits() + 6 + 4 + 21;
    blockAlign = static_cast<int>((wanted + 7) / 8);
}

uint32_t WmaLosslessFormat::ChannelMask() const {
    switch (channels) {
    case 1: return 0x4;    // front centre
    case 2: return 0x3;    // front left and right
    case 3: return 0x7;
    case 4: return 0x33;   // front pair, back pair
    case 5: return 0x37;
    case 6: return 0x3F;   // 5.1
    case 7: return 0x13F;
    default: return 0x63F; // 7.1
    }
}

std::vector<uint8_t> WmaLosslessFormat::CodecData() const {
    std::vector<uint8_t> data(18, 0);
    data[0] = static_cast<uint8_t>(bits);
    uint32_t mask = ChannelMask();
    for (int i = 0; i < 4; ++i) data[2 + i] = static_cast<uint8_t>(mask >> (8 * i));
    data[14] = static_cast<uint8_t>(decodeFlags);
    data[15] = static_cast<uint8_t>(decodeFlags >> 8);
    return data;
}

int64_t WmaLosslessFormat::MaxFrameBits() const {
    // Raw samples plus frame, tile and seekable headers with room to spare.
    return static_cast<int64_t>(frameSamples) * channels * bits + 64 + 40 * channels + 64;
}
