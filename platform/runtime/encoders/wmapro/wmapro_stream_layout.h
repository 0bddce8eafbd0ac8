// What follows from a stream's rate, channels, width and bit rate: frame and
// block lengths, the band edges of each block length, the packet size and the
// codec data that tells the decoder all this.
#pragma once

#include <cstdint>
#include <vector>

namespace wmapro {

struct StreamSettings {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // 16 or 24
    int bitRate = 0;        // bits per second
};

class StreamLayout {
public:
    // The decoder's frame-length rule for a sample rate; 0 when the rate is out
    // of the format's range.
    static int FrameLengthFor(int sampleRate);
    // Why settings cannot be encoded, or nullptr when they can.
    static const char* Problem(const StreamSettings& settings);

    explicit StreamLayout(const StreamSettings& settings);

    const StreamSettings& Settings() const { return settings; }
    int FrameLength() const { return frameLength; }
    int ShortBlockLength() const { return frameLength / kShortBlocksPerFrame; }
    // Band edges of a block length: Bands(length)[b] .. Bands(length)[b + 1].
    const std::vector<int>& BandEdges(int length) const;
    int BandCount(int length) const { return int(BandEdges(length).size()) - 1; }

    int BlockAlign() const { return blockAlign; }
    int FramesPerPacket() const { return framesPerPacket; }
    // The quantiser step the bitstream's step field is relative to.
    int BaseQuantStep() const { return (90 * settings.bitsPerSample) >> 4; }
    uint16_t DecodeFlags() const { return kDecodeFlags; }
    // The codec data of the stream's wave format (18 bytes).
    std::vector<uint8_t> CodecData() const;
    uint32_t ChannelMask() const;

    static constexpr int kShortBlocksPerFrame = 8;
    // Length prefix, a gain byte per frame, up to 16 subframes per channel.
    static constexpr uint16_t kDecodeFlags = 0x00E0;
    static constexpr int kMaxSubframesLog2 = 4;

private:
    StreamSettings settings;
    int frameLength = 0;
    int blockAlign = 0;
    int framesPerPacket = 0;
    std::vector<std::vector<int>> bandEdges;  // by log2(frame length / block length)
};

}  // namespace wmapro
