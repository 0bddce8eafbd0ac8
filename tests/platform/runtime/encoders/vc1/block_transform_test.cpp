#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "picture_coder.h"
#include "sequence_header.h"
#include "transform.h"
#include "vc1_test_support.h"

namespace {

using vc1::BlockTransform;

const BlockTransform kSmaller[3] = {BlockTransform::k8x4, BlockTransform::k4x8, BlockTransform::k4x4};

// The forward transform's coefficients, rounded, come back through the
// decoder's inverse as the samples they were made of, within rounding.
TEST(BlockTransformTest, InverseUndoesTheForwardTransform) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-255, 255);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t residual[64];
        for (int16_t& r : residual) r = int16_t(sample(random));
        float all[3][64];
        vc1::ForwardSmallerTransforms(residual, all[0], all[1], all[2]);
        for (int t = 0; t < 3; ++t) {
            BlockTransform transform = kSmaller[t];
            SCOPED_TRACE(int(transform));
            int count = vc1::SubblockCount(transform);
            const float* coefficients = all[t];
            int32_t rounded[64];
            for (int k = 0; k < 64; ++k) rounded[k] = int32_t(std::lround(coefficients[k]));
            int16_t back[64];
            vc1::InverseSubblockTransform(transform, uint8_t((1 << count) - 1), rounded, back);
            for (int k = 0; k < 64; ++k) ASSERT_LE(std::abs(back[k] - residual[k]), 1) << "sample " << k;
            // A sub-block left out gives nothing, the others what they gave.
            int16_t firstOnly[64];
            vc1::InverseSubblockTransform(transform, uint8_t(1 << (count - 1)), rounded, firstOnly);
            int w = vc1::SubblockWidth(transform), h = vc1::SubblockHeight(transform);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    bool inFirst = x < w && y < h;
                    ASSERT_EQ(firstOnly[y * 8 + x], inFirst ? back[y * 8 + x] : 0) << "sample " << y * 8 + x;
                }
        }
    }
}

// The 8x8 forward transform is the plain double sum over the basis, which
// stays exact in floats for residuals, times its scale: on random residuals,
// the extremes and flat blocks.
TEST(BlockTransformTest, ForwardIsThePlainSumsOverTheBasis) {
    // The basis rows as the standard lists them: 12s; 16 15 9 4 and its mirror; ...
    const int first[4] = {16, 15, 9, 4}, second[4] = {16, 6, -6, -16}, third[4] = {15, -4, -16, -9},
              fifth[4] = {9, -16, 4, 15}, sixth[4] = {6, -16, 16, -6}, seventh[4] = {4, -9, 15, -16};
    int basis[8][8];
    for (int i = 0; i < 8; ++i) {
        int m = i < 4 ? i : 7 - i, sign = i < 4 ? 1 : -1;
        basis[0][i] = 12;
        basis[1][i] = sign * first[m];
        basis[2][i] = second[m];
        basis[3][i] = sign * third[m];
        basis[4][i] = (i == 0 || i == 3 || i == 4 || i == 7) ? 12 : -12;
        basis[5][i] = sign * fifth[m];
        basis[6][i] = sixth[m];
        basis[7][i] = sign * seventh[m];
    }
    float norm[8];
    for (int k = 0; k < 8; ++k) {
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += basis[k][i] * basis[k][i];
        norm[k] = float(sum);
    }
    std::mt19937 random(13);
    std::uniform_int_distribution<int> sample(-255, 255);
    for (int trial = 0; trial < 203; ++trial) {
        int16_t samples[64];
        for (int k = 0; k < 64; ++k)
            samples[k] = int16_t(trial == 0   ? 255
                                 : trial == 1 ? -255
                                 : trial == 2 ? (k & 1 ? 255 : -255)
                                              : sample(random));
        float coefficients[64];
        vc1::ForwardTransform(samples, coefficients);
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                int64_t sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) sum += int64_t(basis[v][y]) * basis[u][x] * samples[y * 8 + x];
                float expected = float(sum) * (1024.0f / (norm[v] * norm[u]));
                ASSERT_EQ(coefficients[v * 8 + u], expected) << "trial " << trial << " v " << v << " u " << u;
            }
        }
    }
}

// The 8x8 inverse against the plain sums of the decoder's definition (the
// sub-block inverse of one 8x8 sub-block): a DC alone, over the range
// dequantized DCs take, then with one more coefficient beside it, and
// random dense blocks.
TEST(BlockTransformTest, InverseIsTheDecodersForDcAloneAndDenseBlocks) {
    auto expectSame = [](const int32_t coefficients[64], const char* what) {
        int16_t fast[64], plain[64];
        vc1::InverseTransform(coefficients, fast);
        vc1::InverseSubblockTransform(BlockTransform::k8x8, 1, coefficients, plain);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(fast[k], plain[k]) << what << ", DC " << coefficients[0] << ", sample " << k;
    };
    const int32_t dcs[] = {0, 1, -1, 5, -6, 11, -12, 100, -100, 683, -683, 2047, -2048, 4095, -4096};
    for (int32_t dc : dcs) {
        int32_t coefficients[64] = {};
        coefficients[0] = dc;
        expectSame(coefficients, "DC alone");
        for (int k : {1, 8, 9, 63}) {
            coefficients[k] = k == 63 ? -3 : 2;
            expectSame(coefficients, "DC and one more");
            coefficients[k] = 0;
        }
    }
    std::mt19937 random(11);
    std::uniform_int_distribution<int> level(-300, 300);
    for (int trial = 0; trial < 100; ++trial) {
        int32_t coefficients[64];
        for (int32_t& c : coefficients) c = level(random);
        expectSame(coefficients, "dense");
    }
}

// Where a picture changed from its reference: a part of some 8x8 blocks, of
// the shape one of the smaller transforms covers.
// kRowsEverywhere: every luma block's lower half, and in every other block
// its upper half by another amount, so that whole macroblocks (chroma
// unchanged) share the 8x4 transform with one or both halves coded.
enum class Change { kRows, kColumns, kQuarter, kMixed, kRowsEverywhere };

TestPicture Changed(const TestPicture& reference, Change change) {
    TestPicture out = reference;
    for (int plane = 0; plane < (change == Change::kRowsEverywhere ? 1 : 3); ++plane) {
        int w = reference.Stride(plane), h = reference.PlaneHeight(plane);
        for (int by = 0; by < h / 8; ++by) {
            for (int bx = 0; bx < w / 8; ++bx) {
                bool everywhere = change == Change::kRowsEverywhere;
                if ((bx + by) % 2 && !everywhere) continue;
                Change shape = change == Change::kMixed ? Change((bx / 2 + by) % 3) : change;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        bool inside = shape == Change::kColumns   ? x < 4
                                      : shape == Change::kQuarter ? (x >= 4 && y < 4)
                                                                  : y >= 4;
                        int step = inside ? 56 : everywhere && (bx + by) % 4 == 1 ? 40 : 0;
                        uint8_t& s = out.Plane(plane)[size_t(8 * by + y) * size_t(w) + size_t(8 * bx + x)];
                        s = uint8_t(s < 128 ? s + step : s - step);
                    }
            }
        }
    }
    return out;
}

struct CodedPair {
    EncodedStream stream;
    vc1::PictureOutcome inter;                  // of the second picture
    std::vector<vc1::PictureOutcome> outcomes;  // of every picture
};

// An I picture, then P pictures of the others, through the picture coder
// with or without the smaller transforms.
CodedPair CodePair(const std::vector<TestPicture>& pictures, int quantizer, bool variableTransform) {
    int w = pictures[0].width, h = pictures[0].height;
    vc1::PictureCoder coder(w / 16, h / 16, vc1::SequenceFlags{true, true, variableTransform});
    vc1::SequenceHeader header;
    header.loopFilter = true;
    header.variableTransform = variableTransform;
    CodedPair out;
    out.stream.header = header.Pack();
    for (size_t i = 0; i < pictures.size(); ++i) {
        vc1::SourcePicture source = pictures[i].Source();
        coder.LoadSource(source.planes, source.strides, w, h);
        vc1::PictureSettings settings;
        settings.intra = i == 0;
        settings.pquant = quantizer;
        settings.uniform = quantizer <= 8;
        settings.frameCounter = int(i & 3);
        settings.rnd = i % 2 == 0 ? 1 : 0;  // 1 on I pictures, then flipped by each P picture
        vc1::PictureOutcome outcome;
        coder.Code(settings, &outcome);
        coder.Commit();
        vc1::EncodedPicture picture;
        picture.bytes = outcome.bytes;
        picture.keyFrame = i == 0;
        out.stream.pictures.push_back(picture);
        out.stream.times.push_back(int64_t(i) * 333333);
        std::vector<uint8_t> reconstruction;
        const vc1::PaddedPicture& r = coder.Reference();
        for (const vc1::PaddedPlane* plane : {&r.luma, &r.cb, &r.cr})
            for (int y = 0; y < plane->Height(); ++y)
                reconstruction.insert(reconstruction.end(), plane->Row(y), plane->Row(y) + plane->Width());
        out.stream.reconstructions.push_back(reconstruction);
        if (i == 1) out.inter = outcome;
        out.outcomes.push_back(outcome);
    }
    return out;
}

struct ChangeCase {
    const char* name;
    Change change;
    int expected;  // the transform the changed blocks take; -1: all three
};

class BlockTransformChoiceTest : public ::testing::TestWithParam<ChangeCase> {};

// Blocks of which only a half or a quarter changed take the transform of
// that shape, code for fewer bits than with 8x8 alone at a better picture, and FFmpeg decodes exactly the encoder's
// reconstruction: the sub-block syntax, the inverse transforms and the loop filter's inner edges are the decoder's own.
// At quantizers of all three syntax tables, uniform and not.
TEST_P(BlockTransformChoiceTest, ChangedPartsTakeTheirTransformAndDecodeExactly) {
    const ChangeCase& c = GetParam();
    const int w = 96, h = 64;
    TestPicture first = NaturalPicture(w, h, 0, 0, 1);
    std::vector<TestPicture> pictures = {first, Changed(first, c.change)};
    for (int q : {3, 7, 11, 18, 28}) {
        SCOPED_TRACE("quantizer " + std::to_string(q));
        CodedPair variable = CodePair(pictures, q, true);
        CodedPair fixed = CodePair(pictures, q, false);
        for (int t = 1; t <= 3; ++t) {
            if (c.expected < 0 || c.expected == t) {
                EXPECT_GT(variable.inter.blocksByTransform[t], 0) << "transform " << t;
            }
            EXPECT_EQ(fixed.inter.blocksByTransform[t], 0);
        }
        // At the coarsest quantizers the 8x8 levels mostly vanish: the
        // smaller transforms spend a little more there, for a better picture.
        if (q <= 11) {
            EXPECT_LT(variable.inter.bytes.size(), fixed.inter.bytes.size());
        } else {
            EXPECT_LT(variable.inter.bytes.size(), fixed.inter.bytes.size() * 5 / 4);
        }
        DecodeResult decoded = DecodeAll(variable.stream, w, h);
        EXPECT_FALSE(decoded.failed);
        EXPECT_EQ(decoded.log, "");
        ASSERT_EQ(decoded.pictures.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(decoded.pictures[i].bytes == variable.stream.reconstructions[i]) << "picture " << i;
        DecodeResult decodedFixed = DecodeAll(fixed.stream, w, h);
        ASSERT_EQ(decodedFixed.pictures.size(), 2u);
        EXPECT_GT(Psnr(pictures[1], decoded.pictures[1]), Psnr(pictures[1], decodedFixed.pictures[1]));
    }
}

// After a picture in which the smaller transforms saved less than the
// macroblocks would pay to signal them (here: nothing changed), the next
// picture is coded 8x8 throughout and says so once; the one after it takes
// them again, as that picture found they pay. FFmpeg follows every switch.
TEST(BlockTransformChoiceTest, APictureWhereTheyDidNotPayLeavesThemOutOfTheNext) {
    const int w = 96, h = 64;
    TestPicture first = NaturalPicture(w, h, 0, 0, 1);
    TestPicture changed = Changed(first, Change::kRows);
    std::vector<TestPicture> pictures = {first, changed, changed, first, changed};
    CodedPair coded = CodePair(pictures, 7, true);
    auto smaller = [&](size_t i) {
        const int* counts = coded.outcomes[i].blocksByTransform;
        return counts[1] + counts[2] + counts[3];
    };
    EXPECT_GT(smaller(1), 0);
    EXPECT_EQ(smaller(2), 0);
    EXPECT_EQ(smaller(3), 0) << "the picture after the still one";
    EXPECT_GT(coded.outcomes[3].blocksByTransform[0], 0) << "it has coded blocks";
    EXPECT_GT(smaller(4), 0);
    DecodeResult decoded = DecodeAll(coded.stream, w, h);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_TRUE(decoded.pictures[i].bytes == coded.stream.reconstructions[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Changes, BlockTransformChoiceTest,
                         ::testing::Values(ChangeCase{"bottom_rows", Change::kRows, 1},
                                           ChangeCase{"left_columns", Change::kColumns, 2},
                                           ChangeCase{"top_right_quarter", Change::kQuarter, 3},
                                           ChangeCase{"mixed_in_one_macroblock", Change::kMixed, -1},
                                           ChangeCase{"rows_in_whole_macroblocks", Change::kRowsEverywhere, 1}),
                         [](const ::testing::TestParamInfo<ChangeCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
