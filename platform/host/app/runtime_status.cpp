/*
 * Keeps one process-wide message behind a mutex; readers get a copy, so a later change cannot
 * touch a string already handed out.
 */
#include "runtime_status.h"

#include <mutex>

namespace xwmvapp {
namespace {

std::mutex g_mutex;
std::string g_problem = "the Windows Media runtime (libwmvcore.so) is not available";

}  // namespace

void setRuntimeProblem(const std::string& problem) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_problem = problem;
}

std::string runtimeProblem() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_problem;
}

}  // namespace xwmvapp
