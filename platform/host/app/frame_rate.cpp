#include "frame_rate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace xwmvapp {

FrameRate snapFrameRate(FrameRate rate) {
    if (rate.num <= 0 || rate.den <= 0) return rate;
    static const FrameRate kStandard[] = {{24000, 1001}, {24, 1},       {25, 1},        {30000, 1001},
                                          {30, 1},       {48000, 1001}, {48, 1},        {50, 1},
                                          {60000, 1001}, {60, 1},       {120000, 1001}, {120, 1}};
    const double fps = double(rate.num) / rate.den;
    const FrameRate* best = nullptr;
    double bestError = 0;
    for (const FrameRate& s : kStandard) {
        const double target = double(s.num) / s.den;
        const double error = std::fabs(fps - target) / target;
        if (error < 0.001 && (!best || error < bestError)) {
            best = &s;
            bestError = error;
        }
    }
    if (best) return *best;
    // Any whole rate (or its /1.001 form) whose frame duration in 100-ns units
    // is within one unit is the rate the file was made at: 17 fps is stored
    // as 588235 and reads back as 1000995/58882 (the reader's fraction is
    // itself rounded).
    const double frame100ns = 1e7 / fps;
    const int whole = static_cast<int>(std::lround(fps));
    if (whole >= 1 && std::fabs(frame100ns - 1e7 / whole) <= 1.0) return FrameRate{whole, 1};
    const int ntsc = static_cast<int>(std::lround(fps * 1.001));
    if (ntsc >= 1 && std::fabs(frame100ns - 1e7 * 1.001 / ntsc) <= 1.0) return FrameRate{ntsc * 1000, 1001};
    return rate;
}

const char* frameRateText(FrameRate rate, char* buf, int size) {
    if (rate.num <= 0 || rate.den <= 0) {
        std::snprintf(buf, static_cast<size_t>(size), "unknown");
    } else if (rate.num % rate.den == 0) {
        std::snprintf(buf, static_cast<size_t>(size), "%d", rate.num / rate.den);
    } else {
        std::snprintf(buf, static_cast<size_t>(size), "%.3f", double(rate.num) / rate.den);
        // 29.970 reads as 29.97.
        size_t n = std::strlen(buf) - 1;
        while (n > 0 && buf[n] == '0') buf[n--] = '\0';
        if (buf[n] == '.') buf[n] = '\0';
    }
    return buf;
}

}  // namespace xwmvapp
