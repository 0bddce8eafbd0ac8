// The picture sizes and video bit rates the Windows Media encoders here
// take, as the converter checks them before the module is asked.
#include <gtest/gtest.h>

#include "name_suggestion.h"
#include "video_limits.h"

#include <cstdio>

namespace {

TEST(VideoLimits, SizesEachCodecTakesAndTheSizeNamedWhenNot) {
    struct Case {
        const char* codec;
        int width, height;
        const char* scale;  // the -s named; "" when the size is taken
    };
    // For wmv3x the area counts as well as the sides: 1440x1440 has exactly the 2,073,600 pixels
    // of 1920x1080, and the square shape is kept. The wmv1x and wmv2x rows want even sides, so 17
    // goes down to 16, while 1x1 has to grow to 2x2.
    const Case cases[] = {
        {"wmv3x", 1920, 1080, ""},
        {"wmv3x", 1, 1, ""},
        {"wmv3x", 3840, 2160, "-s 1920x1080"},
        {"wmv3x", 4112, 32, "-s 4096x32"},
        {"wmv3x", 2048, 2048, "-s 1440x1440"},
        {"wmv2x", 3840, 2160, ""},
        {"wmv2x", 8192, 16, ""},
        {"wmv2x", 1, 1, "-s 2x2"},
        {"wmv1x", 17, 18, "-s 16x18"},
        {"wmv1x", 8194, 16, "-s 8192x16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string problem = xwmvapp::videoSizeProblem(c.codec, c.width, c.height);
        if (*c.scale == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.scale), std::string::npos) << problem;
            // What it names fits.
            int w = 0, h = 0;
            // The 3 skips "-s " so that the scan starts at the width.
            ASSERT_EQ(std::sscanf(problem.c_str() + problem.find(c.scale) + 3, "%dx%d", &w, &h), 2) << problem;
            // The named size goes back through the same check, so nobody is sent to a size that is
            // refused in turn.
            EXPECT_EQ(xwmvapp::videoSizeProblem(c.codec, w, h), "") << w << "x" << h;
        }
    }
}

TEST(VideoLimits, BitRatesAreClampedToWhatTheCodecReaches) {
    EXPECT_EQ(xwmvapp::reachableVideoBitRate(1, 320, 240, 25, 1), 16000);
    EXPECT_EQ(xwmvapp::reachableVideoBitRate(2000000, 320, 240, 25, 1), 2000000);
    // The ceiling is 12 bits per pixel of each picture, here 23,040,000. At 3840x2160 and 60 fps
    // it would be 5,971,968,000, more than 32 bits hold, so the 2,000,000,000 asked for below lies
    // under it and comes back unchanged.
    EXPECT_EQ(xwmvapp::reachableVideoBitRate(1000000000, 320, 240, 25, 1), 12 * 320 * 240 * 25);
    // At most what the header's 32-bit field holds.
    EXPECT_EQ(xwmvapp::reachableVideoBitRate(2000000000, 3840, 2160, 60, 1), 2000000000);
}

TEST(NameSuggestion, NearMissesButNotStrangers) {
    const std::vector<std::string> known = {"--vbitrate", "--abitrate", "-hide_banner", "-frames:v", "convert"};
    // Two swapped letters still count as near, and --abitrate, one letter further off, must not
    // win.
    EXPECT_EQ(xwmvapp::nearestName("--vbitrtae", known), "--vbitrate");
    EXPECT_EQ(xwmvapp::nearestName("-hidebanner", known), "-hide_banner");
    EXPECT_EQ(xwmvapp::nearestName("-frames", known), "-frames:v");
    EXPECT_EQ(xwmvapp::nearestName("conver", known), "convert");
    // With nothing near enough the answer is empty, not the least bad name.
    EXPECT_EQ(xwmvapp::nearestName("-x", known), "");
    EXPECT_EQ(xwmvapp::nearestName("--colour", known), "");
    EXPECT_EQ(xwmvapp::didYouMean("--zzz", known), "");
}

}  // namespace
