// Frame rates as the outputs declare them.
#pragma once

namespace xwmvapp {

struct FrameRate {
    int num = 25;
    int den = 1;
};

// A rate within 0.1% of a standard one (24, 25, 30, 48, 50, 60, 120 and their
// /1.001 forms) becomes that rate exactly: a frame duration in 100-ns units,
// as Windows Media stores it, says 1000991/41708 for 24 fps. So does any whole
// rate (or /1.001 form) whose frame duration in 100-ns units is the same.
// Other rates are kept as they are.
FrameRate snapFrameRate(FrameRate rate);

// "25", "29.97", "23.976": the rate in frames per second as a user reads it.
const char* frameRateText(FrameRate rate, char* buf, int size);

}  // namespace xwmvapp
