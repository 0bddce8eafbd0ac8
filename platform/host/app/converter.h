// One conversion: picks the source and the sink for the two file names,
// applies --start, --duration, --no-audio and --no-video, moves the media
// across and reports progress.
#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"
#include "media_types.h"

namespace xwmvapp {

struct ConversionReport {
    std::string output;
    std::string streams;  // as the sink describes them
    int64_t durationUs = 0;
    int64_t bytes = 0;
    double seconds = 0;

    std::string summaryLine() const;
};

// The output bound: an output stops with an error once it passes
// kOutputFloorBytes + 2 x (the decoded media's bytes per second) x (the input's
// bytes / 256 + kOutputSlackSeconds), which no real input comes near.
constexpr double kOutputFloorBytes = 64.0 * 1024 * 1024;
constexpr double kOutputSlackSeconds = 60;
int64_t outputByteLimit(const SourceInfo& info, bool audio, bool video, int64_t inputBytes);

class Converter {
public:
    // options.input and options.output name the files.
    Converter(const ConvertOptions& options, bool runtimeLoaded);
    // Throws AppError on failure; the output is then not left behind.
    ConversionReport run();

private:
    const ConvertOptions& options_;
    bool runtimeLoaded_;
};

}  // namespace xwmvapp
