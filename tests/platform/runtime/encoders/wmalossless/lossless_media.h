// Media for the WMA Lossless tests: sources made with ffmpeg, our encoder's
// packets muxed into ASF with FFmpeg's muxer, and files decoded back to
// 32-bit samples with ffmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wmalossless_encoder.h"

namespace losslesstest {

using wma_packets::WmaPacketiser;
using wmalossless::WmaLosslessEncoder;
using wmalossless::WmaLosslessFormat;

// An encoder for settings it must take: throws std::runtime_error with its
// reason when it refuses them.
std::unique_ptr<WmaLosslessEncoder> OpenEncoder(const WmaLosslessEncoder::Settings& settings);

// Runs a shell command; true when it exited with 0.
bool Run(const std::string& command);
// ffmpeg's decoding of a file as interleaved signed 32-bit samples
// (`-f s32le`): a B-bit sample s comes out as s << (32 - B).
std::vector<int32_t> DecodeS32(const std::string& path, const std::string& extra = "");
// Samples of the given width from DecodeS32's output.
std::vector<int32_t> ToWidth(const std::vector<int32_t>& s32, int bits);

// Encodes interleaved samples in pieces of `chunk` sample frames and writes
// the packets to an ASF file; returns the bits of all frames.
uint64_t EncodeToFile(const WmaLosslessEncoder::Settings& settings, const std::vector<int32_t>& samples,
                      const std::string& path, size_t chunk = 4096);
// Muxes packets that an encoder made into an ASF file.
void WriteAsf(const std::string& path, const WmaLosslessEncoder& encoder,
              const std::vector<WmaPacketiser::Packet>& packets);

}  // namespace losslesstest
