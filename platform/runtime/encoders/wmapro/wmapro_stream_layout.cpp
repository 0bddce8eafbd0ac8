#include "wmapro_stream_layout.h"

#include <cmath>

#include "wmapro_tables.h"

namespace wmapro {

namespace {

// Packets carry this many frames' worth of bits, as the Windows encoder's
// packet sizes suggest; it leaves each frame room for three times its share.
constexpr int kFramesPerPacket = 4;

}  // namespace

int StreamLayout::FrameLengthFor(int sampleRate) {
    if (sampleRate < 8000 || sampleRate > 96000) return 0;
    if (sampleRate <= 16000) return 512;
    if (sampleRate <= 22050) return 1024;
    if (sampleRate <= 48000) return 2048;
    return 4096;
}

const char* StreamLayout::Problem(const StreamSettings& s) {
    // The professional rates; lower ones are WMA 2's.
    if (s.sampleRate != 32000 && s.sampleRate != 44100 && s.sampleRate != 48000 && s.sampleRate != 88200 &&
        s.sampleRate != 96000)
        return "sample rate other than 32, 44.1, 48, 88.2 or 96 kHz";
    if (s.channels != 1 && s.channels != 2 && s.channels != 6) return "channel count other than 1, 2 or 6";
    if (s.bitsPerSample != 16 && s.bitsPerSample != 24) return "sample width other than 16 or 24 bits";
    const double perSampleAndChannel = double(s.bitRate) / (double(s.sampleRate) * s.channels);
    if (perSampleAndChannel < 0.25 || perSampleAndChannel > 8.0)
        return "bit rate out of range for the rate and channels";
    // The wave format gives the packet size in 16 bits.
    if (StreamLayout(s).BlockAlign() > 0xFFFF) return "bit rate too high for the packet size";
    return nullptr;
}

StreamLayout::StreamLayout(const StreamSettings& s) : settings(s), frameLength(FrameLengthFor(s.sampleRate)) {
    // A packet is a whole number of frames' worth of bits, rounded up to bytes.
    framesPerPacket = kFramesPerPacket;
    blockAlign = int(std::ceil(double(s.bitRate) * framesPerPacket * frameLength / (8.0 * s.sampleRate)));

    for (int shift = 0; shift <= kMaxSubframesLog2; ++shift) {
        const int length = frameLength >> shift;
        std::vector<int> edges{0};
        for (uint16_t frequency : kCriticalFrequencies) {
            if (edges.back() >= length) break;
            const int edge = int((int64_t(length) * 2 * frequency / s.sampleRate + 2) & ~3);
            if (edge > edges.back()) edges.push_back(edge);
            if (edge >= length) break;
        }
        edges.back() = length;
        bandEdges.push_back(std::move(edges));
    }
}

const std::vector<int>& StreamLayout::BandEdges(int length) const {
    int shift = 0;
    while ((frameLength >> shift) > length) ++shift;
    return bandEdges[size_t(shift)];
}

uint32_t StreamLayout::ChannelMask() const {
    switch (settings.channels) {
        case 1: return 0x4;  // front centre
        case 2: return 0x3;
        default: return 0x3F;  // 5.1: front left, right, centre, LFE, back left, right
    }
}

std::vector<uint8_t> StreamLayout::CodecData() const {
    std::vector<uint8_t> data(18, 0);
    const uint32_t mask = ChannelMask();
    data[0] = uint8_t(settings.bitsPerSample);
    data[1] = uint8_t(settings.bitsPerSample >> 8);
    for (int i = 0; i < 4; ++i) data[size_t(2 + i)] = uint8_t(mask >> (8 * i));
    data[14] = uint8_t(kDecodeFlags);
    data[15] = uint8_t(kDecodeFlags >> 8);
    return data;
}

}  // namespace wmapro
