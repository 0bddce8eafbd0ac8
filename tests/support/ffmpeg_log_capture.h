// Collects what FFmpeg's libraries log at warning level or worse while it
// lives, for a test to show that a decoder found nothing to complain about
// in an encoder's output. FFmpeg has one log callback for the process: one
// capture at a time, and the default callback is back when it ends.
#pragma once

#include <string>
#include <vector>

namespace support {

class FfmpegLogCapture {
public:
    FfmpegLogCapture();
    ~FfmpegLogCapture();
    FfmpegLogCapture(const FfmpegLogCapture&) = delete;
    FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;

    // The lines logged so far, each with its "[decoder @ ...]" prefix.
    std::vector<std::string> Lines() const;
};

}  // namespace support
