// Test pictures for the WMV3 encoder, and FFmpeg's wmv3 decoder as the
// reference that its output must satisfy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vc1_encoder.h"

// A 4:2:0 picture packed as luma, then Cb and Cr (each rounded up to half).
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;

    TestPicture(int w, int h);
    uint8_t* Plane(int index);
    const uint8_t* Plane(int index) const;
    int Stride(int index) const { return index == 0 ? width : (width + 1) / 2; }
    int PlaneHeight(int index) const { return index == 0 ? height : (height + 1) / 2; }
    vc1::SourcePicture Source() const;
};

// A smooth, detailed scene (gradients, rings, edges) seen through a window
// at (x, y) in samples, sub-sample positions included; `scene` picks one of
// several unlike scenes.
TestPicture NaturalPicture(int width, int height, double x, double y, int scene = 0);
// Random noise: a picture no prediction helps.
TestPicture NoisePicture(int width, int height, unsigned seed);

struct EncodedStream {
    std::vector<uint8_t> header;
    // The encoder's own, per picture in the order shown.
    std::vector<std::vector<uint8_t>> reconstructions;
    std::vector<vc1::EncodedPicture> pictures;  // in the order decoded
    std::vector<int64_t> times;                 // in the order shown
    // The picture shown i-th (with B pictures not the i-th decoded).
    const vc1::EncodedPicture& Shown(size_t i) const;
};

// An encoder for settings it must take: throws std::runtime_error with its
// reason when it refuses them.
std::unique_ptr<vc1::Encoder> OpenEncoder(const vc1::EncoderSettings& settings);

// Encodes pictures shown every `frameDuration` (100-ns units) from 0, and
// what waits for a reference at the end.
EncodedStream EncodeAll(const vc1::EncoderSettings& settings, const std::vector<TestPicture>& pictures,
                        int64_t frameDuration, const std::vector<bool>& forceKey = {});

struct DecodeResult {
    std::vector<TestPicture> pictures;
    std::vector<bool> keyFrames;  // as the decoder flags them
    std::string log;              // every warning or error FFmpeg printed
    bool failed = false;          // a packet the decoder refused
};

// Decodes with FFmpeg's wmv3 decoder, with every error check on;
// withoutLoopFilter: as if the stream did not announce the in-loop filter.
DecodeResult DecodeAll(const EncodedStream& stream, int width, int height, bool withoutLoopFilter = false);

// Reads a picture's bits most significant first.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : data(bytes) {}
    uint32_t Read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value = (value << 1) | ((data.at(position / 8) >> (7 - position % 8)) & 1u);
        return value;
    }

private:
    const std::vector<uint8_t>& data;
    size_t position = 0;
};

// PSNR of all three planes together, in dB (99 for identical pictures).
double Psnr(const TestPicture& a, const TestPicture& b);

// Writes the stream in the simple test container FFmpeg reads as "vc1test".
void WriteTestContainer(const std::string& path, const EncodedStream& stream, int width, int height);
