#include "lossless_comparison.h"

#include <cmath>
#include <cstdint>

#include "lossless_media.h"

const std::vector<BaselineComparisonCase>& BaselineComparisonCases() {
    // 16-bit and 24-bit filters (the two sample types), mono to 5.1, and
    // more than one seekable segment, so that every tool set is tried.
    static const std::vector<BaselineComparisonCase> cases = {
        {44100, 2, 16, 150000},
        {48000, 2, 24, 90000},
        {44100, 1, 16, 40000},
        {48000, 6, 24, 30000},
    };
    return cases;
}

namespace {

void AppendValue(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(uint8_t(value >> (8 * i)));
}

}  // namespace

std::string EncodeForComparison(const BaselineComparisonCase& c) {
    // Tones that drift apart per channel, over noise: what the LMS filters
    // and their sign updates have to follow.
    std::vector<int32_t> samples(size_t(c.frames) * size_t(c.channels));
    uint32_t seed = 2024;
    const double peak = std::ldexp(1.0, c.bitsPerSample - 2);
    for (int t = 0; t < c.frames; ++t) {
        for (int ch = 0; ch < c.channels; ++ch) {
            seed = seed * 1664525u + 1013904223u;
            double noise = double(int32_t(seed >> 16) % 512) * std::ldexp(1.0, c.bitsPerSample - 16);
            double tone = peak * std::sin(0.013 * t * (ch + 1)) * std::cos(0.0007 * t);
            samples[size_t(t) * size_t(c.channels) + size_t(ch)] = int32_t(tone + noise);
        }
    }
    auto encoder = losslesstest::OpenEncoder({c.sampleRate, c.channels, c.bitsPerSample});
    encoder->Encode(samples.data(), size_t(c.frames));
    encoder->Finish();
    std::string out;
    for (const auto& packet : encoder->TakePackets()) {
        AppendValue(out, uint64_t(packet.startSample), 8);
        AppendValue(out, uint64_t(packet.endSample), 8);
        AppendValue(out, packet.bytes.size(), 4);
        out.append(packet.bytes.begin(), packet.bytes.end());
    }
    return out;
}
