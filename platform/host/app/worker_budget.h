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

// How many conversions run at once (a batch's jobs), so that FFmpeg's own
// encoders share the processors instead of each taking them all.
void setConversionsAtOnce(int conversions);
int conversionsAtOnce();
// Threads for one FFmpeg encoder: 0 (FFmpeg's choice) for a conversion alone.
int encoderThreadsPerConversion();

}  // namespace xwmvapp
