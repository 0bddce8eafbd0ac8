// Test support for the WMA Pro encoder: encode samples, put the packets in an
// ASF file with FFmpeg's muxer, and decode that file with FFmpeg's decoder,
// keeping every warning it logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wmapro_encoder.h"

// Planar samples, full scale at +-1.
using PlanarAudio = std::vector<std::vector<float>>;

struct DecodedAudio {
    PlanarAudio samples;
    int sampleRate = 0;
    int channels = 0;
    std::string codecName;
    double durationSeconds = 0;  // the container's
    int64_t fileBytes = 0;
    std::vector<std::string> warnings;  // FFmpeg's messages at warning level and above
};

// Encodes the samples in pieces of `chunk` sample frames.
std::vector<wmapro::Encoder::Packet> EncodeAll(wmapro::Encoder& encoder, const PlanarAudio& input, int chunk = 4096);
// Muxes packets of one stream into an ASF file.
void WriteAsf(const std::string& path, const wmapro::StreamSettings& settings, const wmapro::Encoder& encoder,
              const std::vector<wmapro::Encoder::Packet>& packets);
// Decodes the first audio stream of a file to planar floats.
DecodedAudio DecodeFile(const std::string& path);

// 10 log10(signal / error), comparing equal positions (no shift).
double SnrDb(const PlanarAudio& reference, const PlanarAudio& decoded);
