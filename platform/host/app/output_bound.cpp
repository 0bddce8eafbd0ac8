#include "output_bound.h"

#include <limits>

namespace xwmvapp {

int64_t outputByteLimit(const SourceInfo& info, bool audio, bool video, int64_t inputBytes) {
    // A stream of unknown length (a pipe, a device) explains any output.
    if (inputBytes <= 0) return std::numeric_limits<int64_t>::max();
    // Bytes per second of the decoded media, what a raw output (.y4m, .wav)
    // takes; every other output is smaller.
    double perSecond = 0;
    if (video && info.video.rateDen > 0)
        perSecond += 1.5 * info.video.width * info.video.height * info.video.rateNum / info.video.rateDen;
    if (audio) perSecond += 2.0 * info.audio.sampleRate * info.audio.channels;
    // The header's duration is not trusted: the input's size bounds the time
    // it can hold, at 256 bytes (2 kbit) for every second, below any real bit
    // rate of these formats.
    const double seconds = inputBytes / 256.0 + kOutputSlackSeconds;
    const double limit = kOutputFloorBytes + 2 * perSecond * seconds;
    return limit >= 9e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(limit);
}

}  // namespace xwmvapp
