// Runs programs for the end-to-end tests: xwmv, ffmpeg and ffprobe, with
// their output captured.
#pragma once

#include "temp_dir.h"

#include <string>
#include <vector>

namespace apptest {

struct RunResult {
    int status = -1;  // the exit status; 128 + n when killed by signal n
    bool signaled = false;
    std::string out;    // standard output
    std::string err;    // standard error (with a terminal: everything)
    long maxRssKb = 0;  // the process's peak resident memory (not with a terminal)
};

struct RunOptions {
    std::string cwd;
    long long fileSizeLimit = 0;  // bytes; 0: none (a full disk, seen by write())
    bool terminal = false;        // run under a pseudo-terminal
    // A signal the program starts with at its default action, even when the
    // test itself runs with it ignored (as a shell's background job does with
    // SIGINT and SIGQUIT, which xwmv then leaves ignored too).
    int defaultSignal = 0;
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Starts a program without waiting (output discarded); answers its pid.
int spawn(const std::vector<std::string>& argv, const RunOptions& options = {});
// Waits for a spawned program; answers its status as RunResult does.
int waitFor(int pid, bool& signaled);
// Starts argv, waits until something appears in watchDir (the output being
// written) and then sends sig. Answers the exit status as RunResult does;
// wroteFirst is false when nothing appeared in time.
int signalOnceWriting(const std::vector<std::string>& argv, const TempDir& watchDir, int sig, bool& wroteFirst);
std::string xwmvPath();
RunResult xwmv(const std::vector<std::string>& args, const RunOptions& options = {});

bool exists(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> lines(const std::string& text);

}  // namespace apptest
