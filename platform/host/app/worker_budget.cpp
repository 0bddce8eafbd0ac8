/*
 * Keeps the worker budget in the environment and the number of simultaneous conversions in an
 * atomic, and divides one by the other for the encoders.
 */
#include "worker_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace xwmvapp {

void setWorkerBudget(int threads) { ::setenv(kWorkerBudgetVariable, std::to_string(threads).c_str(), 1); }

// A setting that is not wholly a number of at least 1 is ignored; either source is capped at 256.
int workerBudget() {
    if (const char* text = std::getenv(kWorkerBudgetVariable)) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 1) return static_cast<int>(value < 256 ? value : 256);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n < 256 ? n : 256) : 1;
}

namespace {
std::atomic<int> g_conversionsAtOnce{1};
}

void setConversionsAtOnce(int conversions) { g_conversionsAtOnce.store(conversions > 1 ? conversions : 1); }

int conversionsAtOnce() { return g_conversionsAtOnce.load(); }

int encoderThreadsPerConversion() {
    const int conversions = g_conversionsAtOnce.load();
    // 8 workers give 3 conversions 2 threads each; 16 conversions get 1, since 0 leaves the choice
    // to FFmpeg.
    return conversions > 1 ? std::max(1, workerBudget() / conversions) : 0;
}

}  // namespace xwmvapp
