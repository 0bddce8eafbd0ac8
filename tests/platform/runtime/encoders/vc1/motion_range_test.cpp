#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vc1_test_support.h"

namespace {

const int kQuantizer = 10;  // no half step: PQUANTIZER comes right after PQINDEX

// The MVRANGE a picture at kQuantizer announces: "0", "10", "110", "111".
int MotionRangeOf(const std::vector<uint8_t>& picture, bool intra) {
    BitReader bits(picture);
    bits.Read(2 + 1 + (intra ? 7 : 0) + 5 + 1);  // FRMCNT, PTYPE, buffer fullness, PQINDEX, PQUANTIZER
    int range = 0;
    while (range < 3 && bits.Read(1)) ++range;
    return range;
}

struct ShiftCase {
    const char* name;
    int width, height;
    double dx, dy;  // samples per picture
    int widest;     // the widest range allowed
    int range;      // what the P pictures must announce
};

class Vc1MotionRangeTest : public ::testing::TestWithParam<ShiftCase> {};

vc1::EncoderSettings SettingsFor(const ShiftCase& c, bool extended) {
    vc1::EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.bitRate = 2000000;
    s.fixedQuantizer = kQuantizer;
    s.extendedMotion = extended;
    s.widestMotionRange = c.widest;
    return s;
}

// A scene moving by far more than the default range allows: every P picture
// takes the smallest range that holds the motion (or the widest allowed),
// FFmpeg decodes it exactly as the encoder reconstructed it, and it costs
// fewer bits than within the default range.
TEST_P(Vc1MotionRangeTest, LargeMotionTakesItsRangeAndDecodesExactly) {
    const ShiftCase& c = GetParam();
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(NaturalPicture(c.width, c.height, 7.0 + c.dx * i, 5.0 + c.dy * i));
    EncodedStream stream = EncodeAll(SettingsFor(c, true), pictures, 333333);
    ASSERT_EQ(stream.header.size(), 4u);
    EXPECT_TRUE(stream.header[2] & 0x40) << "the sequence announces extended vectors";
    DecodeResult decoded = DecodeAll(stream, c.width, c.height);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    size_t extendedBytes = 0, defaultBytes = 0;
    EncodedStream narrow = EncodeAll(SettingsFor(c, false), pictures, 333333);
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]);
        ASSERT_EQ(stream.pictures[i].keyFrame, i == 0);
        EXPECT_EQ(MotionRangeOf(stream.pictures[i].bytes, i == 0), i == 0 ? 0 : c.range);
        if (i == 0) continue;
        extendedBytes += stream.pictures[i].bytes.size();
        defaultBytes += narrow.pictures[i].bytes.size();
    }
    EXPECT_LT(double(extendedBytes), 0.8 * double(defaultBytes));
}

INSTANTIATE_TEST_SUITE_P(Shifts, Vc1MotionRangeTest,
                         ::testing::Values(ShiftCase{"right_100", 640, 176, 100.25, 0.5, 3, 1},
                                           ShiftCase{"down_48", 320, 176, -3.5, 48.75, 3, 1},
                                           ShiftCase{"left_150", 480, 160, -150.5, 2.25, 3, 2},
                                           ShiftCase{"up_100", 256, 480, 4.75, -100.25, 3, 2},
                                           ShiftCase{"right_300", 720, 160, 300.0, 1.0, 3, 2},
                                           ShiftCase{"down_150", 192, 480, 2.0, 150.75, 3, 3},
                                           // Motion that the widest allowed range just holds:
                                           // vectors at both of its edges, differentials that wrap.
                                           ShiftCase{"edges_of_the_default", 320, 176, 63.75, -32.0, 0, 0},
                                           ShiftCase{"edges_of_range_1", 480, 320, -128.0, 63.75, 1, 1},
                                           ShiftCase{"edges_of_range_2", 400, 560, -200.5, 127.75, 2, 2}),
                         [](const ::testing::TestParamInfo<ShiftCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(Vc1MotionRangeSettingTest, TheWidestRangeIsOneOfTheFour) {
    for (int widest : {-1, 0, 1, 2, 3, 4}) {
        vc1::EncoderSettings s;
        s.width = 320;
        s.height = 240;
        s.bitRate = 500000;
        s.widestMotionRange = widest;
        std::string problem;
        bool opens = vc1::Encoder::Open(s, &problem) != nullptr;
        EXPECT_EQ(opens, widest >= 0 && widest <= 3) << widest;
        EXPECT_EQ(problem.empty(), opens) << widest << ": " << problem;
    }
}

}  // namespace
