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

// A segment whose key frame came out below its P pictures at their
// quantizer: the key frames of the segments planned from it are finer than
// their P pictures by as much; one that looked like them, not.
TEST(SegmentRateControl, AKeyFrameTakesTheQuantizerTheQualityBeforeItNeeds) {
    struct Case {
        const char* name;
        double keyPsnr, interPsnr;  // the measured segment's, both at quantizer 12
        int most, least;            // what the next key frame's quantizer lies within
    };
    const Case cases[] = {
        // 1.5 dB: the step size at 0.84, with 1 dB allowed: 12 * 0.84 * 1.12.
        {"1.5 dB below", 38.5, 40, 11, 11},
        // Never more than three steps finer than the P pictures.
        {"6 dB below", 34, 40, 9, 9},
        // What the budget gives, one step coarser at the most.
        {"as good", 40, 40, 13, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoRatePlan plans(1000000, 5000, 1, Model());
        const SegmentRatePlan first = plans.Plan(0, kPicture * kPictures, kPictures, 24 * 6);
        SegmentRateControl measured(first);
        measured.Update(true, 12, 100000, 6, kPicture, false);
        measured.RecordQuality(c.keyPsnr);
        for (int i = 1; i < kPictures; ++i) {
            measured.Update(false, 12, 20000, 4, kPicture, false);
            measured.RecordQuality(c.interPsnr);
        }
        plans.Record(measured.Result());
        for (size_t s = 1; s < VideoRatePlan::kFeedbackDistance; ++s) {
            plans.Plan(s, kPicture * kPictures, kPictures, 24 * 6);
            plans.Record(SegmentRateResult());
        }
        // A target that, by the budget alone, codes the key frame coarser
        // than the P pictures.
        SegmentRatePlan later = plans.Plan(VideoRatePlan::kFeedbackDistance, kPicture * kPictures, kPictures, 24 * 6);
        ASSERT_EQ(later.model.quantizer, 12);
        later.target = 0.2 * first.target;
        const int q = SegmentRateControl(later).Quantizer(true, 6);
        EXPECT_LE(q, c.most);
        EXPECT_GE(q, c.least);
    }
}

// A P picture too dear for its share keeps the part of its difference from
// the picture before that the share pays for beyond the overhead, and what
// it cost teaches the next guess.
TEST(SegmentRateControl, APictureTooDearKeepsThePartOfItsChangeItsSharePaysFor) {
    VideoRatePlan plans(1000000, 5000, 1, Model());
    const SegmentRatePlan plan = plans.Plan(0, kPicture * kPictures, kPictures, 24 * 80);
    SegmentRateControl rate(plan);
    rate.Update(true, 31, 20000, 60, kPicture, false);
    const double overhead = rate.Expected(false, 0, SegmentRateControl::kMaxQuantizer);
    EXPECT_EQ(rate.ChangeThatFits(overhead, 10), 0.0) << "only the overhead: nothing of the change";
    EXPECT_EQ(rate.ChangeThatFits(0.5 * overhead, 10), 0.0);
    const double half = rate.ChangeThatFits(overhead + 1000, 20);
    EXPECT_GT(half, 0.0);
    EXPECT_NEAR(rate.ChangeThatFits(overhead + 1000, 10), std::min(1.0, 2 * half), 1e-9)
        << "half the difference: twice the part of it";
    // It cost four times what the guess said: a quarter of the part next.
    const double kept = half * 20;
    rate.UpdateReduced(overhead + 4000, 80, kept, kPicture);
    EXPECT_NEAR(rate.ChangeThatFits(overhead + 1000, 20), half / 4, 0.3 * half / 4);
    // A segment that spent all its target: a picture's share is still half
    // of what the stream's rate gives it, while the buffer has room.
    EXPECT_GT(rate.Share(kPicture), 0.5 * 1000000 * kPicture / 1e7);
    rate.Update(false, 31, plan.target + 50000 - 24000 - overhead, 80, kPicture, false);
    ASSERT_GT(rate.BufferRoom(kPicture), 0.5 * 1000000 * kPicture / 1e7);
    EXPECT_DOUBLE_EQ(rate.Share(kPicture), 0.5 * 1000000 * kPicture / 1e7);
}

TEST(SegmentRateControl, APictureRepeatedForTheBufferTeachesWhatItsCodingTook) {
    VideoRatePlan plans(1000000, 5000, 1, Model());
    const SegmentRatePlan plan = plans.Plan(0, kPicture * kPictures, kPictures, 24 * 80);
    SegmentRateControl told(plan), untold(plan);
    for (SegmentRateControl* rate : {&told, &untold}) rate->Update(true, 31, 20000, 60, kPicture, false);
    const double before = told.Expected(false, 10, SegmentRateControl::kMaxQuantizer);
    const double took = 8 * before;
    told.Update(false, SegmentRateControl::kMaxQuantizer, 16, 10, kPicture, true, took);
    untold.Update(false, SegmentRateControl::kMaxQuantizer, 16, 10, kPicture, true);
    EXPECT_DOUBLE_EQ(untold.Expected(false, 10, SegmentRateControl::kMaxQuantizer), before)
        << "a repeated picture alone says nothing of the content";
    const double after = told.Expected(false, 10, SegmentRateControl::kMaxQuantizer);
    EXPECT_GT(after, 2 * before) << "what the refused coding took moves the model towards it";
    EXPECT_LE(after, took);
    // The buffer counts only what was sent.
    EXPECT_DOUBLE_EQ(told.BufferRoom(kPicture), untold.BufferRoom(kPicture));
}

}  // namespace
