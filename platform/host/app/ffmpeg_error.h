// FFmpeg's text for one of its error codes.
#pragma once

#include <string>

namespace xwmvapp {

std::string ffmpegError(int code);

}  // namespace xwmvapp
