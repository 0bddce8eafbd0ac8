/*
 * Replaces FFmpeg's process-wide log callback with one that appends formatted lines to a shared
 * list. The list is cleared and published before the callback goes in, and the default callback
 * returns before the list is withdrawn; one mutex guards both list and pointer.
 */
#include "ffmpeg_log_capture.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace support {
namespace {

// Decoders may log from their own threads.
std::mutex captureLock;
std::vector<std::string>* captured = nullptr;

void Capture(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    std::lock_guard<std::mutex> hold(captureLock);
    if (captured) captured->push_back(line);
}

std::vector<std::string> lines;

}  // namespace

FfmpegLogCapture::FfmpegLogCapture() {
    {
        std::lock_guard<std::mutex> hold(captureLock);
        lines.clear();
        captured = &lines;
    }
    av_log_set_callback(Capture);
}

FfmpegLogCapture::~FfmpegLogCapture() {
    av_log_set_callback(av_log_default_callback);
    std::lock_guard<std::mutex> hold(captureLock);
    // A callback still running in a decoder thread finds null and drops its line.
    captured = nullptr;
}

std::vector<std::string> FfmpegLogCapture::Lines() const {
    std::lock_guard<std::mutex> hold(captureLock);
    return lines;
}

}  // namespace support
