#include "rate_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const int64_t kPicture = 400000;  // 25 pictures a second, in 100-ns units
const int64_t kSecond = 10000000;

// Content whose pictures cost a fixed bits x quantizer each: I pictures
// (the segment's first and every cut) six times a P picture.
struct ModelContent {
    double intra = 1.2e6;
    double inter = 2e5;
    size_t Bits(bool isIntra, int q) const { return size_t((isIntra ? intra : inter) / q); }
};

// Codes `count` pictures, the first an I picture, cuts at `cuts`; returns
// the bits spent.
double CodeStretch(vc1::RateControl& rate, const ModelContent& content, int count, const std::vector<int>& cuts) {
    double spent = 0;
    for (int i = 0; i < count; ++i) {
        bool intra = i == 0;
        for (int cut : cuts) intra = intra || cut == i;
        int q = rate.Choose(intra, kPicture);
        size_t bits = content.Bits(intra, q);
        rate.Update(intra, q, bits, kPicture, 0.0);
        spent += double(bits);
    }
    return spent;
}

// A segment as the writer codes it: a fresh encoder primed on the last
// pictures before it, then one second from a key frame on, cut to new
// scenes anywhere in it. The second holds its rate whatever came before.
TEST(RateControl, SegmentWithCutsHoldsItsRate) {
    struct Case {
        const char* name;
        std::vector<int> cuts;
        int warmUp;
    };
    const std::vector<Case> cases = {
        {"no cut", {}, 10},
        {"a cut midway", {12}, 10},
        {"cuts near the end", {16, 18}, 10},
        {"a cut on every fifth picture", {5, 10, 15, 20}, 10},
        {"no warm-up, cuts near the end", {20, 22}, 0},
    };
    const ModelContent content;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vc1::RateControl rate;
        rate.Open(1000000, 5000, 768 * 576, 2);
        rate.SetKeyFrameShare(double(kPicture) / double(kSecond));
        rate.SetKeyFrameSpacing(kSecond);
        if (c.warmUp > 0) CodeStretch(rate, content, c.warmUp, {});
        rate.StartSchedule();
        double spent = CodeStretch(rate, content, 25, c.cuts);
        EXPECT_NEAR(spent / 1e6, 1.0, 0.05) << spent << " bits";
    }
}

}  // namespace
