#include "ffmpeg_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "module_output.h"

namespace xwmvapp {
namespace {

std::atomic<int> g_showLevel{-1};
std::atomic<bool> g_countErrors{false};
std::atomic<long> g_errors{0};

// The runtime's workers log too: each thread builds its own line, which
// FFmpeg may hand over in pieces, and prints it whole.
thread_local std::string t_line;
thread_local int t_printPrefix = 1;

void logLine(void* avcl, int level, const char* fmt, va_list args) {
    const int shown = g_showLevel.load(std::memory_order_relaxed);
    const bool counted = level <= AV_LOG_ERROR && g_countErrors.load(std::memory_order_relaxed);
    if (level > shown && !counted) return;
    char piece[1024];
    av_log_format_line(avcl, level, fmt, args, piece, sizeof piece, &t_printPrefix);
    t_line += piece;
    if (t_line.empty() || t_line.back() != '\n') return;
    if (counted && t_line.size() > 1) g_errors.fetch_add(1, std::memory_order_relaxed);
    if (level <= shown && t_line.size() > 1) std::fprintf(ModuleOutput::userErr(), "xwmv: ffmpeg: %s", t_line.c_str());
    t_line.clear();
}

}  // namespace

void FfmpegLog::install(int showLevel, bool countErrors) {
    g_showLevel = showLevel;
    g_countErrors = countErrors;
    g_errors = 0;
    // FFmpeg filters by its own level before it calls us.
    av_log_set_level(std::max(showLevel, countErrors ? AV_LOG_ERROR : AV_LOG_QUIET));
    av_log_set_callback(logLine);
}

long FfmpegLog::errors() { return g_errors.load(); }

}  // namespace xwmvapp
