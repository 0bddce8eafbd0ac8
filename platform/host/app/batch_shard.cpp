/*
 * Works out which part of a batch this process converts. parse turns the option's text, and for
 * auto the scheduler's variables, into an index from 0 and a count, and throws unless the index
 * lies below the count. takes hashes an output name and compares the remainder with that index, so
 * processes given the same count agree on the split without talking to each other.
 */
#include "batch_shard.h"

#include <cerrno>
#include <cstdlib>

#include "app_error.h"

namespace xwmvapp {
namespace {

// A whole number from min to max, or -1.
long wholeNumber(const std::string& text, long min, long max) {
    // strtol itself would accept a sign or a leading space. Callers pass a min of 0 or 1, which
    // leaves -1 free to mean failure.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return -1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // errno catches a number too large for long, and the end check catches trailing text such as
    // "3x".
    if (errno != 0 || *end != '\0' || n < min || n > max) return -1;
    return n;
}

constexpr long kMaxShards = 1000000;

[[noreturn]] void wrong(const std::string& why) { throw UsageError("option --shard: " + why, "convert"); }

}  // namespace

BatchShard BatchShard::parse(const std::string& text, const std::function<const char*(const char*)>& environment) {
    BatchShard shard;
    const size_t slash = text.find('/');
    // Without a slash, find gives npos and substr keeps the whole text, so "auto" and "auto/4"
    // both leave "auto" here.
    const std::string first = text.substr(0, slash);
    long count = -1;
    if (slash != std::string::npos) {
        count = wholeNumber(text.substr(slash + 1), 1, kMaxShards);
        if (count < 0)
            wrong("the count after '/' wants a number from 1 to " + std::to_string(kMaxShards) + ", not '" +
                  text.substr(slash + 1) + "'");
    }
    if (first != "auto") {
        if (slash == std::string::npos) wrong("wants K/N, auto or auto/N, not '" + text + "'");
        const long k = wholeNumber(first, 1, count);
        if (k < 0) wrong("K in K/N counts from 1 to N (" + std::to_string(count) + "), not '" + first + "'");
        // The option counts from 1 and the code from 0: "2/3" becomes index 1, count 3.
        shard.index = static_cast<int>(k - 1);
        shard.count = static_cast<int>(count);
        return shard;
    }
    // The index the scheduler gave this worker, and the count it knows of.
    long index = -1;
    std::string from;
    std::string knownFrom;  // the variable that tells the count
    // Unset and empty variables both read as empty, so an empty one does not select its scheduler.
    auto variable = [&](const char* name) -> std::string {
        const char* value = environment(name);
        return value ? value : "";
    };
    if (!variable("JOB_COMPLETION_INDEX").empty()) {
        from = "JOB_COMPLETION_INDEX";
        index = wholeNumber(variable(from.c_str()), 0, kMaxShards - 1);
        knownFrom = "JOB_COMPLETIONS";
    } else if (!variable("SLURM_ARRAY_TASK_ID").empty()) {
        from = "SLURM_ARRAY_TASK_ID";
        index = wholeNumber(variable(from.c_str()), 0, kMaxShards * 16);
        // An array may start from any number (--array=1-8).
        const std::string min = variable("SLURM_ARRAY_TASK_MIN");
        const long lowest = min.empty() ? 0 : wholeNumber(min, 0, kMaxShards * 16);
        if (lowest < 0) wrong("SLURM_ARRAY_TASK_MIN is not a whole number: '" + min + "'");
        // With --array=1-8, task 3 less the minimum 1 gives index 2. An ID below the minimum turns
        // negative and is refused below.
        if (index >= 0) index -= lowest;
        knownFrom = "SLURM_ARRAY_TASK_COUNT";
    } else {
        wrong(
            "auto wants JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) or SLURM_ARRAY_TASK_ID (a Slurm array) "
            "in the environment, and neither is set");
    }
    if (index < 0) wrong(from + " is not a whole number from 0 on: '" + variable(from.c_str()) + "'");
    // A count from auto/N wins; the scheduler's variable is read only when the option gave none.
    if (count < 0) {
        const std::string value = variable(knownFrom.c_str());
        if (value.empty()) wrong("auto with " + from + " wants the count: auto/N, or " + knownFrom + " set");
        count = wholeNumber(value, 1, kMaxShards);
        if (count < 0)
            wrong(knownFrom + " wants a number from 1 to " + std::to_string(kMaxShards) + ", not '" + value + "'");
    }
    // Reached when auto/N names fewer parts than the scheduler started: index 5 with auto/4 would
    // match no remainder, and that worker would convert nothing.
    if (index >= count)
        wrong(from + " gives part " + std::to_string(index) + " (from 0), outside the " + std::to_string(count) +
              " parts");
    shard.index = static_cast<int>(index);
    shard.count = static_cast<int>(count);
    return shard;
}

bool BatchShard::takes(const std::string& outputName) const {
    if (count <= 1) return true;
    // FNV-1a over the name's bytes: the same on every machine and compiler.
    uint64_t hash = 14695981039346656037ull;
    // Unsigned, because a signed char would extend its sign for bytes above 127 and change the
    // hash between platforms.
    for (unsigned char c : outputName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<int>(hash % static_cast<uint64_t>(count)) == index;
}

std::string BatchShard::describe() const { return std::to_string(index + 1) + "/" + std::to_string(count); }

}  // namespace xwmvapp
