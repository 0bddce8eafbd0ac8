/*
 * Works out how many worker threads to allow: an override set at run time wins, else the budget
 * read once from the environment or the processor count.
 */
#include "common/thread_budget.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr long kMostThreads = 256;

int BudgetFromEnvironment() {
    if (const char* text = std::getenv(kThreadBudgetVariable)) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // Capped while still a long, so that narrowing to int cannot overflow: 1000 becomes 256.
        if (end != text && *end == '\0' && value >= 1) return int(value < kMostThreads ? value : kMostThreads);
    }
    unsigned processors = std::thread::hardware_concurrency();
    // The library may report 0 when it cannot tell.
    return processors ? int(processors < kMostThreads ? processors : kMostThreads) : 1;
}

// Read once, when the library is loaded: a host sets it before loading us.
const int g_environmentBudget = BudgetFromEnvironment();
std::atomic<int> g_overrideBudget{0};

}  // namespace

int RuntimeThreadBudget() {
    int chosen = g_overrideBudget.load();
    return chosen > 0 ? chosen : g_environmentBudget;
}

void SetRuntimeThreadBudget(int threads) { g_overrideBudget.store(threads > 0 ? threads : 0); }
