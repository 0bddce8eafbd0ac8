#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_pictures.h"
#include "vc1_test_support.h"

namespace {

// Four scenes side by side, each quarter of every macroblock grid cell
// showing another one moving its own way: no single vector fits a
// macroblock, four do.
TestPicture Quadrants(int width, int height, int frame, int cell, double speed) {
    static const double kMoves[4][2] = {{2.25, -1.5}, {-3.5, 0.75}, {0.5, 2.75}, {-1.25, -2.25}};
    TestPicture scenes[4] = {
        NaturalPicture(width, height, speed * kMoves[0][0] * frame, speed * kMoves[0][1] * frame, 0),
        NaturalPicture(width, height, speed * kMoves[1][0] * frame, speed * kMoves[1][1] * frame, 1),
        NaturalPicture(width, height, speed * kMoves[2][0] * frame, speed * kMoves[2][1] * frame, 2),
        NaturalPicture(width, height, speed * kMoves[3][0] * frame, speed * kMoves[3][1] * frame, 3)};
    TestPicture out(width, height);
    for (int plane = 0; plane < 3; ++plane) {
        int c = plane == 0 ? cell : cell / 2;
        for (int y = 0; y < out.PlaneHeight(plane); ++y)
            for (int x = 0; x < out.Stride(plane); ++x) {
                int which = ((y / c) & 1) * 2 + ((x / c) & 1);
                out.Plane(plane)[y * out.Stride(plane) + x] = scenes[which].Plane(plane)[y * out.Stride(plane) + x];
            }
    }
    return out;
}

// Whether a P picture's MVMODE mixes one and four vectors: after PQINDEX,
// HALFQP (PQINDEX <= 8), PQUANTIZER and MVRANGE (with extended vectors).
bool MixesVectors(const std::vector<uint8_t>& picture, int quantizer, bool extendedVectors) {
    BitReader bits(picture);
    bits.Read(2 + 1 + 5 + (quantizer <= 8 ? 1 : 0) + 1);
    for (int range = 0; extendedVectors && range < 3 && bits.Read(1); ++range) {
    }
    if (quantizer <= 12) return bits.Read(1) == 0 && bits.Read(1) == 1;  // "01"
    return bits.Read(4) == 0;                                            // "0000"
}

struct FourVectorCase {
    const char* name;
    int width, height;
    int cell;      // samples of each scene's squares
    double speed;  // times the scenes' own moves
    int quantizer;
};

class Vc1FourVectorTest : public ::testing::TestWithParam<FourVectorCase> {};

// Macroblocks whose quarters move differently take four vectors, FFmpeg
// decodes them exactly as the encoder reconstructed them (the loop filter
// and the smaller transforms on), and the stream costs less than with one
// vector per macroblock.
TEST_P(Vc1FourVectorTest, QuartersMovingApartTakeFourVectorsAndDecodeExactly) {
    const FourVectorCase& c = GetParam();
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 5; ++i) pictures.push_back(Quadrants(c.width, c.height, i, c.cell, c.speed));
    auto settings = [&](bool four) {
        vc1::EncoderSettings s;
        s.width = c.width;
        s.height = c.height;
        s.bitRate = 2000000;
        s.fixedQuantizer = c.quantizer;
        s.fourVectors = four;
        return s;
    };
    EncodedStream stream = EncodeAll(settings(true), pictures, 333333);
    DecodeResult decoded = DecodeAll(stream, c.width, c.height);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    EncodedStream single = EncodeAll(settings(false), pictures, 333333);
    size_t fourBytes = 0, oneBytes = 0;
    int mixed = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]);
        ASSERT_EQ(stream.pictures[i].keyFrame, i == 0);
        if (i > 0) mixed += MixesVectors(stream.pictures[i].bytes, c.quantizer, c.width > 64 || c.height > 32);
        EXPECT_FALSE(i > 0 && MixesVectors(single.pictures[i].bytes, c.quantizer, c.width > 64 || c.height > 32));
        fourBytes += stream.pictures[i].bytes.size();
        oneBytes += single.pictures[i].bytes.size();
    }
    EXPECT_EQ(mixed, int(pictures.size()) - 1) << "every P picture has four-vector macroblocks";
    EXPECT_LT(fourBytes, oneBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Quarters, Vc1FourVectorTest,
    ::testing::Values(FourVectorCase{"fine", 96, 64, 8, 1, 4}, FourVectorCase{"mid", 160, 96, 8, 1, 9},
                      FourVectorCase{"coarse", 176, 144, 8, 1, 16}, FourVectorCase{"odd_size", 117, 75, 8, 1, 6},
                      FourVectorCase{"macroblock_squares", 128, 96, 16, 1, 6},
                      // Neighbours far apart: hybrid prediction, escapes.
                      FourVectorCase{"far_apart", 160, 128, 8, 2, 6}),
    [](const ::testing::TestParamInfo<FourVectorCase>& param) { return std::string(param.param.name); });

// Camera footage from fine quantizers to coarse: whatever mix of one- and
// four-vector macroblocks, skipped or coded, the encoder picks there decodes
// exactly as it reconstructed it.
TEST(Vc1FourVectorCameraTest, CameraFootageDecodesExactly) {
    std::vector<TestPicture> pictures = CameraPictures(40);
    if (pictures.size() < 40) GTEST_SKIP() << "the shared test data is absent";
    const int w = pictures[0].width, h = pictures[0].height;
    for (int q : {4, 12, 24}) {
        SCOPED_TRACE("quantizer " + std::to_string(q));
        vc1::EncoderSettings s;
        s.width = w;
        s.height = h;
        s.bitRate = 1000000;
        s.fixedQuantizer = q;
        s.fourVectors = true;
        EncodedStream stream = EncodeAll(s, pictures, 400000);
        DecodeResult decoded = DecodeAll(stream, w, h);
        EXPECT_FALSE(decoded.failed);
        EXPECT_EQ(decoded.log, "");
        ASSERT_EQ(decoded.pictures.size(), pictures.size());
        int mixed = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
            if (!stream.pictures[i].keyFrame) mixed += MixesVectors(stream.pictures[i].bytes, q, true);
        }
        EXPECT_GT(mixed, 0);
    }
}

}  // namespace
