// Video encoded in key-frame-started segments on the worker pool: the same
// bytes for any number of threads, sink callbacks on the calling thread only,
// every segment's codec fresh and primed on the pictures before it, and a
// failing segment's code reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "writer/asf_output_muxer.h"
#include "command.h"
#include "common/media_buffer.h"
#include "media_runtime.h"
#include "recording_sink.h"
#include "runtime_factories.h"
#include "profile/stream_config.h"
#include "common/thread_budget.h"
#include "writer_test_support.h"
#include "writer/writer_video_encoder.h"

namespace {

// Restores the budget from the environment when a test ends.
struct BudgetOverride {
    explicit BudgetOverride(int threads) { SetRuntimeThreadBudget(threads); }
    ~BudgetOverride() { SetRuntimeThreadBudget(0); }
};

// Writes the streams for seconds through a new writer with the given thread
// budget into sink.
void WriteWithThreads(int threads, const std::vector<StreamSetup>& streams, double seconds, RecordingSink& sink) {
    BudgetOverride budget(threads);
    WriteThroughSink(streams, seconds, &sink);
}

TEST(ParallelWriter, SameFileForAnyNumberOfThreadsAndEveryCallbackOnTheCallingThread) {
    // 5.2 s at 25 frames per second with a key frame every second: five
    // whole segments and a short one at the end.
    StreamSetup video = Wmv(WMMEDIASUBTYPE_WMV2, 800000, 320, 240);
    const std::vector<StreamSetup> streams = {video, Wma8()};
    std::vector<BYTE> first;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        RecordingSink sink;
        WriteWithThreads(threads, streams, 5.2, sink);
        ASSERT_FALSE(sink.events.empty());
        for (const std::thread::id& id : sink.callbackThreads) ASSERT_EQ(id, std::this_thread::get_id());
        std::vector<BYTE> file = sink.AssembledFile();
        if (first.empty()) {
            first = file;
            // What one thread wrote decodes whole, with a key frame at each segment start.
            const std::string path = MakeTempDir("parallel") + "/out.wmv";
            ASSERT_TRUE(WriteFile(path, file));
            support::CommandResult decoded =
                support::RunCommand("ffmpeg -nostdin -v error -i " + support::ShellQuoted(path) + " -f null - 2>&1");
            EXPECT_EQ(0, decoded.status);
            EXPECT_EQ("", decoded.out);
            std::string flags = support::RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags "
                                                    "-of csv=p=0 " + support::ShellQuoted(path)).out;
            std::vector<int> keys;
            int packets = 0;
            for (size_t at = 0; at < flags.size() && flags.find('\n', at) != std::string::npos;
                 at = flags.find('\n', at) + 1, ++packets)
                if (flags[at] == 'K') keys.push_back(packets);
            EXPECT_EQ(130, packets);
            EXPECT_EQ((std::vector<int>{0, 25, 50, 75, 100, 125}), keys);
        } else {
            EXPECT_TRUE(file == first) << "the file differs from the one-thread file";
        }
    }
}

// Pictures so large that the first segment's warm-up on its own first
// pictures takes more of them than the writer holds: the write goes on
// past the budget instead of waiting for itself.
TEST(ParallelWriter, PicturesLargerThanTheHeldBudgetStillGoThrough) {
    const LONG side = 4096;  // ten of these fill the budget; the warm-up takes 17
    ASSERT_LT(WriterVideoEncoder::kHeldPictureBytes / (size_t(side) * side * 3 / 2),
              size_t(WriterVideoEncoder::kFfmpegWarmUpTime / 400000));
    RecordingSink sink;
    WriteWithThreads(4, {Wmv(WMMEDIASUBTYPE_WMV2, 2000000, side, side)}, 1.2, sink);
    const std::string path = MakeTempDir("parallel") + "/large.wmv";
    ASSERT_TRUE(WriteFile(path, sink.AssembledFile()));
    support::CommandResult frames = support::RunCommand(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
        support::ShellQuoted(path));
    EXPECT_EQ("30\n", frames.out);
}

// A codec that stores what it was given and answers one byte per picture,
// failing at a chosen picture; shared by all the segments' codecs.
struct CodecLog {
    std::mutex mutex;
    // Per codec made: (picture index, key frame asked) in order.
    std::vector<std::vector<std::pair<int64_t, bool>>> segments;
    int64_t failAt = -1;
    bool failToMake = false;
};

class LoggingCodec final : public VideoSegmentCodec {
public:
    LoggingCodec(CodecLog& shared, size_t index) : log(shared), slot(index) {}
    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.segments[slot].emplace_back(picture.index, keyFrame);
        if (picture.index == log.failAt) return NS_E_VIDEO_CODEC_ERROR;
        AVPacket* p = av_packet_alloc();
        if (!p || av_new_packet(p, 1) < 0) return E_OUTOFMEMORY;
        p->data[0] = picture.planes[0][0];
        p->pts = picture.index;
        if (keyFrame) p->flags |= AV_PKT_FLAG_KEY;
        out.push_back(p);
        return S_OK;
    }
    HRESULT Finish(std::vector<AVPacket*>&) override { return S_OK; }

private:
    CodecLog& log;
    size_t slot;
};

class DiscardingListener final : public AsfOutputListener {
public:
    HRESULT OnAsfHeader(const BYTE*, DWORD) override { return S_OK; }
    HRESULT OnAsfDataUnit(const BYTE*, DWORD size) override {
        dataBytes += size;
        return S_OK;
    }
    uint64_t dataBytes = 0;
};

// A WMV2 stream of the profile, 64 x 48, 25 frames per second, one key frame a second.
class SegmentedEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile = MakeProfile({Wmv(WMMEDIASUBTYPE_WMV2, 200000, 64, 48)});
        IWMStreamConfig* config = nullptr;
        ASSERT_EQ(S_OK, profile->GetStream(0, &config));
        stream = dynamic_cast<StreamConfig*>(config);
        ASSERT_NE(stream, nullptr);
        input.width = 64;
        input.height = 48;
    }
    void TearDown() override {
        encoder.reset();
        if (stream) stream->Release();
        if (profile) profile->Release();
    }

    // Opens the segmented encoder with the logging codec and begins muxing.
    void Open() {
        AVCodecContext* description = avcodec_alloc_context3(nullptr);
        ASSERT_NE(description, nullptr);
        description->codec_type = AVMEDIA_TYPE_VIDEO;
        description->codec_id = AV_CODEC_ID_WMV2;
        description->width = 64;
        description->height = 48;
        description->time_base = AVRational{1, 25};
        CodecLog* shared = &log;
        WriterStreamEncoder* made = nullptr;
        ASSERT_EQ(S_OK, WriterVideoEncoder::CreateSegmented(
                            *stream, input, muxer, description,
                            [shared](std::unique_ptr<VideoSegmentCodec>* codec) -> HRESULT {
                                std::lock_guard<std::mutex> lock(shared->mutex);
                                if (shared->failToMake) return NS_E_VIDEO_CODEC_ERROR;
                                shared->segments.emplace_back();
                                codec->reset(new LoggingCodec(*shared, shared->segments.size() - 1));
                                return S_OK;
                            },
                            &made));
        encoder.reset(made);
        ASSERT_EQ(S_OK, muxer.Begin({}));
    }

    // Writes frames pictures 40 ms apart; answers the first failure.
    HRESULT WritePictures(int frames) {
        for (int i = 0; i < frames; ++i) {
            std::vector<BYTE> picture = MakeYv12Picture(64, 48, i);
            MediaBuffer* sample = MediaBuffer::Create(DWORD(picture.size()));
            if (!sample) return E_OUTOFMEMORY;
            std::copy(picture.begin(), picture.end(), sample->Data());
            HRESULT hr = encoder->Write(QWORD(i) * 400000, sample);
            sample->Release();
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    IWMProfile* profile = nullptr;
    StreamConfig* stream = nullptr;
    WriterInputFormat input;
    DiscardingListener listener;
    AsfOutputMuxer muxer{listener};
    CodecLog log;
    std::unique_ptr<WriterStreamEncoder> encoder;
};

TEST_F(SegmentedEncoderTest, EachSegmentGetsAFreshCodecPrimedOnThePicturesBeforeIt) {
    BudgetOverride budget(4);
    Open();
    ASSERT_EQ(S_OK, WritePictures(60));
    ASSERT_EQ(S_OK, encoder->Drain());
    ASSERT_EQ(S_OK, muxer.Finish());
    EXPECT_GT(listener.dataBytes, 0u);
    // Segments of 25 frames; from the second on, the codec first sees the
    // warm-up's worth of pictures from the end of the one before.
    const int64_t warmUp = WriterVideoEncoder::kWarmUpTime / 400000;
    ASSERT_EQ(log.segments.size(), 3u);
    // The workers make their codecs in whatever order they start: put the
    // segments in stream order by the picture each was asked to make a key frame.
    auto keyOf = [](const std::vector<std::pair<int64_t, bool>>& seen) {
        for (const auto& picture : seen)
            if (picture.second) return picture.first;
        return int64_t(-1);
    };
    std::sort(log.segments.begin(), log.segments.end(),
              [&](const auto& a, const auto& b) { return keyOf(a) < keyOf(b); });
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s));
        const int64_t start = int64_t(s) * 25;
        const int64_t from = s == 0 ? 0 : start - warmUp;
        const int64_t end = std::min<int64_t>(start + 25, 60);
        std::vector<std::pair<int64_t, bool>> expected;
        for (int64_t i = from; i < end; ++i) expected.emplace_back(i, i == start);
        EXPECT_EQ(log.segments[s], expected);
    }
}

struct SegmentFailure {
    const char* name;
    bool failToMake;
    int64_t failAt;
};

class SegmentFailureTest : public SegmentedEncoderTest, public ::testing::WithParamInterface<SegmentFailure> {};

TEST_P(SegmentFailureTest, ReachesTheCallerAndStaysThere) {
    BudgetOverride budget(2);
    log.failToMake = GetParam().failToMake;
    log.failAt = GetParam().failAt;
    Open();
    // The failure shows at a later write or at the latest when draining.
    HRESULT written = WritePictures(100);
    HRESULT drained = encoder->Drain();
    EXPECT_EQ(NS_E_VIDEO_CODEC_ERROR, FAILED(written) ? written : drained);
    EXPECT_EQ(NS_E_VIDEO_CODEC_ERROR, drained);
    EXPECT_EQ(NS_E_VIDEO_CODEC_ERROR, WritePictures(1)) << "a failed stream takes no more pictures";
}

INSTANTIATE_TEST_SUITE_P(Codecs, SegmentFailureTest,
                         ::testing::Values(SegmentFailure{"noCodec", true, -1},
                                           SegmentFailure{"firstSegment", false, 3},
                                           SegmentFailure{"laterSegment", false, 57}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
