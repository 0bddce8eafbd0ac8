// Whether this process may use the Windows Media runtime, and if not, why:
// told once, when the module has loaded, and worded the same in every error
// that follows from it.
#pragma once

#include <string>

namespace xwmvapp {

// problem: empty when the runtime works; else what is wrong with it.
void setRuntimeProblem(const std::string& problem);
// What is wrong with the runtime; "not available" until told otherwise.
std::string runtimeProblem();

}  // namespace xwmvapp
