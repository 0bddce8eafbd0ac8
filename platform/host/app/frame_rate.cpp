#include "frame_rate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace xwmvapp {

FrameRate snapFrameRate(FrameRate rate) {
    if (rate.num <= 0 || rate.den <= 0) return rate;
    static const FrameRate kStandard[] = {{24000, 1001}, {24, 1}, {25, 1},  {30000, 1001}, {30, 1},
                                          {48000, 1001}, {48, 1}, {50, 1},  {60000, 1001}, {60, 1},
                                          {120000, 1001}, {120, 1}};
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
    return best ? *best : rate;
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
