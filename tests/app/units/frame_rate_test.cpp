// Frame rates read back from 100-ns frame durations, snapped for the outputs.
#include <gtest/gtest.h>

#include "frame_rate.h"

using xwmvapp::FrameRate;

namespace {

TEST(FrameRateSnap, RatesAHairOffAStandardOneBecomeIt) {
    struct Case {
        FrameRate in;
        FrameRate out;
    };
    const Case cases[] = {
        {{1000991, 41708}, {24, 1}},     // 416667 x 100 ns
        {{2997, 100}, {30000, 1001}},    // 333667 x 100 ns
        {{24000, 1001}, {24000, 1001}},  // exact already
        {{10000000, 400000}, {25, 1}},
        {{5994, 100}, {60000, 1001}},
        {{1000995, 58882}, {17, 1}},  // 588235 x 100 ns: a whole rate, not a standard one
        {{12, 5}, {12, 5}},           // 2.4 fps is what it is
        {{15, 1}, {15, 1}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const FrameRate r = xwmvapp::snapFrameRate(c.in);
        EXPECT_EQ(r.num, c.out.num) << c.in.num << "/" << c.in.den;
        EXPECT_EQ(r.den, c.out.den) << c.in.num << "/" << c.in.den;
    }
}

TEST(FrameRateText, ReadsAsPeopleWriteRates) {
    struct Case {
        FrameRate rate;
        const char* text;
    };
    const Case cases[] = {
        {{25, 1}, "25"}, {{30000, 1001}, "29.97"}, {{24000, 1001}, "23.976"}, {{12, 5}, "2.4"}, {{0, 1}, "unknown"}};
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_STREQ(xwmvapp::frameRateText(c.rate, buf, sizeof buf), c.text);
    }
}

}  // namespace
