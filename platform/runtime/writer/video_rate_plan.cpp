#include "writer/video_rate_plan.h"

#include <algorithm>

namespace {

// Where the buffer is kept: a little of the window in reserve lets a hard
// picture through without its quantizer jumping.
const double kAimedFill = 0.02;
// How much of the gap to the aimed fill a segment makes up.
const double kCorrection = 0.5;
// What each segment may leave in the buffer beyond its plan, as a share of
// the window: the segments under way together, whose results are not yet
// known, stay below the window by this much each.
const double kGrowth = 0.05;

}  // namespace

VideoRatePlan::VideoRatePlan(double rate, double bufferWindowMs, int minimum, const VideoRateModel& model)
    : bitRate(rate),
      bufferBits(std::max(rate * bufferWindowMs / 1000.0, rate / 2.0)),
      minQuantizer(minimum),
      fallback(model) {}

SegmentRatePlan VideoRatePlan::Plan(size_t index, LONGLONG duration, int pictures, double change) {
    SegmentRatePlan plan;
    plan.bitRate = bitRate;
    plan.bufferBits = bufferBits;
    plan.duration = duration;
    plan.pictures = pictures;
    plan.change = change;
    plan.minQuantizer = minQuantizer;
    plan.model = fallback;
    // The buffer at the last known end, and what the segments since were
    // planned to add to it.
    double fullness = 0;
    size_t since = 0;
    if (index >= kFeedbackDistance && results[index - kFeedbackDistance].known) {
        const SegmentRateResult& known = results[index - kFeedbackDistance];
        fullness = known.fullness;
        plan.model = known.model;
        since = index - kFeedbackDistance + 1;
    }
    for (size_t j = since; j < index && j < plans.size(); ++j)
        fullness += plans[j].target - plans[j].bitRate * double(plans[j].duration) / 1e7;
    plan.fullness = std::max(0.0, fullness);
    const double budget = bitRate * double(duration) / 1e7;
    plan.target = budget + kCorrection * (kAimedFill * bufferBits - plan.fullness);
    // What the segments known spent against their targets: a model that
    // keeps missing the same way is corrected as a whole.
    double spent = 0, targeted = 0;
    for (size_t j = 0; j + kFeedbackDistance <= index && j < results.size(); ++j) {
        if (!results[j].known) continue;
        spent += results[j].bits;
        targeted += plans[j].target;
    }
    if (spent > 0 && targeted > 0) plan.target /= std::clamp(spent / targeted, 0.5, 2.0);
    plan.target = std::clamp(plan.target, 0.5 * budget, budget + 0.25 * bufferBits);
    plan.growth = std::max(plan.target - budget, 0.0) + kGrowth * bufferBits;
    plan.ceiling = bufferBits * (1.0 - kGrowth * double(kFeedbackDistance));
    plans.push_back(plan);
    return plan;
}
