// What a sink is asked to write: the streams it receives and their formats,
// the metadata, and the user's choices for Windows Media outputs.
#pragma once

#include <cstdint>
#include <string>

#include "media_types.h"

namespace xwmvapp {

struct SinkPlan {
    bool audio = false;
    AudioParams audioIn;  // what writeAudio receives
    bool video = false;
    VideoParams videoIn;  // what writeVideo receives
    Metadata metadata;    // common key names
    std::string vcodec;   // Windows Media only; empty: the default
    std::string acodec;
    int64_t vbitrate = 0;
    int64_t abitrate = 0;
    std::string format;   // FFmpeg outputs: the muxer's name; empty: from the file name
};

}  // namespace xwmvapp
