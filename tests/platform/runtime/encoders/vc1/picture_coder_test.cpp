#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_coder.h"
#include "rd_quantizer.h"
#include "vc1_test_support.h"

namespace {

double PictureSse(const vc1::PaddedPicture& reconstruction, const TestPicture& source) {
    double sum = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const vc1::PaddedPlane& p = plane == 0   ? reconstruction.luma
                                    : plane == 1 ? reconstruction.cb
                                                 : reconstruction.cr;
        for (int y = 0; y < source.PlaneHeight(plane); ++y)
            for (int x = 0; x < source.Stride(plane); ++x) {
                double d = double(p.Row(y)[x]) - double(source.Plane(plane)[y * source.Stride(plane) + x]);
                sum += d * d;
            }
    }
    return sum;
}

struct CodedPicture {
    double cost = 0;  // squared error + lambda * bits
    int intraMacroblocks = 0;
};

// Codes `first` as I, then `second` as P at quantizer q, and prices the P picture.
CodedPicture CodeSecond(const TestPicture& first, const TestPicture& second, int q, bool rdModeDecision) {
    const int w = first.width, h = first.height;
    vc1::PictureCoder coder((w + 15) / 16, (h + 15) / 16, vc1::SequenceFlags{});
    CodedPicture result;
    for (int i = 0; i < 2; ++i) {
        const TestPicture& picture = i == 0 ? first : second;
        const uint8_t* planes[3] = {picture.Plane(0), picture.Plane(1), picture.Plane(2)};
        const int strides[3] = {picture.Stride(0), picture.Stride(1), picture.Stride(2)};
        coder.LoadSource(planes, strides, w, h);
        vc1::PictureSettings settings;
        settings.intra = i == 0;
        settings.pquant = q;
        settings.uniform = q <= 8;
        settings.frameCounter = i;
        settings.rdModeDecision = rdModeDecision;
        vc1::PictureOutcome outcome;
        coder.Code(settings, &outcome);
        coder.Commit();
        if (i == 1) {
            result.cost = PictureSse(coder.Reference(), picture) +
                          double(vc1::RdLambda(q)) * double(outcome.bytes.size() * 8);
            result.intraMacroblocks = outcome.intraMacroblocks;
        }
    }
    return result;
}

// A scene where part of the picture is new: an object from another scene
// covers a corner, so that some macroblocks are close calls between intra
// and inter.
TestPicture WithNewCorner(const TestPicture& picture, int scene) {
    TestPicture out = picture;
    TestPicture other = NaturalPicture(picture.width, picture.height, 17.5, 9.25, scene);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < out.PlaneHeight(plane) / 2; ++y)
            for (int x = 0; x < out.Stride(plane) / 3; ++x)
                out.Plane(plane)[y * out.Stride(plane) + x] = other.Plane(plane)[y * other.Stride(plane) + x];
    return out;
}

struct DecisionCase {
    const char* name;
    int scene;      // of the new corner
    double dx, dy;  // motion of the rest, in samples
    int q;
};

class PictureCoderModeDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// Where intra and inter are both tried and priced, the P picture costs less
// in squared error plus lambda times bits than with the guess alone.
TEST_P(PictureCoderModeDecisionTest, TryingBothCostsLessThanGuessing) {
    const DecisionCase& c = GetParam();
    TestPicture first = NaturalPicture(320, 240, 0, 0);
    TestPicture second = WithNewCorner(NaturalPicture(320, 240, c.dx, c.dy), c.scene);
    CodedPicture tried = CodeSecond(first, second, c.q, true);
    CodedPicture guessed = CodeSecond(first, second, c.q, false);
    EXPECT_LT(tried.cost, 0.995 * guessed.cost)
        << "intra macroblocks " << tried.intraMacroblocks << " against " << guessed.intraMacroblocks;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureCoderModeDecisionTest,
    ::testing::Values(DecisionCase{"fine", 1, 3.25, -1.5, 4}, DecisionCase{"mid", 1, 3.25, -1.5, 8},
                      DecisionCase{"coarse", 1, 3.25, -1.5, 16}, DecisionCase{"other_scene_fast", 2, -7.75, 4.25, 10}),
    [](const ::testing::TestParamInfo<DecisionCase>& param) { return std::string(param.param.name); });

}  // namespace
