// The converter's side of the picture budget: what a conversion holds at the
// least, the queue's depth by picture size, and the batch's admission, which
// makes a job wait while the running ones' pictures fill the budget.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include "memory_budget.h"

namespace {

using xwmvapp::JobAdmission;

// Fills in only the picture side, since the size functions below go by width and height. The audio
// fields keep their defaults.
xwmvapp::SourceInfo video(int width, int height) {
    xwmvapp::SourceInfo info;
    info.hasVideo = true;
    info.video.width = width;
    info.video.height = height;
    return info;
}

TEST(MemoryBudget, PicturesAndFloorsFollowThePictureSize) {
    // 4:2:0 pictures: 921,600 luma bytes plus half as many for the two chroma planes make
    // 1,382,400.
    EXPECT_EQ(xwmvapp::pictureBytes(video(1280, 720)), 1280u * 720 * 3 / 2);
    EXPECT_EQ(xwmvapp::pictureBytes(video(3, 3)), 9u + 2 * 4);  // chroma rounds up
    EXPECT_EQ(xwmvapp::pictureBytes(xwmvapp::SourceInfo{}), 0u);
    // The floor is twenty whole pictures: at 39,370,752 bytes each, this size needs about 751 MiB
    // before any budget is considered.
    EXPECT_EQ(xwmvapp::conversionFloorBytes(video(1602, 16384)), 20 * xwmvapp::pictureBytes(video(1602, 16384)));
    const size_t mib = size_t(1) << 20;
    // 8 MiB holds eighteen pictures of 460,800 bytes, so the cap of 8 decides. At 1920x1080 2.7
    // fit, rounded down to 2. At 1602x16384 not even one fits, yet the answer stays at 2, the
    // least depth given.
    EXPECT_EQ(xwmvapp::picturesWithin(8 * mib, xwmvapp::pictureBytes(video(640, 480)), 8), 8u);
    EXPECT_EQ(xwmvapp::picturesWithin(8 * mib, xwmvapp::pictureBytes(video(1920, 1080)), 8), 2u);
    EXPECT_EQ(xwmvapp::picturesWithin(8 * mib, xwmvapp::pictureBytes(video(1602, 16384)), 8), 2u);
    EXPECT_EQ(xwmvapp::picturesWithin(8 * mib, 0, 8), 8u);  // audio only
}

TEST(MemoryBudget, ABatchSplitsLessThanAConversionAloneGetsAndTheSettingWins) {
    const size_t mib = size_t(1) << 20;
    struct Case {
        const char* setting;  // none: unset
        bool batch;
        size_t bytes;
    };
    // Only an unset variable makes the batch flag matter. A setting that is refused falls back to
    // the batch's default even for a single conversion, as the "8" row shows.
    const Case cases[] = {
        {nullptr, true, xwmvapp::kDefaultMemoryBudgetMiB * mib},
        {nullptr, false, xwmvapp::kSingleConversionBudgetMiB * mib},
        {"64", true, 64 * mib},
        {"64", false, 64 * mib},
        {"8", false, xwmvapp::kDefaultMemoryBudgetMiB * mib},  // below 16: not a budget
        {"lots", true, xwmvapp::kDefaultMemoryBudgetMiB * mib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting)
            ::setenv(xwmvapp::kMemoryBudgetVariable, c.setting, 1);
        else
            ::unsetenv(xwmvapp::kMemoryBudgetVariable);
        // Must follow the change to the environment, as the choice depends on the variable. Each
        // round sets or unsets it afresh, so nothing carries over from the row before.
        xwmvapp::chooseMemoryBudget(c.batch);
        EXPECT_EQ(xwmvapp::memoryBudgetBytes(), c.bytes);
    }
    EXPECT_STREQ(xwmvapp::kMemoryBudgetVariable, "XWMV_MEMORY") << "the name the runtime reads";
    ::unsetenv(xwmvapp::kMemoryBudgetVariable);
}

TEST(JobAdmission, JobsWaitWhileTheRunningOnesFillTheBudget) {
    JobAdmission admission(100);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.emplace_back([&] {
            // Held to the end of the lambda, so the count goes down before the room is given back.
            // The other way round, a newly admitted job could be counted beside one already
            // leaving, and the peak could read 4.
            JobAdmission::Ticket ticket = admission.enter(30);
            const int now = ++inside;
            // Raises the peak to this thread's count. A failed exchange reloads the seen value, so
            // the loop ends once this count is stored or another thread has stored one at least as
            // high.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps the jobs inside long enough to overlap; without it they might pass one by one
            // and the peak never reach 3.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
        });
    }
    for (auto& j : jobs) j.join();
    EXPECT_EQ(most.load(), 3);  // three of 30 fit in 100, never a fourth
    EXPECT_EQ(admission.admitted(), 0u);
}

TEST(JobAdmission, AJobLargerThanTheBudgetRunsAlone) {
    JobAdmission admission(100);
    // 500 can never fit in 100, so a job must be let in when nothing else runs, or it would wait
    // forever.
    JobAdmission::Ticket big = admission.enter(500);
    EXPECT_EQ(admission.admitted(), 1u);
    std::atomic<bool> entered{false};
    std::thread small([&] {
        JobAdmission::Ticket ticket = admission.enter(10);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    // Has to come before the join: the small job waits for this room, and the ticket's own end of
    // scope lies after the join.
    big.release();
    small.join();
    EXPECT_TRUE(entered.load());
    big.release();  // a second release does nothing
    EXPECT_EQ(admission.admitted(), 0u);
}

}  // namespace
