// What flows between a source and a sink: stream descriptions and decoded
// media (16-bit interleaved PCM, planar YUV 4:2:0 pictures), timed in
// microseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xwmvapp {

// Metadata in FFmpeg's common key names (title, artist, album, date, ...).
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct AudioParams {
    int sampleRate = 0;
    int channels = 0;
};

struct VideoParams {
    int width = 0;
    int height = 0;
    int rateNum = 25;  // frames per second as a fraction
    int rateDen = 1;
};

struct SourceInfo {
    std::string formatName;
    bool hasAudio = false;
    bool hasVideo = false;
    AudioParams audio;
    VideoParams video;
    std::string audioCodec;
    std::string videoCodec;
    int64_t durationUs = 0;   // 0 when unknown
    int64_t startTimeUs = 0;  // the input's first time, subtracted from every output time
    Metadata metadata;
};

// A run of decoded samples: frames × channels values, interleaved.
struct AudioChunk {
    int64_t ptsUs = 0;
    const int16_t* samples = nullptr;
    int frames = 0;
};

// A decoded YUV 4:2:0 picture; the planes belong to the source and stay valid
// only until its next read, or for as long as keepAlive is held when the
// source gives one (a reference to the decoder's own frame, not a copy).
struct VideoPicture {
    int64_t ptsUs = 0;
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int linesize[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    std::shared_ptr<const void> keepAlive;
};

struct MediaItem {
    enum Kind { Audio, Video } kind = Audio;
    AudioChunk audio;
    VideoPicture video;
};

}  // namespace xwmvapp
