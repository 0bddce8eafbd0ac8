/*
 * Carries the thread count through an environment variable and reads it back as a number from 1 to
 * 256.
 */
#include "worker_budget.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace xwmvapp {

void setWorkerBudget(int threads) { ::setenv(kWorkerBudgetVariable, std::to_string(threads).c_str(), 1); }

int workerBudget() {
    if (const char* text = std::getenv(kWorkerBudgetVariable)) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // Text such as "8x" or "0" falls through to the processor count, while "1000" gives 256.
        if (end != text && *end == '\0' && value >= 1) return static_cast<int>(value < 256 ? value : 256);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n < 256 ? n : 256) : 1;
}

}  // namespace xwmvapp
