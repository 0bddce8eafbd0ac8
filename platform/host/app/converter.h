// One conversion: picks the source and the sink for the two file names,
// applies --start, --duration, --no-audio and --no-video, moves the media
// across and reports progress.
#pragma once

#include <functional>
#include <string>

#include "command_line.h"

namespace xwmvapp {

struct ConversionReport {
    std::string output;
    std::string streams;  // as the sink describes them
    int64_t durationUs = 0;
    int64_t bytes = 0;
    double seconds = 0;

    std::string summaryLine() const;
};

class Converter {
public:
    // options.input and options.output name the files.
    Converter(const ConvertOptions& options, bool runtimeLoaded);
    // Throws AppError on failure; the output is then not left behind.
    ConversionReport run();
    // Told how far the conversion is (output time, and the whole when known, else 0), often.
    void onProgress(std::function<void(int64_t doneUs, int64_t totalUs)> report) { onProgress_ = std::move(report); }

private:
    std::function<void(int64_t, int64_t)> onProgress_;
    const ConvertOptions& options_;
    bool runtimeLoaded_;
};

}  // namespace xwmvapp
