// The parts of a batch: what --shard takes, and that N parts split any list
// of names so that each name is in exactly one of them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app_error.h"
#include "batch_shard.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Parses --shard texts against a made-up environment and checks which names the resulting parts
// take. The lookup handed to the parser reads a map instead of the process's variables, so the
// tests do not depend on where they run. An absent name gives a null pointer, as getenv does, and
// a found one points into the map, which outlives the call.
xwmvapp::BatchShard parse(const std::string& text, const Environment& environment = {}) {
    return xwmvapp::BatchShard::parse(text, [&](const char* name) -> const char* {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

TEST(BatchShard, TakesKOfNAndTheSchedulersIndex) {
    struct Case {
        const char* text;
        Environment environment;
        int index, count;
    };
    // The text counts from 1 but index counts from 0, so "2/3" gives index 1. A Slurm task id has
    // the array's minimum taken off: id 4 with minimum 1 is index 3, while without a minimum id 3
    // stays 3.
    const Case cases[] = {
        {"1/1", {}, 0, 1},
        {"2/3", {}, 1, 3},
        {"3/3", {}, 2, 3},
        {"auto/5", {{"JOB_COMPLETION_INDEX", "4"}}, 4, 5},
        {"auto", {{"JOB_COMPLETION_INDEX", "0"}, {"JOB_COMPLETIONS", "2"}}, 0, 2},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 3, 4},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 3, 4},
        // Kubernetes first: a Slurm variable left over from an outer job does not count.
        {"auto/2", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", "0"}}, 1, 2},
        // auto/N's count wins over the environment's.
        {"auto/3", {{"JOB_COMPLETION_INDEX", "2"}, {"JOB_COMPLETIONS", "9"}}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const xwmvapp::BatchShard shard = parse(c.text, c.environment);
        EXPECT_EQ(shard.index, c.index);
        EXPECT_EQ(shard.count, c.count);
    }
}

TEST(BatchShard, RefusesWhatIsNoPart) {
    struct Case {
        const char* text;
        Environment environment;
    };
    // An index has to lie between 0 and count - 1, so completion index 2 of two parts is refused,
    // as is Slurm id 0 with minimum 1, which would give -1. A bare auto also needs a count from
    // the environment.
    const Case cases[] = {
        {"", {}},
        {"3", {}},
        {"0/3", {}},
        {"4/3", {}},
        {"-1/3", {}},
        {"1/0", {}},
        {"1/x", {}},
        {"a/3", {}},
        {"1/3/4", {}},
        {"auto", {}},
        {"auto", {{"JOB_COMPLETION_INDEX", "1"}}},
        {"auto/2", {{"JOB_COMPLETION_INDEX", "2"}}},
        {"auto/2", {{"JOB_COMPLETION_INDEX", "one"}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "0"}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(parse(c.text, c.environment), xwmvapp::UsageError);
    }
}

TEST(BatchShard, EveryNameIsInExactlyOnePartAndThePartsAreAlike) {
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        std::vector<int> sizes(count);
        // Enough names for the shares to settle: seven parts expect 100 each, give or take 20, and
        // three expect 233, give or take 46.
        const int names = 700;
        for (int n = 0; n < names; ++n) {
            const std::string name = "file" + std::to_string(n) + ".wmv";
            int takers = 0;
            for (int k = 0; k < count; ++k) {
                if (xwmvapp::BatchShard{k, count}.takes(name)) {
                    ++takers;
                    ++sizes[k];
                }
            }
            // No taker would mean a file that no machine converts, and two a file converted twice.
            EXPECT_EQ(takers, 1) << name;
        }
        // Within a fifth of an even share.
        for (int size : sizes) EXPECT_NEAR(size, names / count, names / count / 5);
    }
    // describe goes back to counting from 1, the form that parse takes.
    EXPECT_EQ((xwmvapp::BatchShard{1, 3}).describe(), "2/3");
}

}  // namespace
