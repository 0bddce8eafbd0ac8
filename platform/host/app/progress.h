// The progress of one conversion on standard error: one line rewritten in
// place on a terminal, plain lines with --progress, nothing otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "command_line.h"

namespace xwmvapp {

class Progress {
public:
    Progress(ProgressMode mode, int64_t totalUs);
    // Reports how far the conversion is (output time) and the output's size.
    // Cheap to call often: it prints at most a few times a second.
    void update(int64_t doneUs, int64_t bytes);
    // Clears the terminal line before anything else is printed; a last line
    // in --progress mode.
    void finish(int64_t doneUs, int64_t bytes);
    // Clears the terminal line (after a failure).
    void clear() {
        if (terminal_ && printed_) finish(0, 0);
    }
    double elapsedSeconds() const;

    static std::string formatTime(int64_t us);
    // The time left when done of total took elapsed seconds: "0:42", "1:02:03"; "" when unknown.
    static std::string timeLeft(double done, double total, double elapsed);
    static std::string formatSize(int64_t bytes);

private:
    void print(int64_t doneUs, int64_t bytes, bool complete);

    bool terminal_ = false;
    bool lines_ = false;
    int64_t totalUs_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool printed_ = false;
};

}  // namespace xwmvapp
