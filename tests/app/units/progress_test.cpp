// The time left the progress lines show: from the pace so far, in m:ss or
// h:mm:ss, and nothing while the pace is not known yet.
#include <gtest/gtest.h>

#include "progress.h"

namespace {

TEST(ProgressTimeLeft, FollowsThePaceSoFar) {
    struct Case {
        double done, total, elapsed;
        const char* left;
    };
    const Case cases[] = {
        {25, 100, 10, "0:30"},      // a quarter in 10 s: 30 s to go
        {1, 100, 2, "3:18"},        // 198 s
        {10, 1000, 40, "1:06:00"},  // 3960 s
        {50, 100, 0.1, ""},         // too early to tell
        {0, 100, 5, ""},            // nothing done yet
        {100, 100, 5, ""},          // done
        {5, 0, 5, ""},              // the whole is unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_EQ(xwmvapp::Progress::timeLeft(c.done, c.total, c.elapsed), c.left);
    }
}

}  // namespace
