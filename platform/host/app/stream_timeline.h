// Keeps one stream's times continuous across damaged timestamps. A time that
// jumps far from where the stream stands (a corrupted packet time, a header
// preroll no real file has, a cut) is a discontinuity, not a gap to fill: the
// item takes the place right after the one before it. Shorter gaps are left
// as they are, for the sinks to fill the way the ffmpeg command does.
#pragma once

#include <cstdint>

namespace xwmvapp {

class StreamTimeline {
public:
    // The longest jump taken as a real gap.
    static constexpr int64_t kMaxGapUs = 10000000;

    // Answers the time to use for an item the source times at timeUs and that
    // lasts durationUs. standUs is where the conversion as a whole stands (the
    // last time any stream was given), the reference for a stream's first item;
    // hasStand is false for the conversion's very first item.
    int64_t place(int64_t timeUs, int64_t durationUs, bool hasStand, int64_t standUs);
    // Whether two times lie more than kMaxGapUs apart (without overflowing).
    static bool farApart(int64_t a, int64_t b);
    // How many items were moved.
    int64_t discontinuities() const { return discontinuities_; }

private:
    bool started_ = false;
    int64_t nextUs_ = 0;  // where the next item is expected
    int64_t discontinuities_ = 0;
};

}  // namespace xwmvapp
