// The encoder driven by a rate control of its own caller: each picture at
// the quantizer given, within the bits given. What it makes of a picture
// that does not fit (coarser, with less detail, or the picture before
// again) and of noise must decode with FFmpeg exactly as the encoder
// reconstructed it.
#include <gtest/gtest.h>

#include <vector>

#include "vc1_test_support.h"

namespace {

const int kWidth = 176;
const int kHeight = 144;

vc1::EncoderSettings Settings() {
    vc1::EncoderSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.bitRate = 1000000;
    s.frameRateNumerator = 25;
    return s;
}

// The same picture with its 4x4 blocks replaced by their means.
TestPicture Blocky(const TestPicture& in) {
    TestPicture out = in;
    for (int p = 0; p < 3; ++p) {
        const int w = in.Stride(p), h = in.PlaneHeight(p);
        for (int by = 0; by < h; by += 4)
            for (int bx = 0; bx < w; bx += 4) {
                int sum = 0, count = 0;
                for (int y = by; y < by + 4 && y < h; ++y)
                    for (int x = bx; x < bx + 4 && x < w; ++x, ++count) sum += in.Plane(p)[y * w + x];
                for (int y = by; y < by + 4 && y < h; ++y)
                    for (int x = bx; x < bx + 4 && x < w; ++x) out.Plane(p)[y * w + x] = uint8_t(sum / count);
            }
    }
    return out;
}

struct Step {
    const TestPicture* picture;
    int quantizer;
    vc1::Encoder::Limits limits;
    std::vector<TestPicture> coarser;
};

// Encodes the steps, the first as a key frame; the stream and what each became.
EncodedStream EncodeSteps(const std::vector<Step>& steps) {
    std::unique_ptr<vc1::Encoder> encoder = OpenEncoder(Settings());
    EncodedStream stream;
    stream.header = encoder->SequenceHeader();
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<vc1::SourcePicture> coarser;
        for (const TestPicture& c : steps[i].coarser) coarser.push_back(c.Source());
        vc1::EncodedPicture out;
        encoder->EncodeAt(steps[i].picture->Source(), i == 0, steps[i].quantizer, steps[i].limits, &out, coarser);
        stream.pictures.push_back(std::move(out));
        stream.reconstructions.push_back(encoder->Reconstruction());
        stream.times.push_back(int64_t(i) * 400000);
    }
    return stream;
}

vc1::Encoder::Limits Unlimited() {
    vc1::Encoder::Limits limits;
    limits.bits = limits.mostBits = limits.coarserBits = 1e12;
    return limits;
}

// FFmpeg shows what the encoder reconstructed, picture for picture.
void ExpectDecodesAsReconstructed(const EncodedStream& stream) {
    DecodeResult decoded = DecodeAll(stream, kWidth, kHeight);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), stream.pictures.size());
    for (size_t i = 0; i < stream.pictures.size(); ++i) {
        EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
        EXPECT_EQ(decoded.keyFrames[i], stream.pictures[i].keyFrame) << "picture " << i;
    }
}

TEST(Vc1EncodeAtTest, APictureThatFitsNowhereShowsThePictureBeforeAgain) {
    const TestPicture scene = NaturalPicture(kWidth, kHeight, 0, 0);
    const TestPicture noise = NoisePicture(kWidth, kHeight, 5);
    vc1::Encoder::Limits tight;
    tight.bits = tight.mostBits = tight.coarserBits = 64;
    EncodedStream stream = EncodeSteps({{&scene, 6, Unlimited(), {}}, {&noise, 6, tight, {Blocky(noise)}}});
    ASSERT_EQ(stream.pictures.size(), 2u);
    EXPECT_TRUE(stream.pictures[1].repeated);
    EXPECT_FALSE(stream.pictures[1].keyFrame);
    EXPECT_LE(stream.pictures[1].bytes.size() * 8, 64u + 8 * kHeight / 16 + 64) << "an all-skipped P picture is tiny";
    EXPECT_TRUE(stream.reconstructions[1] == stream.reconstructions[0]);
    ExpectDecodesAsReconstructed(stream);
}

TEST(Vc1EncodeAtTest, CoarserQuantizersThenLessDetailBeforeRepeating) {
    const TestPicture scene = NaturalPicture(kWidth, kHeight, 0, 0);
    const TestPicture moved = NaturalPicture(kWidth, kHeight, 7.5, -3.25, 1);
    // What the moved picture takes at quantizer 4 and at 31, with all its detail.
    const EncodedStream fine = EncodeSteps({{&scene, 6, Unlimited(), {}}, {&moved, 4, Unlimited(), {}}});
    const EncodedStream coarse = EncodeSteps({{&scene, 6, Unlimited(), {}}, {&moved, 31, Unlimited(), {}}});
    const double fineBits = double(fine.pictures[1].bytes.size() * 8);
    const double coarseBits = double(coarse.pictures[1].bytes.size() * 8);
    ASSERT_GT(fineBits, 2 * coarseBits);
    struct Case {
        const char* name;
        vc1::Encoder::Limits limits;
        int quantizerAtLeast;
        bool repeated;
    };
    const double between = (fineBits + coarseBits) / 2;
    const std::vector<Case> cases = {
        {"fits at once", {fineBits, fineBits, fineBits}, 4, false},
        {"coarser", {between, between, between}, 5, false},
        {"less detail", {coarseBits / 2, coarseBits / 2, 1e9}, 31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodedStream stream = EncodeSteps({{&scene, 6, Unlimited(), {}}, {&moved, 4, c.limits, {Blocky(moved)}}});
        EXPECT_EQ(stream.pictures[1].repeated, c.repeated);
        EXPECT_GE(stream.pictures[1].quantizer, c.quantizerAtLeast);
        EXPECT_LE(double(stream.pictures[1].bytes.size() * 8), std::max(c.limits.bits, c.limits.coarserBits));
        EXPECT_FALSE(stream.reconstructions[1] == stream.reconstructions[0]) << "the picture was not coded";
        ExpectDecodesAsReconstructed(stream);
    }
}

// Noise changes every sample but hardly the 8x8 means: it is no cut, while
// a new scene is one.
TEST(Vc1EncodeAtTest, NoiseIsNoSceneCutANewSceneIs) {
    std::vector<TestPicture> noise;
    for (unsigned i = 0; i < 6; ++i) noise.push_back(NoisePicture(kWidth, kHeight, 11 + i));
    std::vector<Step> steps;
    for (const TestPicture& n : noise) steps.push_back({&n, 12, Unlimited(), {}});
    EncodedStream stream = EncodeSteps(steps);
    for (size_t i = 1; i < stream.pictures.size(); ++i) EXPECT_FALSE(stream.pictures[i].keyFrame) << "picture " << i;
    ExpectDecodesAsReconstructed(stream);

    const TestPicture first = NaturalPicture(kWidth, kHeight, 0, 0, 0);
    const TestPicture second = NaturalPicture(kWidth, kHeight, 900, 700, 3);
    EncodedStream cut =
        EncodeSteps({{&first, 8, Unlimited(), {}}, {&first, 8, Unlimited(), {}}, {&second, 8, Unlimited(), {}}});
    EXPECT_FALSE(cut.pictures[1].keyFrame);
    EXPECT_TRUE(cut.pictures[2].keyFrame);
    EXPECT_EQ(cut.pictures[2].quantizer, 8) << "a cut's key frame keeps the quantizer of the pictures around it";
    ExpectDecodesAsReconstructed(cut);
}

}  // namespace
