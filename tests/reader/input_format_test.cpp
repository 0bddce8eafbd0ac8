// The input format's record, probe and seek callbacks.
#include <gtest/gtest.h>

#include "input_format.h"
#include "reader_fixture.h"

namespace {

// With flags at 0 the record does not ask for FFmpeg's no-file mode, so the host opens the file
// and read_header finds it in s->pb; FailedHeaderLeavesNoReader below does that opening by hand.
TEST(InputFormatRecord, NamesTheCallbacksAndLetsTheHostOpenTheFile) {
    const host::AVInputFormat& f = g_xwmvInputFormat;
    EXPECT_STREQ(f.name, "xwmv");
    EXPECT_STREQ(f.long_name, "wmv format");
    // The private data is one pointer slot, not the reader itself: the callbacks reach the reader
    // through a CCustomReader** kept in priv_data.
    EXPECT_EQ(f.priv_data_size, int(sizeof(void*)));
    EXPECT_EQ(f.read_probe, &xwmv_probe);
    EXPECT_EQ(f.read_header, &xwmv_read_header);
    EXPECT_EQ(f.read_packet, &xwmv_read_packet);
    EXPECT_EQ(f.read_close, &xwmv_read_close);
    EXPECT_EQ(f.read_seek, &xwmv_read_seek);
    EXPECT_EQ(f.read_timestamp, &xwmv_read_timestamp);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.extensions, nullptr);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.read_play, nullptr);
    EXPECT_EQ(f.read_pause, nullptr);
    EXPECT_EQ(f.codec_tag, nullptr);
}

struct ProbeCase {
    const char* filename;
    int score;
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, ScoresByExtensionAlone) {
    // The bytes would say ASF; only the name counts.
    unsigned char asfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    host::AVProbeData p{GetParam().filename, asfHeader, sizeof asfHeader};
    EXPECT_EQ(xwmv_probe(&p), GetParam().score);
}

// A score of 101 is one above FFmpeg's usual maximum of 100, so a content probe within that range
// cannot outbid it. The extension has to match whole and must end the name: "movie.wm" and
// "movie.wmvx" give 0, as do "movie.wmv.bak", where the match is not last, and "dir.wmv/file",
// where the dot belongs to the directory. A null or empty name scores 0 as well.
INSTANTIATE_TEST_SUITE_P(Names, ProbeTest,
                         ::testing::Values(ProbeCase{"movie.WMV", 101}, ProbeCase{"movie.wmv", 101},
                                           ProbeCase{"song.Wma", 101}, ProbeCase{"/a.b/c.d/x.wMa", 101},
                                           ProbeCase{"clip.asf", 0}, ProbeCase{"movie.wmv.bak", 0}, ProbeCase{"wmv", 0},
                                           ProbeCase{"movie.wm", 0}, ProbeCase{"movie.wmvx", 0}, ProbeCase{nullptr, 0},
                                           ProbeCase{"dir.wmv/file", 0}, ProbeCase{"movie.", 0}, ProbeCase{"", 0}),
                         [](const auto& test) { return NamePart(test.param.filename); });

TEST(MatchExtension, ComparesEachEntryOfTheListWithoutCase) {
    EXPECT_EQ(match_extension("a.ASF", "wmv,asf,wma"), 1);
    EXPECT_EQ(match_extension("a.wma", "wmv,asf,wma"), 1);
    EXPECT_EQ(match_extension("a.mp4", "wmv,asf,wma"), 0);
    EXPECT_EQ(match_extension("a.", "wmv,,asf"), 1) << "an empty entry matches an empty extension";
    // A shorter extension must not pass as a prefix of an entry: "as" is not "asf".
    EXPECT_EQ(match_extension("a.as", "wmv,asf"), 0);
    EXPECT_EQ(match_extension(nullptr, "wmv"), 0);
    // The list entry of 40 letters is cut to 31, so a name with 31 of them matches. The name's own
    // extension is not cut, so all 40 letters compared with the 31 kept do not match.
    const std::string longExt(40, 'q');
    EXPECT_EQ(match_extension(("a." + longExt.substr(0, 31)).c_str(), longExt.c_str()), 1)
        << "entries count on their first 31 characters";
    EXPECT_EQ(match_extension(("a." + longExt).c_str(), longExt.c_str()), 0);
}

// The null context shows that the callback never looks at the stream state, and the unchanged 1234
// that it does not write through pos either.
TEST(ReadTimestamp, AnswersZeroAndTouchesNothing) {
    int64_t pos = 1234;
    EXPECT_EQ(xwmv_read_timestamp(nullptr, 0, &pos, 99), 0);
    EXPECT_EQ(xwmv_read_timestamp(nullptr, 7, &pos, -1), 0);
    EXPECT_EQ(pos, 1234);
}

// Timestamps are in the host's microseconds, while setRange spells out the expected runtime call
// in units of 100 ns, ten times as many.
struct SeekCase {
    const char* name;
    bool durationKnown;  // 60 s, else the header is unavailable and the duration 0
    int64_t timestamp;
    std::string setRange;
};

class SeekTest : public FakeRuntimeTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, SetsTheRuntimeRangeAndTheFirstStreamsTimestamp) {
    const SeekCase& c = GetParam();
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), fake::VideoStream(2, "WMV2", 4, 2, 400000)};
    // 600000000 units of 100 ns are 60 s, which the host must see as 60000000 microseconds.
    fake::g_reader.attributes[u"Duration"] = fake::QwordValue(600000000);
    // Refusing the header interface leaves the open itself successful but the duration at 0, the
    // state the last case needs.
    if (!c.durationKnown) fake::g_reader.faults["QI:IWMHeaderInfo"] = E_NOINTERFACE;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    ASSERT_EQ(open->ic->duration, c.durationKnown ? 60000000 : 0);
    // Opening has made runtime calls of its own; they are dropped so that the comparison below
    // sees the seek's single call.
    fake::g_reader.calls.clear();
    EXPECT_EQ(xwmv_read_seek(open->ic, 1, c.timestamp, 0), 0);
    EXPECT_EQ(fake::g_reader.calls, std::vector<std::string>{c.setRange});
    // The seek names stream 1, yet the timestamp is checked on stream 0. It is the value asked
    // for, also where the range restarted: 70000000 stays 70000000 although SetRange got 0.
    EXPECT_EQ(open->ic->streams[0]->cur_dts, c.timestamp);
}

// The limit is inclusive: 60000000 equals the duration and becomes 600000000, while 70000000 lies
// beyond it and restarts at 0. A negative time goes to 0 too. With an unknown duration of 0, even
// 1 microsecond is beyond the end.
INSTANTIATE_TEST_SUITE_P(Times, SeekTest,
                         ::testing::Values(SeekCase{"inside", true, 5000000, "SetRange(50000000,0)"},
                                           SeekCase{"beyondRestarts", true, 70000000, "SetRange(0,0)"},
                                           SeekCase{"exactlyTheDuration", true, 60000000, "SetRange(600000000,0)"},
                                           SeekCase{"start", true, 0, "SetRange(0,0)"},
                                           SeekCase{"beforeTheStart", true, -5, "SetRange(0,0)"},
                                           SeekCase{"noDurationRestarts", false, 1, "SetRange(0,0)"}),
                         [](const auto& test) { return std::string(test.param.name); });

// The input format's callbacks over the fake runtime.
using InputFormatTest = FakeRuntimeTest;

TEST_F(InputFormatTest, SeekThatTheRuntimeDoesNotConfirmFails) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100)};
    fake::g_reader.attributes[u"Duration"] = fake::QwordValue(600000000);
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    // 77 is a marker that no seek here asks for, so a timestamp written before the runtime's
    // answer was checked would show.
    open->ic->streams[0]->cur_dts = 77;
    // S_FALSE counts as success for the SUCCEEDED macro, yet the seek has to fail on it just as on
    // E_FAIL.
    for (HRESULT answer : {S_FALSE, E_FAIL}) {
        fake::g_reader.faults["SetRange"] = answer;
        EXPECT_EQ(xwmv_read_seek(open->ic, 0, 5000000, 0), -1);
        EXPECT_EQ(open->ic->streams[0]->cur_dts, 77) << "unchanged";
    }
}

TEST_F(InputFormatTest, ReadingAfterASeekStartsAtTheRequestedTime) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100)};
    fake::g_reader.attributes[u"Duration"] = fake::QwordValue(600000000);
    // Ten one-second samples of stream 1, each carrying its own second as its only byte, so the
    // data tells which sample a packet came from.
    for (QWORD t = 0; t < 10; ++t) fake::g_reader.samples.push_back({1, t * 10000000, 10000000, {BYTE(t)}});
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    // With stream -1 FFmpeg takes the timestamp in microseconds, so this is 3 s and the packet
    // must hold byte 3.
    ASSERT_EQ(host::av_seek_frame(open->ic, -1, 3000000, 0), 0);
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    ASSERT_EQ(host::av_read_frame(open->ic, &pkt), 0);
    EXPECT_EQ(pkt.pts, 3000000);
    EXPECT_EQ(pkt.data[0], 3);
    host::av_free_packet(&pkt);
}

// The host's discard settings reach the runtime through the stream selection
// before the next sample is read, at the position a seek since has set. After
// reading has begun a discard waits for the next seek, and a stream taken
// back comes again from the last packet's time, the other streams going on
// after what they gave. A refused call leaves selection and position as they were.
struct DiscardStep {
    enum Kind { DiscardVideo, TakeVideo, DiscardAudio, Seek3s, Read } kind;
    std::vector<std::string> calls;  // what the module called for this step
    int64_t pts = -1;                // Read: the packet's time
    // A plain call name fails that call for every stream; a suffix such as "SetStreamsSelected:2"
    // fails it for stream 2 alone.
    const char* refused = nullptr;   // the call that fails during this step
};

struct HostDiscardCase {
    const char* name;
    std::vector<DiscardStep> steps;
};

// In SetStreamsSelected the second number is the runtime's selection, 0 for off and 2 for on. A
// change sends the state of both streams again, not just of the one that changed, and then sets
// the range, here to 0 because nothing has been read or sought yet.
const std::vector<std::string> kVideoOff = {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                            "SetStreamsSelected(2,0)", "SetReadStreamSamples(2,0)", "SetRange(0,0)"};
// The "Here" lists stop before the range, so that each case can add the position it expects
// through Then.
const std::vector<std::string> kVideoOffHere = {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                                "SetStreamsSelected(2,0)", "SetReadStreamSamples(2,0)"};
const std::vector<std::string> kAllOnHere = {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                             "SetStreamsSelected(2,2)", "SetReadStreamSamples(2,0)"};
// The last packet given before the take-back was at 1000000 microseconds, hence a range starting
// at 10000000.
const std::vector<std::string> kVideoBackAt1s = {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                                 "SetStreamsSelected(2,2)", "SetReadStreamSamples(2,0)",
                                                 "SetRange(10000000,0)"};

// The list is taken by value, so the shared constants stay as they are and calls to Then can be
// nested.
std::vector<std::string> Then(std::vector<std::string> calls, const std::string& more) {
    calls.push_back(more);
    return calls;
}

class HostDiscardTest : public FakeRuntimeTest, public ::testing::WithParamInterface<HostDiscardCase> {};

TEST_P(HostDiscardTest, SelectionFollowsTheHostStreamsDiscard) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), fake::VideoStream(2, "WMV2", 4, 2, 400000)};
    fake::g_reader.attributes[u"Duration"] = fake::QwordValue(600000000);
    // Only stream 1 has samples. afterReadingWaitsForASeek still expects a packet once audio is
    // switched off, so these cases check calls and times, not whether the runtime filters.
    for (QWORD t = 0; t < 10; ++t) fake::g_reader.samples.push_back({1, t * 10000000, 10000000, {BYTE(t)}});
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    // The runtime numbers its streams 1 and 2; the host's array has its own indexes, so the reader
    // translates.
    const int video = open->Reader()->GetStreamIndex(2);
    const int audio = open->Reader()->GetStreamIndex(1);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    int step = 0;
    for (const DiscardStep& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        fake::g_reader.calls.clear();
        // Faults last for one step only, so the step after a refusal shows whether the module
        // recovers.
        fake::g_reader.faults.clear();
        if (s.refused) fake::g_reader.faults[s.refused] = E_FAIL;
        switch (s.kind) {
            // Changing discard is a plain field write that the module cannot notice, so these
            // steps expect no calls; the next read picks the change up.
            case DiscardStep::DiscardVideo: open->ic->streams[video]->discard = host::AVDISCARD_ALL; break;
            case DiscardStep::TakeVideo: open->ic->streams[video]->discard = host::AVDISCARD_DEFAULT; break;
            case DiscardStep::DiscardAudio: open->ic->streams[audio]->discard = host::AVDISCARD_ALL; break;
            case DiscardStep::Seek3s: ASSERT_EQ(xwmv_read_seek(open->ic, 0, 3000000, 0), 0); break;
            case DiscardStep::Read: {
                host::AVPacket pkt;
                host::av_init_packet(&pkt);
                // The callback is called directly, not through av_read_frame, so no host buffering
                // stands between a step and its calls.
                ASSERT_EQ(xwmv_read_packet(open->ic, &pkt), 0);
                EXPECT_EQ(pkt.pts, s.pts);
                host::av_free_packet(&pkt);
                break;
            }
        }
        EXPECT_EQ(fake::g_reader.calls, s.calls);
    }
}

// In takenBackAfterReading, packets at 0 and 1 s are out when video returns. The range goes back
// to 1 s for the video, the audio packet at 1 s is dropped as already given, and the read yields 2
// s. In the refused cases only the stream whose state had changed is put back: after a failed
// SetRange in a take-back, stream 2 goes to 0 again, the read goes on at 1 s, and the next read
// tries the take-back once more.
INSTANTIATE_TEST_SUITE_P(
    Orders, HostDiscardTest,
    ::testing::Values(
        HostDiscardCase{"nothingDiscarded", {{DiscardStep::Read, {}, 0}, {DiscardStep::Read, {}, 1000000}}},
        HostDiscardCase{"beforeTheFirstRead", {{DiscardStep::DiscardVideo, {}}, {DiscardStep::Read, kVideoOff, 0}}},
        HostDiscardCase{"afterASeek",
                        {{DiscardStep::Seek3s, {"SetRange(30000000,0)"}},
                         {DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read, Then(kVideoOffHere, "SetRange(30000000,0)"), 3000000}}},
        HostDiscardCase{"takenBackBeforeReading",
                        {{DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read, kVideoOff, 0},
                         {DiscardStep::Seek3s, {"SetRange(30000000,0)"}},
                         {DiscardStep::TakeVideo, {}},
                         {DiscardStep::Read, Then(kAllOnHere, "SetRange(30000000,0)"), 3000000}}},
        HostDiscardCase{"afterReadingWaitsForASeek",
                        {{DiscardStep::Read, {}, 0},
                         {DiscardStep::DiscardAudio, {}},
                         {DiscardStep::Read, {}, 1000000},
                         {DiscardStep::Seek3s, {"SetRange(30000000,0)"}},
                         {DiscardStep::Read,
                          {"SetStreamsSelected(1,0)", "SetReadStreamSamples(1,0)", "SetStreamsSelected(2,2)",
                           "SetReadStreamSamples(2,0)", "SetRange(30000000,0)"},
                          3000000}}},
        HostDiscardCase{"takenBackAfterReading",
                        {{DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read, kVideoOff, 0},
                         {DiscardStep::Read, {}, 1000000},
                         {DiscardStep::TakeVideo, {}},
                         // The audio packet at 1 s came already.
                         {DiscardStep::Read, kVideoBackAt1s, 2000000},
                         {DiscardStep::Read, {}, 3000000}}},
        HostDiscardCase{"refusedTakeBackKeepsSelectionAndPosition",
                        {{DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read, kVideoOff, 0},
                         {DiscardStep::TakeVideo, {}},
                         {DiscardStep::Read, Then(Then(kAllOnHere, "SetRange(0,0)"), "SetStreamsSelected(2,0)"),
                          1000000, "SetRange"},
                         {DiscardStep::Read, kVideoBackAt1s, 2000000}}},
        HostDiscardCase{"refusedSelectionBeforeReadingChangesNothing",
                        {{DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read,
                          {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetStreamsSelected(2,0)"},
                          0,
                          "SetStreamsSelected:2"},
                         // Reading has begun: the discard waits for a seek.
                         {DiscardStep::Read, {}, 1000000},
                         {DiscardStep::Seek3s, {"SetRange(30000000,0)"}},
                         {DiscardStep::Read, Then(kVideoOffHere, "SetRange(30000000,0)"), 3000000}}},
        HostDiscardCase{"refusedWindowPutsTheSelectionBack",
                        {{DiscardStep::DiscardVideo, {}},
                         {DiscardStep::Read, Then(kVideoOff, "SetStreamsSelected(2,2)"), 0, "SetRange"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(InputFormatTest, FailedHeaderLeavesNoReader) {
    fake::g_reader.faults["OpenStream"] = E_FAIL;
    host::AVFormatContext* s = host::av_alloc_format_context();
    ASSERT_EQ(host::url_fopen(&s->pb, input.c_str(), host::URL_RDONLY), 0);
    // The slot starts with a value that is not null, so finding null afterwards proves that the
    // failing callback cleared it and did not just leave it alone.
    CCustomReader* slot = reinterpret_cast<CCustomReader*>(0x1);
    s->priv_data = &slot;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xwmv_read_header(s, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open file (hr=0x80004005).\n");
    EXPECT_EQ(slot, nullptr);
    // Closing must cope with the null slot that a failed header leaves.
    EXPECT_EQ(xwmv_read_close(s), 0);
    // The slot is a local variable, so the context has to let go of its address before it is
    // freed.
    s->priv_data = nullptr;
    host::url_fclose(&s->pb);
    host::av_free_format_context(s);
}

// A null slot is an error for reading and seeking, but closing has nothing to do and reports
// success.
TEST_F(InputFormatTest, CallbacksWithoutAReaderFail) {
    host::AVFormatContext* s = host::av_alloc_format_context();
    CCustomReader* slot = nullptr;
    s->priv_data = &slot;
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    EXPECT_EQ(xwmv_read_packet(s, &pkt), -1);
    EXPECT_EQ(xwmv_read_seek(s, 0, 0, 0), -1);
    EXPECT_EQ(xwmv_read_close(s), 0);
    s->priv_data = nullptr;
    host::av_free_format_context(s);
}

}  // namespace
