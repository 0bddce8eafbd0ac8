#include "lossless_format.h"

#include <stdexcept>

namespace wmalossless {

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

int64_t FrameBitsFor(int frameSamples, int channels, int bits) {
    // Raw samples plus frame, tile and seekable headers with room to spare.
    return int64_t(frameSamples) * channels * bits + 128 + 40 * channels;
}

// Two of the largest frames fit in a payload, so the last frame of a stream
// can always start in the last packet.
int BlockAlignFor(int64_t maxFrameBits) { return int((2 * maxFrameBits + 6 + 4 + 21 + 7) / 8); }

struct FrameShape {
    int frameSamples = 0;
    uint16_t flags = 0;
    int blockAlign = 0;
};

// The frame length: the longest of at most 1024 samples that the flag bits
// 1-2 give (0x4 halves the decoder's own length, 0x6 quarters it), else the
// shortest they give, as long as the packet size fits the format block's
// 16 bits. A packet holds two raw frames, so shorter frames mean smaller
// packets and less zero padding in a stream's last one; they cost a few bits
// of frame header each and nothing in prediction, whose state runs on. Long
// frames would also overflow the decoder's bit reservoir (32 KiB per channel,
// which must hold a packet and a frame).
bool ChooseShape(int sampleRate, int channels, int bits, FrameShape* shape) {
    static const struct {
        uint16_t flag;
        int shift;
    } kModifiers[] = {{0x0, 0}, {0x4, 1}, {0x6, 2}};
    const int base = BaseFrameSamples(sampleRate);
    bool found = false;
    for (const auto& modifier : kModifiers) {
        int frame = base >> modifier.shift;
        int blockAlign = BlockAlignFor(FrameBitsFor(frame, channels, bits));
        if (blockAlign > 0xFFFF) continue;
        *shape = FrameShape{frame, uint16_t(kBaseFlags | modifier.flag), blockAlign};
        found = true;
        if (frame <= 1024) break;
    }
    return found;
}

}  // namespace

std::string WmaLosslessFormat::Check(int sampleRate, int channels, int bitsPerSample) {
    if (bitsPerSample != 16 && bitsPerSample != 24) return "WMA Lossless takes 16- or 24-bit samples";
    if (channels < 1 || channels > kMaxChannels) return "WMA Lossless takes 1 to 8 channels";
    if (sampleRate < 8000 || sampleRate > 192000) return "WMA Lossless takes 8 to 192 kHz";
    FrameShape shape;
    if (!ChooseShape(sampleRate, channels, bitsPerSample, &shape))
        return "WMA Lossless frames of this many channels at this rate do not fit its packets";
    return {};
}

WmaLosslessFormat::WmaLosslessFormat(int rate, int channelCount, int bitsPerSample)
    : sampleRate(rate), channels(channelCount), bits(bitsPerSample) {
    std::string problem = Check(rate, channelCount, bitsPerSample);
    if (!problem.empty()) throw std::invalid_argument(problem);
    FrameShape shape;
    ChooseShape(rate, channelCount, bitsPerSample, &shape);
    frameSamples = shape.frameSamples;
    decodeFlags = shape.flags;
    blockAlign = shape.blockAlign;
}

uint32_t WmaLosslessFormat::ChannelMask() const {
    switch (channels) {
        case 1: return 0x4;  // front centre
        case 2: return 0x3;  // front left and right
        case 3: return 0x7;
        case 4: return 0x33;  // front pair, back pair
        case 5: return 0x37;
        case 6: return 0x3F;  // 5.1
        case 7: return 0x13F;
        default: return 0x63F;  // 7.1
    }
}

std::vector<uint8_t> WmaLosslessFormat::CodecData() const {
    std::vector<uint8_t> data(18, 0);
    data[0] = uint8_t(bits);
    uint32_t mask = ChannelMask();
    for (int i = 0; i < 4; ++i) data[2 + i] = uint8_t(mask >> (8 * i));
    data[14] = uint8_t(decodeFlags);
    data[15] = uint8_t(decodeFlags >> 8);
    return data;
}

int64_t WmaLosslessFormat::MaxFrameBits() const { return FrameBitsFor(frameSamples, channels, bits); }

}  // namespace wmalossless
