// The runtime's worker threads, shared by every conversion of the process.
// The runtime reads the budget from the environment when it loads, so it is
// set there before the module (and with it the runtime) is loaded.
#pragma once

namespace xwmvapp {

constexpr const char* kWorkerBudgetVariable = "XWMV_THREADS";

// --threads N: makes N the budget of the runtime about to be loaded.
void setWorkerBudget(int threads);
// The budget the runtime works with: the setting, else the processors.
int workerBudget();

}  // namespace xwmvapp
