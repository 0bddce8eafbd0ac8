// Media made by the ffmpeg command at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// ffmpeg -nostdin -v error -y ARGS, each argument passed as it is; true when
// ffmpeg succeeded.
bool RunFfmpeg(const std::vector<std::string>& args);

// ffmpeg's decoding of a file's audio as interleaved signed 32-bit samples
// (`-f s32le`: a B-bit sample s comes out as s << (32 - B)); EXTRA goes
// before the output (a stream map, for example).
std::vector<int32_t> DecodeAudioS32(const std::string& path, const std::string& extra = "");

// DIRECTORY/NAME, made with "ffmpeg ... ARGUMENTS DIRECTORY/NAME" unless an
// earlier test made it; ARGUMENTS is shell text (it may quote). Answers the
// path, or "" when ffmpeg failed. CTest runs tests in parallel processes: each
// makes its own copy and renames it into place, so that no test ever reads a
// half-written file.
std::string GenerateMedia(const std::string& directory, const std::string& name, const std::string& arguments);

// A file to make: its name and ffmpeg's arguments before the output.
struct MediaRecipe {
    std::string name;
    std::vector<std::string> args;
};
// Makes every recipe's file in DIRECTORY, in order; answers the name of the
// first one ffmpeg failed to make, or "" when all were made.
std::string MakeMedia(const std::string& directory, const std::vector<MediaRecipe>& recipes);

}  // namespace support
