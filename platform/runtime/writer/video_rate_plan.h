// The stream-wide half of the video rate control, on the calling thread:
// gives each segment its target, its buffer and its starting model from
// the segments before it that are known, and only from those a fixed
// distance back, so that the plan never depends on how many run at once.
#pragma once

#include <cstddef>
#include <vector>

#include "writer/segment_rate_control.h"

class VideoRatePlan {
public:
    // A segment's plan reads the result of the segment this many before it:
    // at most this many segments are encoded at a time.
    static constexpr size_t kFeedbackDistance = 4;

    // bufferWindowMs: the profile's; fallback: the model before any is known.
    VideoRatePlan(double bitRate, double bufferWindowMs, int minQuantizer, const VideoRateModel& fallback);

    // Whether the segment at index can be planned: the result it reads is in.
    bool CanPlan(size_t index) const { return index < kFeedbackDistance || results.size() > index - kFeedbackDistance; }
    // Plans the segments in stream order; change: the sum of the measures
    // of the segment's pictures after its first.
    SegmentRatePlan Plan(size_t index, LONGLONG duration, int pictures, double change);
    // The results in stream order, as the segments are muxed.
    void Record(const SegmentRateResult& result) { results.push_back(result); }

private:
    double bitRate;
    double bufferBits;
    int minQuantizer;
    VideoRateModel fallback;
    std::vector<SegmentRatePlan> plans;
    std::vector<SegmentRateResult> results;
};
