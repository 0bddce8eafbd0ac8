// The runtime's thread budget as the converter sees it: --threads goes into
// the setting the runtime reads, and a setting that is not a count is ignored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "worker_budget.h"

namespace {

TEST(WorkerBudget, FollowsTheSettingAndOtherwiseTheProcessors) {
    const int processors = std::max(1, int(std::thread::hardware_concurrency()));
    struct Case {
        const char* setting;  // none: unset
        int budget;
    };
    const Case cases[] = {{nullptr, processors}, {"6", 6},           {"1", 1},         {"0", processors},
                          {"-3", processors},    {"4x", processors}, {"", processors}, {"100000", 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting)
            ::setenv(xwmvapp::kWorkerBudgetVariable, c.setting, 1);
        else
            ::unsetenv(xwmvapp::kWorkerBudgetVariable);
        EXPECT_EQ(xwmvapp::workerBudget(), c.budget);
    }
    xwmvapp::setWorkerBudget(3);
    EXPECT_STREQ(std::getenv("XWMV_THREADS"), "3") << "the name the runtime reads";
    EXPECT_EQ(xwmvapp::workerBudget(), 3);
    ::unsetenv(xwmvapp::kWorkerBudgetVariable);
}

}  // namespace
