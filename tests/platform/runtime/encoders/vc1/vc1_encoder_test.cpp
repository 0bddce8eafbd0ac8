#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "command.h"
#include "ffmpeg_media.h"
#include "temp_dir.h"
#include "decode_expectations.h"
#include "vc1_test_support.h"

namespace {

vc1::EncoderSettings Settings(int width, int height, uint32_t bitRate, int fpsNum = 30, int fpsDen = 1) {
    vc1::EncoderSettings s;
    s.width = width;
    s.height = height;
    s.bitRate = bitRate;
    s.frameRateNumerator = fpsNum;
    s.frameRateDenominator = fpsDen;
    return s;
}

int64_t Duration(int fpsNum, int fpsDen) { return int64_t(10000000) * fpsDen / fpsNum; }

enum class Content { kStill, kPan, kFast, kNoise };

std::vector<TestPicture> MakeClip(int w, int h, int count, Content content) {
    std::vector<TestPicture> pictures;
    for (int i = 0; i < count; ++i) {
        switch (content) {
            case Content::kStill: pictures.push_back(NaturalPicture(w, h, 0, 0)); break;
            case Content::kPan: pictures.push_back(NaturalPicture(w, h, 2.25 * i, -1.5 * i)); break;
            case Content::kFast: pictures.push_back(NaturalPicture(w, h, -23.75 * i, 13.25 * i)); break;
            case Content::kNoise: pictures.push_back(NoisePicture(w, h, unsigned(i))); break;
        }
    }
    return pictures;
}

struct StreamCase {
    const char* name;
    int width, height;
    int fpsNum, fpsDen;
    int frames;
    Content content;
    uint32_t bitRate;
    double psnrFloor;
};

class Vc1StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Vc1StreamTest, DecodesCleanlyAboveTheFloor) {
    const StreamCase& c = GetParam();
    std::vector<TestPicture> pictures = MakeClip(c.width, c.height, c.frames, c.content);
    EncodedStream stream =
        EncodeAll(Settings(c.width, c.height, c.bitRate, c.fpsNum, c.fpsDen), pictures, Duration(c.fpsNum, c.fpsDen));
    EXPECT_TRUE(stream.pictures[0].keyFrame);
    ExpectDecodes(stream, pictures, c.psnrFloor);
}

// Odd and unaligned sizes, the usual frame rates, and content from still
// (all skipped) to noise (every coefficient large, escapes everywhere).
INSTANTIATE_TEST_SUITE_P(
    Streams, Vc1StreamTest,
    ::testing::Values(StreamCase{"qcif_still_1fps", 176, 144, 1, 1, 4, Content::kStill, 100000, 36},
                      StreamCase{"qvga_pan_24fps", 320, 240, 24, 1, 12, Content::kPan, 600000, 33},
                      StreamCase{"odd_pan_ntsc", 321, 241, 30000, 1001, 12, Content::kPan, 800000, 33},
                      StreamCase{"odd_fast_60fps", 321, 241, 60, 1, 12, Content::kFast, 2000000, 28},
                      StreamCase{"qcif_noise", 176, 144, 30, 1, 4, Content::kNoise, 3000000, 12},
                      StreamCase{"tiny_fast", 24, 18, 30, 1, 10, Content::kFast, 50000, 25},
                      StreamCase{"hd720_pan", 1280, 720, 30, 1, 3, Content::kPan, 4000000, 33},
                      StreamCase{"hd1080_fast", 1920, 1080, 30000, 1001, 2, Content::kFast, 8000000, 28}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

// Every quantizer: uniform and non-uniform reconstruction, the DC extra bits
// of quantizers 1 and 2, both escape-size syntaxes, both vector-mode codes.
TEST(Vc1EncoderTest, EveryQuantizerDecodes) {
    const int w = 48, h = 32;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 3; ++i) pictures.push_back(NaturalPicture(w, h, 5.25 * i, 3.5 * i));
    pictures.push_back(NoisePicture(w, h, 7));
    for (int q = 1; q <= 31; ++q) {
        vc1::EncoderSettings s = Settings(w, h, 500000);
        s.fixedQuantizer = q;
        EncodedStream stream = EncodeAll(s, pictures, 333333);
        SCOPED_TRACE("quantizer " + std::to_string(q));
        ExpectDecodes(stream, pictures, q <= 4 ? 32 : q <= 12 ? 24 : 12);
    }
}

// The in-loop filter at quantizers from fine to coarse, on I pictures and
// on P pictures with intra, coded and skipped macroblocks, still areas and
// moving ones: FFmpeg's decode equals the reconstruction, and decoding
// without the filter does not, so the reconstruction is filtered as the
// decoder filters it.
TEST(Vc1EncoderTest, LoopFilterIsTheDecodersOwn) {
    const int w = 80, h = 48;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 3; ++i) pictures.push_back(NaturalPicture(w, h, 3.25 * i, -1.75 * i));
    // Held still (skipped macroblocks), then an object from another scene
    // appears in one corner (intra macroblocks in a P picture).
    pictures.push_back(pictures.back());
    pictures.push_back(pictures.back());
    TestPicture other = NaturalPicture(w, h, 40, 20, 1);
    TestPicture appeared = pictures.back();
    for (int plane = 0; plane < 3; ++plane) {
        int size = plane == 0 ? 32 : 16;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                appeared.Plane(plane)[y * appeared.Stride(plane) + x] = other.Plane(plane)[y * other.Stride(plane) + x];
    }
    pictures.push_back(appeared);
    pictures.push_back(appeared);
    for (int q : {2, 5, 9, 14, 22, 31}) {
        vc1::EncoderSettings s = Settings(w, h, 500000);
        s.fixedQuantizer = q;
        EncodedStream stream = EncodeAll(s, pictures, 333333);
        SCOPED_TRACE("quantizer " + std::to_string(q));
        ASSERT_EQ(stream.header.size(), 4u);
        EXPECT_TRUE(stream.header[1] & 0x08) << "the sequence header announces the loop filter";
        int keys = 0;
        for (const vc1::EncodedPicture& p : stream.pictures) keys += p.keyFrame ? 1 : 0;
        EXPECT_LT(keys, int(pictures.size())) << "P pictures are filtered too";
        ExpectDecodes(stream, pictures, q <= 5 ? 30 : q <= 14 ? 24 : 18);
        DecodeResult unfiltered = DecodeAll(stream, w, h, true);
        ASSERT_EQ(unfiltered.pictures.size(), pictures.size());
        int changed = 0;
        for (size_t i = 0; i < pictures.size(); ++i)
            changed += unfiltered.pictures[i].bytes != stream.reconstructions[i] ? 1 : 0;
        // At the finest quantizers smooth content may leave no step small enough.
        if (q >= 5) {
            EXPECT_GT(changed, 0) << "the filter changed no picture";
        }
    }
}

// Flat blocks of extreme levels along the top row and left column: the DC
// predictor's defaults at the edges and the DC escape.
TEST(Vc1EncoderTest, DcPredictionAtPictureEdges) {
    const int w = 64, h = 48;
    TestPicture picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture.Plane(0)[y * w + x] = uint8_t(((x / 8 + y / 8) % 3) * 127);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < picture.PlaneHeight(plane); ++y)
            for (int x = 0; x < picture.Stride(plane); ++x)
                picture.Plane(plane)[y * picture.Stride(plane) + x] = uint8_t((x / 8) % 2 ? 255 : 0);
    for (int q : {1, 2, 3, 9, 31}) {
        vc1::EncoderSettings s = Settings(w, h, 500000);
        s.fixedQuantizer = q;
        EncodedStream stream = EncodeAll(s, {picture, picture}, 333333);
        SCOPED_TRACE("quantizer " + std::to_string(q));
        ExpectDecodes(stream, {picture, picture}, q <= 3 ? 40 : 20);
    }
}

// Content moving fast out of and into the picture: vectors that point past
// the edges, predictors pulled back, escape-coded differentials.
TEST(Vc1EncoderTest, MotionVectorsAtPictureBorders) {
    const int w = 80, h = 64;
    std::vector<TestPicture> pictures;
    const double moves[][2] = {{0, 0}, {30.25, 0}, {60.5, 0}, {60.5, 28.75}, {-3.25, 28.75}, {-3.25, -3}, {60, -3}};
    for (const auto& m : moves) pictures.push_back(NaturalPicture(w, h, m[0], m[1]));
    vc1::EncoderSettings s = Settings(w, h, 1000000);
    s.fixedQuantizer = 4;
    EncodedStream stream = EncodeAll(s, pictures, 333333);
    ExpectDecodes(stream, pictures, 30);
}

TEST(Vc1EncoderTest, SceneCutBecomesKeyFrame) {
    const int w = 176, h = 144;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 6; ++i) pictures.push_back(NaturalPicture(w, h, 1.5 * i, 0, 0));
    for (int i = 0; i < 6; ++i) pictures.push_back(NoisePicture(w, h, 99));
    EncodedStream stream = EncodeAll(Settings(w, h, 2000000), pictures, 333333);
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(stream.pictures[i].keyFrame, i == 0 || i == 6) << i;
    ExpectDecodes(stream, pictures, 14);
}

TEST(Vc1EncoderTest, KeyFramesAtTheRequestedSpacingAndOnRequest) {
    const int w = 64, h = 48;
    std::vector<TestPicture> pictures = MakeClip(w, h, 40, Content::kPan);
    vc1::EncoderSettings s = Settings(w, h, 300000, 30000, 1001);
    s.keyFrameSpacing = 5000000;  // half a second: every 15 pictures at 29.97
    std::vector<bool> force(pictures.size(), false);
    force[7] = true;
    EncodedStream stream = EncodeAll(s, pictures, Duration(30000, 1001), force);
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(stream.pictures[i].keyFrame, i == 0 || i == 7 || i == 22 || i == 37) << i;
    ExpectDecodes(stream, pictures, 28);
}

// The rate follows the pictures' own times: the same pictures at 30 and at
// 60 per second come out near the same bit rate.
TEST(Vc1EncoderTest, HoldsTheBitRateBySampleTimes) {
    const int w = 320, h = 240;
    std::vector<TestPicture> pictures = MakeClip(w, h, 90, Content::kPan);
    for (int fps : {30, 60}) {
        vc1::EncoderSettings s = Settings(w, h, 500000, 25, 1);  // nominal rate deliberately wrong
        s.bufferWindowMs = 1000;
        EncodedStream stream = EncodeAll(s, pictures, Duration(fps, 1));
        size_t bytes = 0;
        for (const auto& p : stream.pictures) bytes += p.bytes.size();
        double seconds = double(pictures.size()) / fps;
        double rate = double(bytes) * 8 / seconds;
        EXPECT_NEAR(rate / 500000, 1.0, 0.10) << fps << " fps: " << rate;
    }
}

TEST(Vc1EncoderTest, FfmpegToolReportsNothingWithEveryCheckOn) {
    const int w = 321, h = 241;
    std::vector<TestPicture> pictures = MakeClip(w, h, 8, Content::kFast);
    EncodedStream stream = EncodeAll(Settings(w, h, 1000000), pictures, 333333);
    TempDir dir;
    std::string rcv = dir.file("stream.rcv"), asf = dir.file("stream.wmv");
    WriteTestContainer(rcv, stream, w, h);
    // The test container's reader reports its end as an error: check the
    // stream inside ASF, as the writer stores it.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "vc1test", "-i", rcv, "-c", "copy", asf}));
    support::CommandResult r =
        support::RunCommand("ffmpeg -nostdin -v warning -err_detect +crccheck+bitstream+buffer+explode -i " +
                            support::ShellQuoted(asf) + " -f null - 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Vc1EncoderTest, RefusesSizesAboveTheLevelAndBadSettings) {
    struct Case {
        int w, h;
        uint32_t rate;
        bool sizeSupported, opens;
    };
    for (Case c :
         {Case{0, 240, 100000, false, false}, Case{320, 0, 100000, false, false}, Case{-16, 240, 100000, false, false},
          Case{4112, 16, 100000, false, false}, Case{2048, 1040, 100000, false, false}, Case{320, 240, 0, true, false},
          Case{2048, 1024, 100000, true, true}, Case{1920, 1080, 100000, true, true}}) {
        std::string problem;
        std::unique_ptr<vc1::Encoder> encoder = vc1::Encoder::Open(Settings(c.w, c.h, c.rate), &problem);
        EXPECT_EQ(vc1::Encoder::SizeSupported(c.w, c.h), c.sizeSupported) << c.w << "x" << c.h;
        EXPECT_EQ(encoder != nullptr, c.opens) << c.w << "x" << c.h;
        EXPECT_EQ(problem.empty(), c.opens) << c.w << "x" << c.h << ": " << problem;
    }
}

// Each encoder keeps its own state: two interleaved give the bytes each
// gives alone, as segments encoded side by side need.
TEST(Vc1EncoderTest, InstancesShareNoState) {
    const int w = 64, h = 48;
    std::vector<TestPicture> a = MakeClip(w, h, 6, Content::kPan);
    std::vector<TestPicture> b = MakeClip(w, h, 6, Content::kFast);
    EncodedStream aloneA = EncodeAll(Settings(w, h, 200000), a, 333333);
    EncodedStream aloneB = EncodeAll(Settings(w, h, 300000), b, 333333);
    std::unique_ptr<vc1::Encoder> openedFirst = OpenEncoder(Settings(w, h, 200000));
    std::unique_ptr<vc1::Encoder> openedSecond = OpenEncoder(Settings(w, h, 300000));
    vc1::Encoder& first = *openedFirst;
    vc1::Encoder& second = *openedSecond;
    for (size_t i = 0; i < a.size(); ++i) {
        vc1::EncodedPicture pa, pb;
        first.Encode(a[i].Source(), int64_t(i) * 333333, false, &pa);
        second.Encode(b[i].Source(), int64_t(i) * 333333, false, &pb);
        EXPECT_EQ(pa.bytes, aloneA.pictures[i].bytes) << i;
        EXPECT_EQ(pb.bytes, aloneB.pictures[i].bytes) << i;
    }
}

}  // namespace
