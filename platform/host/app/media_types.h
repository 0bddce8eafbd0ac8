// What flows between a source and a sink: stream descriptions and decoded
// media (interleaved PCM of 16 bits, or of 32 for sources finer than that;
// planar YUV 4:2:0 pictures), timed in microseconds.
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
    // The significant bits of each sample; a float source counts as 24 (its
    // mantissa). Sources of more than 16 travel as 32-bit samples, the
    // significant bits at the top.
    int bits = 16;
    bool floating = false;
    // Which speakers the channels are for (FFmpeg's AV_CH_* bits, in their
    // order); 0: the usual layout for the count.
    uint64_t channelMask = 0;
    bool wide() const { return bits > 16; }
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

// A run of decoded samples: frames × channels values, interleaved, in
// samples (16-bit sources) or in wideSamples (wide ones).
struct AudioChunk {
    int64_t ptsUs = 0;
    const int16_t* samples = nullptr;
    const int32_t* wideSamples = nullptr;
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
