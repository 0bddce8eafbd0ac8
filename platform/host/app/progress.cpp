/*
 * Turns the converted time and output size into progress reports, either one line redrawn on a
 * terminal or separate plain lines. The mode is fixed at construction, and when neither form
 * applies the updates return at once. Updates are throttled against a steady clock that also gives
 * the speed and the remaining time. A final call prints the closing line or wipes the terminal
 * one.
 */
#include "progress.h"

#include "module_output.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace xwmvapp {

Progress::Progress(ProgressMode mode, int64_t totalUs)
    : totalUs_(totalUs), start_(std::chrono::steady_clock::now()), last_(start_) {
    if (mode == ProgressMode::Lines)
        lines_ = true;
    else if (mode == ProgressMode::Auto)
        terminal_ = isatty(ModuleOutput::userErrFd()) == 1;
}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::formatTime(int64_t us) {
    if (us < 0) us = 0;
    // Rounding to hundredths comes before the split into fields, so a carry reaches them all:
    // 59996000 us becomes 6000 hundredths and prints 00:01:00.00, not a seconds field of 60.
    const int64_t cs = (us + 5000) / 10000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(cs / 360000),
                  static_cast<long long>(cs / 6000 % 60), static_cast<long long>(cs / 100 % 60),
                  static_cast<long long>(cs % 100));
    return buf;
}

std::string Progress::formatSize(int64_t bytes) {
    char buf[32];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

std::string Progress::timeLeft(double done, double total, double elapsed) {
    // Too early to tell: the first moments are set-up, not the pace.
    if (total <= 0 || done <= 0 || elapsed < 0.25 || done >= total) return {};
    // Assumes the average pace so far holds: 30 of 120 done in 10 seconds leaves 10 * 90 / 30 =
    // 30, shown as "0:30".
    const long long left = std::llround(elapsed * (total - done) / done);
    char buf[32];
    if (left >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", left / 60, left % 60);
    return buf;
}

void Progress::update(int64_t doneUs, int64_t bytes) {
    if (!terminal_ && !lines_) return;
    auto now = std::chrono::steady_clock::now();
    const auto interval = lines_ ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(250);
    // The first report comes at once, so even a short conversion shows one.
    if (now - last_ < interval && printed_) return;
    last_ = now;
    print(doneUs, bytes, false);
}

void Progress::print(int64_t doneUs, int64_t bytes, bool complete) {
    const double elapsed = elapsedSeconds();
    // Seconds of media per second of real time: 30 s converted in 10 s is 3.0x.
    const double speed = elapsed > 0 ? doneUs / 1e6 / elapsed : 0;
    char percent[16] = "";
    if (totalUs_ > 0) {
        double p = 100.0 * doneUs / totalUs_;
        // The media may run past the announced total, and a completed conversion may stop short of
        // it; both show 100.
        if (p > 100 || complete) p = 100;
        std::snprintf(percent, sizeof percent, "%3.0f%%  ", p);
    }
    std::string total = totalUs_ > 0 ? " / " + formatTime(totalUs_) : "";
    const std::string left = complete ? "" : timeLeft(double(doneUs), double(totalUs_), elapsed);
    if (terminal_) {
        std::fprintf(ModuleOutput::userErr(), "\r%s%s%s  %.1fx  %s%s\x1b[K", percent, formatTime(doneUs).c_str(),
                     total.c_str(), speed, formatSize(bytes).c_str(), left.empty() ? "" : ("  ETA " + left).c_str());
    } else {
        std::fprintf(ModuleOutput::userErr(), "progress: %stime=%s%s speed=%.2fx size=%s%s\n", percent,
                     formatTime(doneUs).c_str(), total.c_str(), speed, formatSize(bytes).c_str(),
                     left.empty() ? "" : (" eta=" + left).c_str());
    }
    // The terminal form ends without a newline, so a line-buffered stream could hold it back if it
    // were not flushed.
    std::fflush(ModuleOutput::userErr());
    printed_ = true;
}

void Progress::finish(int64_t doneUs, int64_t bytes) {
    // The closing line is printed regardless of the interval, even if no update came before it.
    // The terminal is wiped only when a report is standing there.
    if (lines_) print(doneUs, bytes, true);
    if (terminal_ && printed_) {
        std::fprintf(ModuleOutput::userErr(), "\r\x1b[K");
        std::fflush(ModuleOutput::userErr());
    }
    printed_ = false;
}

}  // namespace xwmvapp
