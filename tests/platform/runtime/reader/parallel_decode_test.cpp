// Video decoded in key-frame-delimited runs on the worker pool: every sample,
// its time, flags and bytes, is what one thread gives, from the start, after
// repositioning and up to a range's end.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader_test_support.h"
#include "skipped_macroblocks.h"
#include "common/thread_budget.h"
#include "reader/reader_parallel_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rt {
namespace {

struct BudgetOverride {
    explicit BudgetOverride(int threads) { SetRuntimeThreadBudget(threads); }
    ~BudgetOverride() { SetRuntimeThreadBudget(0); }
};

// A key frame every tenth picture: many short runs, audio interleaved.
std::string ShortRunsFile() {
    return Generated(
        "short_runs.wmv",
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=duration=4:sample_rate=22050 "
        "-c:v wmv2 -g 10 -b:v 600k -c:a wmav2");
}

struct Window {
    const char* name;
    QWORD start;      // 100-ns units
    LONGLONG length;  // 0: to the end
};

std::vector<Sample> ReadWithThreads(int threads, const std::string& path, const Window& w) {
    BudgetOverride budget(threads);
    OpenedReader r(path);
    EXPECT_EQ(r.openResult, S_OK);
    std::vector<Sample> samples;
    if (FAILED(r.openResult)) return samples;
    // A first read from the start, then the window: the runs in flight are dropped.
    std::vector<Sample> before;
    EXPECT_EQ(ReadSamples(r.reader, before, 0, 7), S_OK);
    EXPECT_EQ(r->SetRange(w.start, w.length), S_OK);
    EXPECT_EQ(ReadSamples(r.reader, samples), NS_E_NO_MORE_SAMPLES);
    return samples;
}

void ExpectSameSamples(const std::vector<Sample>& got, const std::vector<Sample>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(got[i].stream, expected[i].stream);
        EXPECT_EQ(got[i].time, expected[i].time);
        EXPECT_EQ(got[i].duration, expected[i].duration);
        EXPECT_EQ(got[i].flags, expected[i].flags);
        ASSERT_TRUE(got[i].bytes == expected[i].bytes);
    }
}

class ParallelDecode : public ::testing::TestWithParam<Window> {};

TEST_P(ParallelDecode, SamplesAreThoseOfOneThread) {
    const std::string path = ShortRunsFile();
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the test file";
    const std::vector<Sample> one = ReadWithThreads(1, path, GetParam());
    ASSERT_GT(one.size(), 20u);
    for (int threads : {2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ExpectSameSamples(ReadWithThreads(threads, path, GetParam()), one);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ParallelDecode,
                         ::testing::Values(Window{"whole", 0, 0}, Window{"fromInsideARun", 13000000, 0},
                                           Window{"endingInsideARun", 5000000, 17000000}),
                         [](const auto& test) { return std::string(test.param.name); });

// A stream that fails halfway: reading ahead meets the failure earlier than
// one thread does, but the same samples come out around one read error.
std::vector<Sample> ReadFailingHalfway(int threads, const std::string& path) {
    BudgetOverride budget(threads);
    std::vector<uint8_t> bytes = ReadBytes(path);
    OpenedReader r(bytes);
    EXPECT_EQ(r.openResult, S_OK);
    std::vector<Sample> samples;
    if (FAILED(r.openResult)) return samples;
    r.stream->FailReadsFrom(bytes.size() / 2);
    EXPECT_EQ(ReadSamples(r.reader, samples), NS_E_FILE_READ);
    EXPECT_EQ(ReadSamples(r.reader, samples), NS_E_NO_MORE_SAMPLES);
    return samples;
}

TEST(ParallelDecodeShortRuns, AReadFailureGivesWhatOneThreadGivesAroundIt) {
    const std::string path = ShortRunsFile();
    ASSERT_FALSE(path.empty());
    const std::vector<Sample> one = ReadFailingHalfway(1, path);
    ASSERT_GT(one.size(), 20u);
    for (int threads : {2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ExpectSameSamples(ReadFailingHalfway(threads, path), one);
    }
}

// Read in small steps with other work between them, the reader hands out
// pictures while later runs are still decoding; a new range in the middle
// drops the runs in flight.
TEST(ParallelDecodeShortRuns, ARangeSetWhileRunsAreInFlightStartsThere) {
    const std::string path = ShortRunsFile();
    ASSERT_FALSE(path.empty());
    const Window tail{"tail", 25000000, 0};
    const std::vector<Sample> expected = ReadWithThreads(1, path, tail);
    ASSERT_FALSE(expected.empty());
    BudgetOverride budget(8);
    OpenedReader r(path);
    ASSERT_EQ(r.openResult, S_OK);
    for (int round = 0; round < 3; ++round) {
        std::vector<Sample> some;
        ASSERT_EQ(ReadSamples(r.reader, some, 0, 15), S_OK);
        ASSERT_EQ(r->SetRange(tail.start, 0), S_OK);
        std::vector<Sample> got;
        ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
        ExpectSameSamples(got, expected);
        ASSERT_EQ(r->SetRange(0, 0), S_OK);
    }
}

TEST(ParallelDecodeShortRuns, PicturesAreThoseOfOneFfmpegDecoder) {
    const std::string path = ShortRunsFile();
    ASSERT_FALSE(path.empty());
    BudgetOverride budget(8);
    OpenedReader r(path);
    ASSERT_EQ(r.openResult, S_OK);
    WORD videoNumber = 0;
    ASSERT_EQ(r->GetStreamNumberForOutput(0, &videoNumber), S_OK);
    ASSERT_EQ(RequestVideo(r.reader, 0, WMMEDIASUBTYPE_IYUV), S_OK);
    std::vector<Sample> got;
    ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    const std::vector<uint8_t> expected =
        FfmpegOutput(path, "-map 0:v:0 -f rawvideo -pix_fmt yuv420p -vsync passthrough");
    ASSERT_EQ(expected.size(), size_t(100) * 320 * 240 * 3 / 2);
    EXPECT_TRUE(Concat(got, videoNumber) == expected) << "decoded pictures differ from ffmpeg's";
}

// Every decoded picture of the first video stream against ffmpeg's decoding of the file.
void ExpectFfmpegsPictures(const std::string& path, int width, int height, size_t pictures) {
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        BudgetOverride budget(threads);
        OpenedReader r(path);
        ASSERT_EQ(r.openResult, S_OK);
        DWORD outputs = 0;
        ASSERT_EQ(r->GetOutputCount(&outputs), S_OK);
        DWORD output = 0;
        WORD videoNumber = 0;
        for (DWORD o = 0; o < outputs && !videoNumber; ++o)
            if (RequestVideo(r.reader, o, WMMEDIASUBTYPE_IYUV) == S_OK) {
                output = o;
                ASSERT_EQ(r->GetStreamNumberForOutput(output, &videoNumber), S_OK);
            }
        ASSERT_NE(videoNumber, 0) << "no video output";
        std::vector<Sample> got;
        ASSERT_EQ(ReadSamples(r.reader, got, videoNumber), NS_E_NO_MORE_SAMPLES);
        const size_t pictureBytes = size_t(width) * height * 3 / 2;
        const std::vector<uint8_t> expected =
            FfmpegOutput(path, "-map 0:v:0 -f rawvideo -pix_fmt yuv420p -vsync passthrough");
        ASSERT_EQ(expected.size(), pictures * pictureBytes);
        const std::vector<uint8_t> ours = Concat(got, videoNumber);
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < pictures; ++i)
            ASSERT_TRUE(std::equal(ours.begin() + i * pictureBytes, ours.begin() + (i + 1) * pictureBytes,
                                   expected.begin() + i * pictureBytes))
                << "picture " << i << " differs from ffmpeg's";
    }
}

// What the pictures before a key frame leave in FFmpeg's WMV 8 decoder shapes
// the key frame's loop filter: a run that starts afresh there differs.
TEST(ParallelDecodeWarmUp, KeyFramesAfterSkippedMacroblocksAreFfmpegsPictures) {
    const std::string source = Generated("loop_filtered.wmv",
                                         "-f lavfi -i testsrc=size=160x112:rate=15:duration=4 "
                                         "-c:v wmv2 -flags +loop -g 12 -b:v 300k");
    ASSERT_FALSE(source.empty());
    for (int replaced : {1, 3}) {
        SCOPED_TRACE("skipping pictures before each key frame: " + std::to_string(replaced));
        const std::string path = MediaDir() + "/skipped_macroblocks_" + std::to_string(replaced) + ".wmv";
        ASSERT_EQ(WriteWithSkippedMacroblocks(source, path, replaced), "");
        ExpectFfmpegsPictures(path, 160, 112, 60);
    }
}

// Only WMV 8 with its loop filter on carries what a run needs from the
// pictures before it; every other stream skips the warm-up's decoding.
TEST(ParallelDecodeWarmUp, OnlyWmv8WithItsLoopFilterDecodesThePacketsBeforeARun) {
    struct Case {
        AVCodecID codec;
        std::vector<uint8_t> codecData;
        bool warmUp;
    } cases[] = {
        {AV_CODEC_ID_WMV2, {0xe8, 0xfa, 0xfd, 0x00}, true},   // the Windows-made file's: loop filter on
        {AV_CODEC_ID_WMV2, {0xe8, 0xfa, 0xbd, 0x00}, false},  // the same without it
        {AV_CODEC_ID_WMV2, {}, true},                         // unknown: decode as if it were on
        {AV_CODEC_ID_WMV1, {0xe8, 0xfa, 0xfd, 0x00}, false},
        {AV_CODEC_ID_WMV3, {0x4f, 0xf1, 0x08, 0x01}, false},
    };
    for (const Case& c : cases) {
        AVCodecParameters codec{};
        codec.codec_id = c.codec;
        codec.extradata = c.codecData.empty() ? nullptr : const_cast<uint8_t*>(c.codecData.data());
        codec.extradata_size = int(c.codecData.size());
        EXPECT_EQ(ReaderParallelVideoDecoder::NeedsWarmUp(codec), c.warmUp)
            << avcodec_get_name(c.codec) << " with " << c.codecData.size() << " bytes of codec data";
    }
}

TEST(ParallelDecodeTestData, Wmv8FileWithSkippedPicturesGivesFfmpegsPictures) {
    const std::string path = TestData("wmv2-160x112-voice.wmv");
    if (path.empty()) GTEST_SKIP() << "the shared test data is absent";
    ExpectFfmpegsPictures(path, 160, 112, 435);
}

TEST(ParallelDecodeTestData, Wmv3RunsGiveWhatOneThreadGives) {
    const std::string path = TestData("wmv3-main-768x576.wmv");
    if (path.empty()) GTEST_SKIP() << "the shared test data is absent";
    const Window whole{"whole", 0, 0};
    const std::vector<Sample> one = ReadWithThreads(1, path, whole);
    ASSERT_GT(one.size(), 30u);
    ExpectSameSamples(ReadWithThreads(8, path, whole), one);
}

}  // namespace
}  // namespace rt
