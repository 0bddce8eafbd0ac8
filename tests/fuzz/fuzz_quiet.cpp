// Shared by every fuzz target: FFmpeg's warnings about the damaged input
// would be most of the run's time and all of its output.
extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}
