// "xwmv info FILE": the format, duration, streams and metadata of a file.
// Windows Media files (known by their content) are read as the module's
// reader declares them to the host, with the codec names taken from the file
// itself; other files as FFmpeg sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_rate.h"
#include "media_types.h"

namespace xwmvapp {

struct StreamReport {
    std::string type;       // video, audio or other
    std::string codec;      // what the file holds: "WMV2 (Windows Media Video 8)"
    std::string codecId;    // FFmpeg's short name: "wmv2"
    std::string delivered;  // what the module hands the host, e.g. "wmv3x"
    int width = 0, height = 0;
    FrameRate rate{0, 0};
    int sampleRate = 0, channels = 0;
    int64_t bitRate = 0;
    // What ffprobe shows besides, where FFmpeg knows it.
    std::string pixelFormat;   // yuv420p
    std::string sampleFormat;  // s16, fltp
    int bitsPerSample = 0;     // bit depth: of the pixel format, or the samples the codec keeps; 0: unknown
    int bitsPerRawSample = 0;  // FFmpeg's own figure (ffprobe's bits_per_raw_sample); 0: not given
    std::string language;      // as the file names it ("eng", "de-DE"), else empty
    int64_t frames = 0;        // pictures or packets as the file's index counts them; 0: not told
};

struct InfoReport {
    std::string file;
    std::string format;
    std::string readBy;      // "module" or "FFmpeg"
    int64_t durationUs = 0;  // 0: unknown
    int64_t size = 0;
    int64_t bitRate = 0;  // overall; 0: unknown
    std::vector<StreamReport> streams;
    Metadata metadata;
};

class InfoCommand {
public:
    InfoCommand(const std::string& path, bool runtimeLoaded) : path_(path), runtimeLoaded_(runtimeLoaded) {}
    int run() const;      // text
    int runJson() const;  // one JSON object

    InfoReport collect() const;

private:
    InfoReport collectHost() const;
    InfoReport collectFfmpeg() const;

    std::string path_;
    std::string shownPath_;  // the name the user gave, when path_ is a copy of standard input
    bool runtimeLoaded_;
};

}  // namespace xwmvapp
