// Reads the raw outputs the tests compare: YUV4MPEG2 pictures and WAV PCM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apptest {

// ffmpeg's arguments for a small WMV (160x120, 25 fps WMV2 with a WMA 2 tone, 1 s).
std::vector<std::string> smallWmvArguments();

struct Y4m {
    bool ok = false;
    std::string header;  // the stream header line
    int width = 0, height = 0;
    std::string rate;                 // "F25:1"
    std::vector<std::string> frames;  // each frame's planes
};
Y4m readY4m(const std::string& path);

struct Wav {
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<int16_t> samples;  // interleaved
};
Wav readWav(const std::string& path);

// Largest absolute difference of two equally long sample runs.
int maxDifference(const int16_t* a, const int16_t* b, size_t count);

// ffprobe's value of one entry (e.g. "stream=codec_name") for a stream
// selection ("v:0", "a:0") or the format when select is empty.
std::string probe(const std::string& path, const std::string& select, const std::string& entry);
// A tag of the file's format, the key compared without letter case.
std::string probeTag(const std::string& path, const std::string& key);
// Frames (video) or samples per channel (audio) ffmpeg decodes from a file.
long long decodedVideoFrames(const std::string& path);
long long decodedAudioSamples(const std::string& path);
// The average PSNR of a file's video against a reference, via ffmpeg's psnr filter.
double psnr(const std::string& path, const std::string& reference);

}  // namespace apptest
