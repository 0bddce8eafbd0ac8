// The range checks of the converter's time options (--start, --duration),
// kept apart from the parser so that any command-line parser can call them.
#pragma once

#include <cstdint>
#include <string>

namespace xwmvapp {

// The longest time the runtime's 100-ns clock and the files can hold.
constexpr double kLongestTimeSeconds = 922337203685.0;  // (2^63 - 1) / 10^7, rounded down

// Throws UsageError (for the help topic) when seconds, the value of option,
// is negative, not finite, or does not fit the 100-ns time range.
void checkTimeOption(const std::string& option, double seconds, const std::string& topic);

// Throws UsageError when a --start lies past the end of an input of
// durationUs (0: unknown, when any start past 0 is refused).
void checkStartWithinInput(const std::string& input, int64_t startUs, int64_t durationUs);

}  // namespace xwmvapp
