// How many worker threads the runtime may run at once, for every reader and
// writer of the process together.
#pragma once

// The name of the environment setting read when the runtime loads: a whole
// number from 1 on. Without it (or with anything else) the budget is the
// number of processors.
constexpr const char* kThreadBudgetVariable = "XWMV_THREADS";

int RuntimeThreadBudget();
// Replaces the budget for pools made from now on (0: back to the setting).
void SetRuntimeThreadBudget(int threads);
