/*
 * Compares each item's time with the end of the one before it, then keeps, moves or drops it.
 */
#include "stream_timeline.h"

namespace xwmvapp {
namespace {

uint64_t distance(int64_t a, int64_t b) { return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); }

}  // namespace

bool StreamTimeline::farApart(int64_t a, int64_t b) { return distance(a, b) > uint64_t(kMaxGapUs); }

int64_t StreamTimeline::place(int64_t timeUs, int64_t durationUs, bool hasStand, int64_t standUs) {
    int64_t placed = timeUs;
    if (started_) {
        // Only forward jumps are dropped, and nextUs_ stays put, so the next item is measured from
        // the same place.
        if (dropsFarJumps_ && timeUs > nextUs_ && distance(timeUs, nextUs_) > uint64_t(kDropJumpUs)) {
            ++drops_;
            return kDropped;
        }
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
