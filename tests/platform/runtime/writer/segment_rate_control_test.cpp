// The video rate control on its own: a segment that spends what the model
// expects lands on its target, no segment takes the buffer past its
// ceiling whatever its pictures cost, and the plans follow the segments a
// fixed distance back only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "writer/segment_rate_control.h"
#include "writer/video_rate_plan.h"

namespace {

const LONGLONG kPicture = 400000;  // 25 per second
const int kPictures = 25;

VideoRateModel Model() { return FootageRateModel(640, 480, 0.1); }

// Content whose pictures cost what the factor times the model says.
struct Content {
    const char* name;
    double activity, change;
    double costFactor;  // the real bits against the model's
    bool reachable;     // some quantizer spends the target
};

// Runs one segment through the control; answers its result and the highest
// buffer fill it reached.
SegmentRateResult RunSegment(const SegmentRatePlan& plan, const Content& content, double* highest) {
    SegmentRateControl rate(plan);
    double fill = plan.fullness;
    *highest = fill;
    const VideoRateModel truth = Model();
    for (int i = 0; i < plan.pictures; ++i) {
        const bool key = i == 0;
        const double measure = key ? content.activity : content.change;
        int q = rate.Quantizer(key, measure);
        const double room = rate.Room(kPicture), bufferRoom = rate.BufferRoom(kPicture);
        double bits = content.costFactor *
                      (key ? truth.intra * (measure + SegmentRateControl::kMeasureFloor) / q
                           : truth.inter * SegmentRateControl::Weight(measure) / q + truth.overhead);
        // As the codecs do: coarser while over the room, left out when even
        // the coarsest does not fit the buffer; a key frame coarsest, then
        // with less and less detail (each level an eighth of the bits here).
        while (!key && bits > room && q < SegmentRateControl::kMaxQuantizer) {
            bits *= double(q) / double(q + 1);
            ++q;
        }
        if (key && bits > bufferRoom) {
            bits *= double(q) / double(SegmentRateControl::kMaxQuantizer);
            q = SegmentRateControl::kMaxQuantizer;
            for (int level = 0; level < 3 && bits > bufferRoom; ++level) bits /= 8;
        }
        const bool repeated = !key && bits > bufferRoom;
        if (repeated) bits = 16;
        rate.Update(key, q, bits, measure, kPicture, repeated);
        *highest = std::max(*highest, fill + bits);
        fill = std::max(0.0, fill + bits - plan.bitRate * double(kPicture) / 1e7);
    }
    return rate.Result();
}

TEST(SegmentRateControl, LandsOnTheTargetAndNeverPastTheCeiling) {
    const std::vector<Content> contents = {
        {"as modelled", 6, 4, 1.0, true},  {"twice as dear", 6, 4, 2.0, true},
        {"half as dear", 6, 4, 0.5, true}, {"still", 6, 0, 1.0, false},
        {"noise", 60, 80, 1.0, false},     {"far dearer than any quantizer", 6, 4, 200.0, false},
    };
    for (const Content& content : contents) {
        SCOPED_TRACE(content.name);
        VideoRatePlan plans(1000000, 5000, 1, Model());
        double highest = 0;
        for (size_t s = 0; s < 12; ++s) {
            SegmentRatePlan plan = plans.Plan(s, kPicture * kPictures, kPictures,
                                              (kPictures - 1) * SegmentRateControl::Weight(content.change));
            ASSERT_TRUE(plans.CanPlan(s + 1) || s + 1 >= VideoRatePlan::kFeedbackDistance);
            double segmentHighest = 0;
            const SegmentRateResult result = RunSegment(plan, content, &segmentHighest);
            highest = std::max(highest, segmentHighest);
            EXPECT_LE(segmentHighest, plan.ceiling + 1e-6) << "segment " << s;
            EXPECT_LE(result.fullness, plan.fullness + plan.growth + 1e-6) << "segment " << s;
            // Where a quantizer can reach the target, the segment lands near it.
            if (content.reachable && s >= VideoRatePlan::kFeedbackDistance) {
                EXPECT_NEAR(result.bits / plan.target, 1.0, 0.2) << "segment " << s;
            }
            plans.Record(result);
        }
        EXPECT_LE(highest, 5.0 * 1000000) << "the buffer window overflowed";
    }
}

TEST(VideoRatePlan, ReadsOnlyTheSegmentAFixedDistanceBack) {
    const size_t d = VideoRatePlan::kFeedbackDistance;
    VideoRatePlan plans(1000000, 5000, 1, Model());
    std::vector<SegmentRatePlan> made;
    for (size_t s = 0; s < d; ++s) {
        EXPECT_TRUE(plans.CanPlan(s));
        made.push_back(plans.Plan(s, kPicture * kPictures, kPictures, 100));
        EXPECT_FALSE(made.back().model.known) << "segment " << s;
    }
    EXPECT_FALSE(plans.CanPlan(d)) << "no result known yet";
    // The first segment spent twice its target and left the buffer full.
    SegmentRateResult first;
    first.known = true;
    first.bits = 2 * made[0].target;
    first.fullness = 2500000;
    first.model = Model();
    first.model.known = true;
    first.model.quantizer = 17;
    plans.Record(first);
    EXPECT_TRUE(plans.CanPlan(d));
    EXPECT_FALSE(plans.CanPlan(d + 1));
    const SegmentRatePlan later = plans.Plan(d, kPicture * kPictures, kPictures, 100);
    EXPECT_EQ(later.model.quantizer, 17);
    EXPECT_GE(later.fullness, first.fullness);
    EXPECT_LT(later.target, made[d - 1].target) << "a segment after one that overspent spends less";
    EXPECT_GE(later.target, 0.5 * 1000000.0) << "but never starves";
}

TEST(SegmentRateControl, AKeyFrameFarOffItsShareIsCodedAgain) {
    VideoRatePlan plans(1000000, 5000, 1, Model());
    const SegmentRatePlan plan = plans.Plan(0, kPicture * kPictures, kPictures, 24 * 6);
    SegmentRateControl rate(plan);
    const int q = rate.Quantizer(true, 6);
    const double expected = rate.Expected(true, 6, q);
    EXPECT_EQ(rate.KeyRetry(6, q, expected), 0) << "as expected: kept";
    EXPECT_GT(rate.KeyRetry(6, q, 8 * expected), q) << "far dearer: coarser";
    const int finer = rate.KeyRetry(6, q, expected / 8);
    EXPECT_TRUE(finer == 0 || finer < q) << "far cheaper: finer, or kept at the finest";
}

}  // namespace
