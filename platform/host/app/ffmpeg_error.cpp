/*
 * Turns an FFmpeg error code into readable text through a zeroed local buffer.
 */
#include "ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace xwmvapp {

std::string ffmpegError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace xwmvapp
