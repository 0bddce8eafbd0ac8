#include "stream_timeline.h"

namespace xwmvapp {
bool StreamTimeline::farApart(int64_t a, int64_t b) {
    const uint64_t distance = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
    return distance > uint64_t(kMaxGapUs);
}

int64_t StreamTimeline::place(int64_t timeUs, int64_t durationUs, bool hasStand, int64_t standUs) {
    int64_t placed = timeUs;
    if (started_) {
        if (farApart(timeUs, nextUs_)) placed = nextUs_;
    } else if (hasStand && farApart(timeUs, standUs)) {
        placed = standUs;
    }
    if (placed != timeUs) ++discontinuities_;
    started_ = true;
    nextUs_ = placed + (durationUs > 0 ? durationUs : 0);
    return placed;
}

}  // namespace xwmvapp
