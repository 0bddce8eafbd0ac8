// An encoder and writer of one output file: the module's output format with
// the host's pass-through encoders, or today's FFmpeg.
#pragma once

#include <cstdint>
#include <string>

#include "media_types.h"

namespace xwmvapp {

class MediaSink {
public:
    virtual ~MediaSink() = default;
    // Times given to writeAudio and writeVideo are output times (the source's
    // time minus the start of the conversion), never negative.
    virtual void writeAudio(const AudioChunk& chunk) = 0;
    virtual void writeVideo(const VideoPicture& picture) = 0;
    // Writes everything still held and ends the file; throws when any byte
    // could not be written.
    virtual void finish() = 0;
    // Whether the output has a place for audio and for video.
    virtual bool takesAudio() const = 0;
    virtual bool takesVideo() const = 0;
    // One phrase per written stream, for the summary line.
    virtual std::string describeStreams() const = 0;
};

}  // namespace xwmvapp
