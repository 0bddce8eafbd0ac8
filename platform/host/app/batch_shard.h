// --shard: one of N parts of a batch, the same split on every machine that
// is given the same inputs, in whatever order: each input goes to the part
// that a hash of its output's name picks. Inputs whose outputs would clash
// (same name) land in the same part, where the batch tells them apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace xwmvapp {

struct BatchShard {
    int index = 0;  // from 0
    int count = 1;  // 1: the whole batch

    // "K/N" (K from 1 to N), "auto" or "auto/N". auto takes the index from
    // the scheduler: JOB_COMPLETION_INDEX (a Kubernetes Indexed Job, the count
    // from auto/N or JOB_COMPLETIONS), else SLURM_ARRAY_TASK_ID less
    // SLURM_ARRAY_TASK_MIN (a Slurm array, the count from auto/N or
    // SLURM_ARRAY_TASK_COUNT). Throws UsageError, naming what is wrong.
    // environment answers a variable's value, or nullptr when it is unset.
    static BatchShard parse(const std::string& text, const std::function<const char*(const char*)>& environment);

    // Whether the input with this output name (the file name, no folder) is this part's.
    bool takes(const std::string& outputName) const;
    // "2/3", as --shard spells it.
    std::string describe() const;
};

}  // namespace xwmvapp
