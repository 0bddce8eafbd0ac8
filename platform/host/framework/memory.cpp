// Memory and rational helpers: thin wrappers over libavutil, so the module's
// allocations share FFmpeg's alignment and its allocator.
#include "host_framework.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include <cstring>

namespace host {

void* av_malloc(size_t size) { return ::av_malloc(size); }

void* av_mallocz(size_t size) { return ::av_mallocz(size); }

void av_free(void* ptr) { ::av_free(ptr); }

void av_freep(void* ptr) {
    if (!ptr) return;
    void* target = nullptr;
    std::memcpy(&target, ptr, sizeof target);
    ::av_free(target);
    target = nullptr;
    std::memcpy(ptr, &target, sizeof target);
}

AVRational av_d2q(double d, int max) {
    const ::AVRational q = ::av_d2q(d, max);
    return AVRational{q.num, q.den};
}

int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
    return ::av_rescale_q(a, ::AVRational{bq.num, bq.den}, ::AVRational{cq.num, cq.den});
}

}  // namespace host
