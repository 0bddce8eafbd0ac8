/*
 * Turns time options that cannot be met into UsageError, first by the value alone, then against
 * the length of the input.
 */
#include "time_range.h"

#include <cmath>
#include <cstdio>

#include "app_error.h"

namespace xwmvapp {
namespace {

std::string secondsText(int64_t us) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
    return buf;
}

}  // namespace

void checkTimeOption(const std::string& option, double seconds, const std::string& topic) {
    // NaN compares false with everything, so it would slip through both range tests without the
    // isfinite check.
    if (!std::isfinite(seconds) || seconds < 0)
        throw UsageError("option " + option + " wants a time of 0 or more seconds", topic);
    if (seconds > kLongestTimeSeconds) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "option %s: %.6g s is past the longest time a file can hold (%.0f s)",
                      option.c_str(), seconds, kLongestTimeSeconds);
        throw UsageError(buf, topic);
    }
}

void checkStartWithinInput(const std::string& input, int64_t startUs, int64_t durationUs) {
    // A start equal to the duration passes: with 5000000 us of input, 5000000 is accepted and
    // 5000001 is refused.
    if (durationUs > 0 && startUs > durationUs)
        throw UsageError("--start " + secondsText(startUs) + " is past the end of " + input + " (duration " +
                             secondsText(durationUs) + ")",
                         "convert");
    // With an unknown length only a start of 0 can be accepted.
    if (durationUs <= 0 && startUs > 0)
        throw UsageError("cannot start " + input + " at " + secondsText(startUs) +
                             ": the file does not say how long it is",
                         "convert");
}

}  // namespace xwmvapp
