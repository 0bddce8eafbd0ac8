// What a sink is asked to write: the streams it receives and their formats,
// the metadata, and the user's choices for Windows Media outputs.
#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"
#include "media_types.h"

namespace xwmvapp {

struct SinkPlan {
    bool audio = false;
    AudioParams audioIn;  // what writeAudio receives
    bool video = false;
    VideoParams videoIn;  // what writeVideo receives
    Metadata metadata;    // common key names
    std::string vcodec;   // ours for Windows Media, FFmpeg's encoder otherwise; empty: the default
    std::string acodec;
    int64_t vbitrate = 0;
    int64_t abitrate = 0;
    std::string format;                         // FFmpeg outputs: the muxer's name; empty: from the file name
    int audioChannels = 0;                      // -ac: the channels asked for; 0: as audioIn
    int audioSampleRate = 0;                    // -ar
    std::vector<EncoderOption> encoderOptions;  // FFmpeg outputs: for FFmpeg's encoders

    // The audio as the user wants it written, before the output's own limits.
    AudioParams audioAsked() const {
        AudioParams a = audioIn;
        if (audioChannels > 0) a.channels = audioChannels;
        if (audioSampleRate > 0) a.sampleRate = audioSampleRate;
        return a;
    }
};

}  // namespace xwmvapp
