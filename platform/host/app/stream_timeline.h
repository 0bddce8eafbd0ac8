// Keeps one stream's times continuous across damaged timestamps. A time that
// jumps far from where the stream stands (a corrupted packet time, a header
// preroll no real file has, a cut) is a discontinuity, not a gap to fill: the
// item takes the place right after the one before it. Shorter gaps are left
// as they are, for the sinks to fill the way the ffmpeg command does. A
// picture that jumps further than the ffmpeg command would ever fill (30
// hours) is dropped, as that command drops it.
#pragma once

#include <cstdint>

namespace xwmvapp {

class StreamTimeline {
public:
    // The longest jump taken as a real gap.
    static constexpr int64_t kMaxGapUs = 10000000;
    // Past this jump a picture is dropped (dropsFarJumps), not moved.
    static constexpr int64_t kDropJumpUs = int64_t(30) * 3600 * 1000000;
    // What place() answers for an item to drop.
    static constexpr int64_t kDropped = INT64_MIN;

    // dropsFarJumps: for pictures, of which the ffmpeg command drops those
    // that jump past kDropJumpUs; samples are always kept.
    explicit StreamTimeline(bool dropsFarJumps = false) : dropsFarJumps_(dropsFarJumps) {}

    // Answers the time to use for an item the source times at timeUs and that
    // lasts durationUs. standUs is where the conversion as a whole stands (the
    // last time any stream was given), the reference for a stream's first item;
    // hasStand is false for the conversion's very first item. kDropped when
    // the item is to be left out.
    int64_t place(int64_t timeUs, int64_t durationUs, bool hasStand, int64_t standUs);
    // Whether two times lie more than kMaxGapUs apart (without overflowing).
    static bool farApart(int64_t a, int64_t b);
    // How many items were moved, and how many dropped.
    int64_t discontinuities() const { return discontinuities_; }
    int64_t drops() const { return drops_; }

private:
    bool dropsFarJumps_ = false;
    bool started_ = false;
    int64_t nextUs_ = 0;  // where the next item is expected
    int64_t discontinuities_ = 0;
    int64_t drops_ = 0;
};

}  // namespace xwmvapp
