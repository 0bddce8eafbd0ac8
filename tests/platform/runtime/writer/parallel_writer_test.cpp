// Video encoded in key-frame-started segments on the worker pool: the same
// bytes for any number of threads, sink callbacks on the calling thread only,
// every segment's codec fresh and primed on the pictures before it, and a
// failing segment's code reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
            std::string flags = support::RunCommand(
                                    "ffprobe -v error -select_streams v -show_entries packet=flags "
                                    "-of csv=p=0 " +
                                    support::ShellQuoted(path))
                                    .out;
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

// Sets an environment variable for as long as it lives.
struct EnvironmentOverride {
    EnvironmentOverride(const char* variable, const char* value) : name(variable) { setenv(name, value, 1); }
    ~EnvironmentOverride() { unsetenv(name); }
    const char* name;
};

// WMV3 with B pictures: the same file for any number of threads, each
// picture shown at its own time in the order shown by FFmpeg, over a
// duration and frame rate GStreamer also finds.
TEST(ParallelWriter, Wmv3BPicturesShowInOrderAtTheirTimesForAnyNumberOfThreads) {
    EnvironmentOverride bPictures("XWMV_WMV3_B_PICTURES", "1");
    // Video alone: an audio encoder's priming would move the file's start.
    const std::vector<StreamSetup> streams = {Wmv(WMMEDIASUBTYPE_WMV3, 800000, 176, 144)};
    std::vector<BYTE> first;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        RecordingSink sink;
        WriteWithThreads(threads, streams, 5.2, sink);
        std::vector<BYTE> file = sink.AssembledFile();
        if (!first.empty()) {
            EXPECT_TRUE(file == first) << "the file differs from the one-thread file";
            continue;
        }
        first = file;
        const std::string dir = MakeTempDir("bpictures");
        const std::string path = dir + "/out.wmv";
        ASSERT_TRUE(WriteFile(path, file));
        const std::string quoted = support::ShellQuoted(path);
        // Sent in decode order: a B picture after the P picture shown after it.
        std::string types = support::RunCommand(
                                "ffprobe -v error -select_streams v -show_entries frame=pict_type "
                                "-of csv=p=0 " +
                                quoted)
                                .out;
        EXPECT_NE(types.find('B'), std::string::npos);
        // Every picture once, 40 ms apart from 0, as FFmpeg decodes them
        // with every check on.
        support::CommandResult decoded =
            support::RunCommand("ffmpeg -nostdin -v error -err_detect explode -i " + quoted + " -f framemd5 - 2>&1");
        EXPECT_EQ(0, decoded.status);
        std::vector<std::string> lines;
        for (size_t at = 0; at < decoded.out.size();) {
            size_t end = decoded.out.find('\n', at);
            std::string line = decoded.out.substr(at, end - at);
            if (!line.empty() && line[0] != '#') lines.push_back(line);
            at = end == std::string::npos ? decoded.out.size() : end + 1;
        }
        ASSERT_EQ(130u, lines.size()) << decoded.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            // stream, dts, pts, duration, size, hash: the time base is the frame rate's.
            int stream = -1;
            long long dts = -1, pts = -1;
            ASSERT_EQ(3, std::sscanf(lines[i].c_str(), "%d, %lld, %lld", &stream, &dts, &pts)) << lines[i];
            EXPECT_EQ(int64_t(i), pts) << lines[i];
        }
        // A key frame starts every segment, and seeking (through the index)
        // lands on each and decodes it as the whole decode does.
        std::string keyFlags = support::RunCommand(
                                   "ffprobe -v error -select_streams v -show_entries "
                                   "frame=key_frame -of csv=p=0 " +
                                   quoted)
                                   .out;
        std::vector<int> keys;
        for (size_t at = 0, n = 0; at < keyFlags.size(); at = keyFlags.find('\n', at) + 1, ++n)
            if (keyFlags[at] == '1') keys.push_back(int(n));
        EXPECT_EQ((std::vector<int>{0, 25, 50, 75, 100, 125}), keys);
        // The last field of a framemd5 line: the picture's hash.
        auto hashOf = [](const std::string& line) { return line.substr(line.rfind(',') + 1); };
        for (int second = 1; second <= 5; ++second) {
            support::CommandResult sought = support::RunCommand("ffmpeg -nostdin -v error -ss " +
                                                                std::to_string(second) + " -i " + quoted +
                                                                " -frames:v 1 -f framemd5 - 2>&1 | grep -v '^#'");
            EXPECT_EQ(hashOf(lines[size_t(25 * second)]), hashOf(sought.out.substr(0, sought.out.find('\n'))))
                << "seeking to " << second << " s";
        }
        support::CommandResult discovered = support::RunCommand("gst-discoverer-1.0 " + quoted + " 2>&1");
        if (discovered.status == 127) {
            ADD_FAILURE() << "gst-discoverer-1.0 is missing (scripts/setup.sh installs it)";
        } else {
            EXPECT_NE(discovered.out.find("Duration: 0:00:05.2"), std::string::npos) << discovered.out;
            EXPECT_NE(discovered.out.find("Frame rate: 25/1"), std::string::npos) << discovered.out;
        }
    }
}

// Pictures so large that a segment, which its encoder starts on only once
// it has them all, takes more of them than the writer holds: the write goes
// on past the budget instead of waiting for itself.
TEST(ParallelWriter, PicturesLargerThanTheHeldBudgetStillGoThrough) {
    const LONG side = 4096;  // ten of these fill the budget; a segment takes 25
    ASSERT_LT(WriterVideoEncoder::kHeldPictureBytes / (size_t(side) * side * 3 / 2), size_t(25));
    RecordingSink sink;
    // At a rate that takes every picture: none is left out for the buffer.
    WriteWithThreads(4, {Wmv(WMMEDIASUBTYPE_WMV2, 60000000, side, side)}, 1.2, sink);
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
    // Per codec made: the plan it was given, and each picture's duration.
    std::vector<SegmentRatePlan> plans;
    std::vector<std::vector<LONGLONG>> durations;
    int64_t failAt = -1;
    bool failToMake = false;
};

class LoggingCodec final : public VideoSegmentCodec {
public:
    LoggingCodec(CodecLog& shared, size_t index) : log(shared), slot(index) {}
    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.segments[slot].emplace_back(picture.index, keyFrame);
        log.durations[slot].push_back(picture.duration);
        if (firstIndex < 0) firstIndex = picture.index;
        // Spends more the later the picture: the plans of later segments
        // must follow what the ones before spent.
        spent += 8.0 * double(1000 + picture.index * 50);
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
    SegmentRateResult RateResult() const override {
        SegmentRateResult result;
        result.known = true;
        result.bits = spent;
        result.fullness = spent / 4;
        result.model.known = true;
        // Tells which segment it came from: the first picture's second.
        result.model.quantizer = int(firstIndex / 25 % 31) + 1;
        return result;
    }

private:
    CodecLog& log;
    size_t slot;
    double spent = 0;
    int64_t firstIndex = -1;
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
    void Open() { OpenInto(muxer); }
    void OpenInto(AsfOutputMuxer& into) {
        AVCodecContext* description = avcodec_alloc_context3(nullptr);
        ASSERT_NE(description, nullptr);
        description->codec_type = AVMEDIA_TYPE_VIDEO;
        description->codec_id = AV_CODEC_ID_WMV2;
        description->width = 64;
        description->height = 48;
        description->time_base = AVRational{1, 25};
        CodecLog* shared = &log;
        WriterStreamEncoder* made = nullptr;
        ASSERT_EQ(S_OK,
                  WriterVideoEncoder::CreateSegmented(
                      *stream, input, into, description,
                      [shared](const SegmentRatePlan& plan, std::unique_ptr<VideoSegmentCodec>* codec) -> HRESULT {
                          std::lock_guard<std::mutex> lock(shared->mutex);
                          if (shared->failToMake) return NS_E_VIDEO_CODEC_ERROR;
                          shared->segments.emplace_back();
                          shared->plans.push_back(plan);
                          shared->durations.emplace_back();
                          codec->reset(new LoggingCodec(*shared, shared->segments.size() - 1));
                          return S_OK;
                      },
                      VideoRateModel(), &made));
        encoder.reset(made);
        ASSERT_EQ(S_OK, into.Begin({}));
    }

    // Writes frames pictures, 40 ms apart unless timeOf says when; answers
    // the first failure.
    HRESULT WritePictures(int frames, QWORD (*timeOf)(int) = nullptr) {
        for (int i = 0; i < frames; ++i) {
            std::vector<BYTE> picture = MakeYv12Picture(64, 48, i);
            MediaBuffer* sample = MediaBuffer::Create(DWORD(picture.size()));
            if (!sample) return E_OUTOFMEMORY;
            std::copy(picture.begin(), picture.end(), sample->Data());
            HRESULT hr = encoder->Write(timeOf ? timeOf(i) : QWORD(i) * 400000, sample);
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

// What each segment's codec was given, in stream order.
struct SegmentLog {
    std::vector<std::pair<int64_t, bool>> pictures;
    SegmentRatePlan plan;
    std::vector<LONGLONG> durations;
};

std::vector<SegmentLog> InStreamOrder(const CodecLog& log) {
    std::vector<SegmentLog> ordered;
    for (size_t i = 0; i < log.segments.size(); ++i)
        ordered.push_back({log.segments[i], log.plans[i], log.durations[i]});
    // The workers make their codecs in whatever order they start: put the
    // segments in stream order by their first picture.
    std::sort(ordered.begin(), ordered.end(), [](const SegmentLog& a, const SegmentLog& b) {
        return a.pictures.empty() || (!b.pictures.empty() && a.pictures.front().first < b.pictures.front().first);
    });
    return ordered;
}

TEST_F(SegmentedEncoderTest, EachSegmentGetsAFreshCodecAndItsOwnPicturesOnlyOnce) {
    BudgetOverride budget(4);
    Open();
    ASSERT_EQ(S_OK, WritePictures(60));
    ASSERT_EQ(S_OK, encoder->Drain());
    ASSERT_EQ(S_OK, muxer.Finish());
    EXPECT_GT(listener.dataBytes, 0u);
    // Segments of 25 frames, nothing encoded twice.
    const std::vector<SegmentLog> segments = InStreamOrder(log);
    ASSERT_EQ(segments.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s));
        const int64_t start = int64_t(s) * 25;
        const int64_t end = std::min<int64_t>(start + 25, 60);
        std::vector<std::pair<int64_t, bool>> expected;
        for (int64_t i = start; i < end; ++i) expected.emplace_back(i, i == start);
        EXPECT_EQ(segments[s].pictures, expected);
        EXPECT_EQ(segments[s].plan.pictures, int(end - start));
        EXPECT_EQ(segments[s].plan.duration, (end - start) * 400000);
        EXPECT_EQ(segments[s].durations, std::vector<LONGLONG>(size_t(end - start), 400000));
    }
}

// Each picture lasts until the next sample, however uneven the samples'
// times; the segments' plans add those up.
TEST_F(SegmentedEncoderTest, PicturesLastUntilTheNextSample) {
    BudgetOverride budget(2);
    Open();
    auto uneven = [](int i) { return QWORD(i) * 400000 + QWORD(i / 2) * 100000 + QWORD(i % 3) * 10000; };
    ASSERT_EQ(S_OK, WritePictures(60, uneven));
    ASSERT_EQ(S_OK, encoder->Drain());
    const std::vector<SegmentLog> segments = InStreamOrder(log);
    ASSERT_EQ(segments.size(), 3u);
    for (const SegmentLog& segment : segments) {
        LONGLONG sum = 0;
        for (size_t k = 0; k < segment.pictures.size(); ++k) {
            const int i = int(segment.pictures[k].first);
            // The last picture lasts as long as the one before it.
            const int next = i + 1 < 60 ? i + 1 : i;
            const int from = i + 1 < 60 ? i : i - 1;
            EXPECT_EQ(segment.durations[k], LONGLONG(uneven(next) - uneven(from))) << "picture " << i;
            sum += segment.durations[k];
        }
        EXPECT_EQ(segment.plan.duration, sum);
    }
}

// The plans read what the segments before spent, only those a fixed
// distance back: the same plans for any number of workers.
TEST_F(SegmentedEncoderTest, PlansFollowWhatEarlierSegmentsSpentTheSameForAnyNumberOfWorkers) {
    std::vector<std::vector<SegmentLog>> runs;
    for (int workers : {0, 1, 3, 8}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        BudgetOverride budget(workers);
        log.segments.clear();
        log.plans.clear();
        log.durations.clear();
        DiscardingListener fresh;
        AsfOutputMuxer own{fresh};
        encoder.reset();
        OpenInto(own);
        ASSERT_EQ(S_OK, WritePictures(250));
        ASSERT_EQ(S_OK, encoder->Drain());
        encoder.reset();
        runs.push_back(InStreamOrder(log));
    }
    const std::vector<SegmentLog>& first = runs.front();
    ASSERT_EQ(first.size(), 10u);
    // The first segments know nothing yet; the later ones are told to
    // spend less, since each segment spent more than the one before.
    const size_t distance = VideoRatePlan::kFeedbackDistance;
    for (size_t s = 0; s < distance; ++s) EXPECT_FALSE(first[s].plan.model.known) << "segment " << s;
    for (size_t s = distance; s < first.size(); ++s) {
        EXPECT_TRUE(first[s].plan.model.known) << "segment " << s;
        // The model comes from the segment that far back.
        EXPECT_EQ(first[s].plan.model.quantizer, int(s - distance) + 1) << "segment " << s;
        EXPECT_LT(first[s].plan.target, first[distance - 1].plan.target) << "segment " << s;
    }
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].size(), first.size());
        for (size_t s = 0; s < first.size(); ++s) {
            EXPECT_EQ(runs[r][s].pictures, first[s].pictures);
            EXPECT_EQ(runs[r][s].plan.target, first[s].plan.target) << "run " << r << " segment " << s;
            EXPECT_EQ(runs[r][s].plan.fullness, first[s].plan.fullness) << "run " << r << " segment " << s;
        }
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
