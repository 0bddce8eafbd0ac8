// The shape of a WMA Lossless stream: frame length, decode flags, packet size
// and the 18 bytes the format block carries after WAVEFORMATEX.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wmalossless {

class WmaLosslessFormat {
public:
    static constexpr uint16_t kFormatTag = 0x0163;
    static constexpr int kMaxChannels = 8;

    // Empty when the stream can be written, otherwise why not.
    static std::string Check(int sampleRate, int channels, int bitsPerSample);
    // Throws std::invalid_argument with Check's reason.
    WmaLosslessFormat(int rate, int channelCount, int bitsPerSample);

    int SampleRate() const { return sampleRate; }
    int Channels() const { return channels; }
    int BitsPerSample() const { return bits; }
    int FrameSamples() const { return frameSamples; }  // per channel
    uint16_t DecodeFlags() const { return decodeFlags; }
    int BlockAlign() const { return blockAlign; }  // at most 65535, the format block's field
    uint32_t ChannelMask() const;
    // bits_per_sample, channel mask, 8 reserved bytes, decode flags, 2 reserved.
    std::vector<uint8_t> CodecData() const;
    // The most bits one frame can take: a raw tile and its headers.
    int64_t MaxFrameBits() const;

private:
    int sampleRate;
    int channels;
    int bits;
    int frameSamples = 0;
    uint16_t decodeFlags = 0;
    int blockAlign = 0;
};

}  // namespace wmalossless
