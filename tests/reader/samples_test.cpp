// Stream selection, read windows, sample delivery and closing against the fake.
#include <gtest/gtest.h>

#include "input_format.h"
#include "reader_fixture.h"

namespace {

using SamplesTest = FakeRuntimeTest;

// Scripts the fake runtime and checks what the reader asks of it and what it hands to the host.
// OpenDirect gives a CCustomReader whose methods are called one by one and answer HRESULTs;
// OpenThroughHost goes through the host's callbacks, where the end of the file becomes -1. Streams
// are set before the open, and faults are put into a map keyed by call name, some with a stream
// number. The fake logs calls as text and counts its live objects, which lets the tests check
// order and release.
const std::vector<fake::FileStream> kAudioVideo = {fake::AudioStream(1, 2, 44100),
                                                   fake::VideoStream(2, "WMV2", 4, 2, 400000)};
const std::vector<fake::FileStream> kAudioOnly = {fake::AudioStream(1, 2, 44100)};

// One set of read options and the exact log it must cause. Times are milliseconds and become a
// start and a length in 100-ns units: 1000 to 5000 gives 10,000,000 and (5000 - 1000) * 10,000 =
// 40,000,000. With byFrame and a video stream they are frame numbers instead, 100 to 250 giving
// start 100 and length 150; without video they fall back to milliseconds. An end of 0 gives length
// 0, to the end. In the log, selection is 2 for on and 0 for off.
struct WindowCase {
    const char* name;
    bool video;
    DWORD start, end;
    BOOL compressed, audioOn, videoOn, byFrame;
    std::vector<std::string> calls;
};

class ReadWindowTest : public FakeRuntimeTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ReadWindowTest, SelectsStreamsAndSetsTheRange) {
    const WindowCase& w = GetParam();
    fake::g_reader.streams = w.video ? kAudioVideo : kAudioOnly;
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK) << direct->output;
    // The options only take effect in SelectStreams, so this call must come first.
    ASSERT_EQ(direct->reader->SetReadOptions(w.start, w.end, w.compressed, w.audioOn, w.videoOn, w.byFrame), S_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(direct->reader->SelectStreams(), S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The log is compared whole, so neither the open nor SetReadOptions may add a call of its own.
    EXPECT_EQ(fake::g_reader.calls, w.calls);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Options, ReadWindowTest,
    ::testing::Values(
        WindowCase{"construction", true, 0, 0, FALSE, TRUE, TRUE, FALSE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetStreamsSelected(2,2)",
                    "SetReadStreamSamples(2,0)", "SetRange(0,0)"}},
        WindowCase{"milliseconds", false, 1000, 5000, FALSE, TRUE, TRUE, FALSE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetRange(10000000,40000000)"}},
        WindowCase{"openEnded", false, 1000, 0, FALSE, TRUE, TRUE, FALSE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetRange(10000000,0)"}},
        WindowCase{"byFrame", true, 100, 250, FALSE, TRUE, TRUE, TRUE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetStreamsSelected(2,2)",
                    "SetReadStreamSamples(2,0)", "SetRangeByFrame(2,100,150)"}},
        WindowCase{"byFrameToTheEnd", true, 100, 0, FALSE, TRUE, TRUE, TRUE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetStreamsSelected(2,2)",
                    "SetReadStreamSamples(2,0)", "SetRangeByFrame(2,100,0)"}},
        WindowCase{"byFrameWithoutVideo", false, 100, 250, FALSE, TRUE, TRUE, TRUE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetRange(1000000,1500000)"}},
        WindowCase{"offAndCompressed", true, 0, 0, TRUE, FALSE, FALSE, FALSE,
                   {"SetStreamsSelected(1,0)", "SetReadStreamSamples(1,1)", "SetStreamsSelected(2,0)",
                    "SetReadStreamSamples(2,1)", "SetRange(0,0)"}},
        // 4,294,967 s in 100-ns units needs 64 bits.
        WindowCase{"largeWindow", false, 0, 0xFFFFFFFFu, FALSE, TRUE, TRUE, FALSE,
                   {"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetRange(0,42949672950000)"}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(SamplesTest, InvalidWindowIsRefusedAndChangesNothing) {
    fake::g_reader.streams = kAudioOnly;
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    CCustomReader& r = *direct->reader;
    // A valid window goes in first, so that there is something for the refused calls to disturb.
    ASSERT_EQ(r.SetReadOptions(2000, 3000, FALSE, TRUE, TRUE, FALSE), S_OK);
    // The refused calls also turn audio off and compression on; the log below still shows stream 1
    // selected and uncompressed, so a refusal stores none of its arguments.
    EXPECT_EQ(r.SetReadOptions(1000, 500, TRUE, FALSE, FALSE, FALSE), E_INVALIDARG);
    // An end equal to the start is refused as well.
    EXPECT_EQ(r.SetReadOptions(700, 700, TRUE, FALSE, FALSE, FALSE), E_INVALIDARG);
    ASSERT_EQ(r.SelectStreams(), S_OK);
    EXPECT_EQ(fake::g_reader.calls, (std::vector<std::string>{"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                                              "SetRange(20000000,10000000)"}));
    // An end of 0 is exempt from the order check, even though it lies below the start.
    EXPECT_EQ(r.SetReadOptions(5, 0, FALSE, TRUE, TRUE, FALSE), S_OK);
    EXPECT_EQ(r.SetReadOptions(0, 0, FALSE, TRUE, TRUE, FALSE), S_OK);
}

// fault names the call to refuse, and byFrame decides which of the two range calls is reached.
// callsMade counts the refused call too: with two streams there are two calls each, so the range
// call is the fifth.
struct SelectFailure {
    const char* name;
    std::string fault;
    BOOL byFrame;
    std::string output;
    size_t callsMade;
};

class SelectFailureTest : public FakeRuntimeTest, public ::testing::WithParamInterface<SelectFailure> {};

TEST_P(SelectFailureTest, PrintsTheRefusedCallAndStops) {
    fake::g_reader.streams = kAudioVideo;
    fake::g_reader.faults[GetParam().fault] = NS_E_INVALID_REQUEST;
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    // Frame ranges need a video stream, which kAudioVideo supplies; otherwise SetRangeByFrame
    // would not be reached.
    ASSERT_EQ(direct->reader->SetReadOptions(0, 0, FALSE, TRUE, TRUE, GetParam().byFrame), S_OK);
    testing::internal::CaptureStdout();
    // The runtime's code comes back unchanged, not as a general failure.
    EXPECT_EQ(direct->reader->SelectStreams(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().output);
    EXPECT_EQ(fake::g_reader.calls.size(), GetParam().callsMade) << "no call after the refused one";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SelectFailureTest,
    ::testing::Values(
        SelectFailure{"audioSelection", "SetStreamsSelected:1", FALSE, "SetStreamsSelected (hr=0xc00d002b).\n", 1},
        SelectFailure{"videoSamples", "SetReadStreamSamples:2", FALSE, "SetReadStreamSamples (hr=0xc00d002b).\n", 4},
        SelectFailure{"frameRange", "SetRangeByFrame", TRUE, "SetRangeByFrame (hr=0xc00d002b).\n", 5},
        SelectFailure{"timeRange", "SetRange", FALSE, "SetRange (hr=0xc00d002b).\n", 5}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SamplesTest, HeaderSucceedsEvenWhenSelectionIsRefused) {
    fake::g_reader.streams = kAudioOnly;
    fake::g_reader.faults["SetStreamsSelected:1"] = E_FAIL;
    auto open = OpenThroughHost(input);
    EXPECT_EQ(open->result, 0);
    // One line alone, as selection stops at its first refusal; the open still answers 0.
    EXPECT_EQ(open->output, "SetStreamsSelected (hr=0x80004005).\n");
}

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> bytes;
    for (int v : values) bytes.push_back(BYTE(v));
    return bytes;
}

TEST_F(SamplesTest, PacketsCarryTheSampleInMicrosecondsAndItsHostStream) {
    fake::g_reader.streams = {fake::AudioStream(5, 2, 44100), fake::VideoStream(9, "WMV2", 4, 2, 400000)};
    // A sample is stream number, time, duration and payload, with both times in 100-ns units.
    fake::g_reader.samples = {{5, 15, 400000, Bytes({1, 2, 3})},
                              {9, 400000, 400000, std::vector<BYTE>(12, 0x42)},
                              {5, (QWORD(1) << 40) + 9, (QWORD(1) << 36) + 5, Bytes({7})}};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;

    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    ASSERT_EQ(xwmv_read_packet(open->ic, &pkt), 0);
    // 15 units are 1.5 microseconds, and the fraction is cut off.
    EXPECT_EQ(pkt.pts, 1);
    EXPECT_EQ(pkt.duration, 40000);
    // The index is the stream's place in the host's list, not its number in the file: 5 becomes 0
    // and 9 becomes 1.
    EXPECT_EQ(pkt.stream_index, 0);
    ASSERT_EQ(pkt.size, 3);
    EXPECT_EQ(std::vector<BYTE>(pkt.data, pkt.data + 3), Bytes({1, 2, 3}));
    // Each payload is freed before pkt is used again, since the next read replaces the pointer to
    // it.
    host::av_free_packet(&pkt);

    ASSERT_EQ(xwmv_read_packet(open->ic, &pkt), 0);
    EXPECT_EQ(pkt.pts, 40000);
    EXPECT_EQ(pkt.stream_index, 1);
    EXPECT_EQ(pkt.size, 12);
    host::av_free_packet(&pkt);

    ASSERT_EQ(xwmv_read_packet(open->ic, &pkt), 0);
    // The time needs more than 32 bits even after the division: 1,099,511,627,785 / 10 =
    // 109,951,162,778.
    EXPECT_EQ(pkt.pts, int64_t(((QWORD(1) << 40) + 9) / 10));
    // 68,719,476,741 / 10 = 6,871,947,674, whose low 32 bits are 2,576,980,378; as an int that
    // reads -1,717,986,918.
    EXPECT_EQ(pkt.duration, int(uint32_t(((QWORD(1) << 36) + 5) / 10))) << "kept to 32 bits";
    host::av_free_packet(&pkt);
    EXPECT_EQ(fake::g_reader.liveObjects, 1) << "only the runtime reader: every sample was released";
}

TEST_F(SamplesTest, EndOfFileGivesNoMoreSamplesAndAnEmptyPacket) {
    fake::g_reader.streams = kAudioOnly;
    fake::g_reader.samples = {{1, 0, 10, Bytes({1})}};
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    ASSERT_EQ(direct->reader->ReadPacket(&pkt), S_OK);
    host::av_free_packet(&pkt);
    // A leftover pointer and size show that ReadPacket clears the packet even when it has no
    // sample. The array is static, so dropping the pointer leaks nothing.
    static uint8_t stale[4];
    pkt.data = stale;
    pkt.size = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(direct->reader->ReadPacket(&pkt), NS_E_NO_MORE_SAMPLES);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the end is no error to report";
    EXPECT_EQ(pkt.data, nullptr);
    EXPECT_EQ(pkt.size, 0);
}

TEST_F(SamplesTest, EndOfFileAnswersMinusOneThroughTheCallback) {
    fake::g_reader.streams = kAudioOnly;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    // No samples were scripted, so the first read already meets the end.
    EXPECT_EQ(xwmv_read_packet(open->ic, &pkt), -1);
    EXPECT_EQ(pkt.data, nullptr);
}

// Samples of streams the host does not know never reach it with a bad index.
TEST_F(SamplesTest, SamplesWithoutAHostStreamAreSkipped) {
    fake::FileStream script;
    script.type = WMMEDIATYPE_Script;
    script.number = 2;
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), script};
    // 2 belongs to the script stream, for which the host has no stream; 0, 128 and 200 match no
    // stream of the file. Only the fifth sample can be delivered.
    fake::g_reader.samples = {{2, 0, 10, Bytes({9})},   {0, 1, 10, Bytes({9})}, {200, 2, 10, Bytes({9})},
                              {128, 3, 10, Bytes({9})}, {1, 4, 10, Bytes({4})}, {2, 5, 10, Bytes({9})}};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    // One call has to pass over four samples before it finds a usable one.
    ASSERT_EQ(host::av_read_frame(open->ic, &pkt), 0);
    EXPECT_EQ(pkt.stream_index, 0);
    ASSERT_EQ(pkt.size, 1);
    EXPECT_EQ(pkt.data[0], 4);
    host::av_free_packet(&pkt);
    EXPECT_LT(host::av_read_frame(open->ic, &pkt), 0) << "only skipped samples remain";
    // Skipped samples are consumed as well, so the fake has handed out all six.
    EXPECT_EQ(fake::g_reader.nextSample, fake::g_reader.samples.size());
}

TEST_F(SamplesTest, RuntimeFailuresArePassedOnAndReleaseTheSample) {
    fake::g_reader.streams = kAudioOnly;
    fake::g_reader.samples = {{1, 0, 10, Bytes({1})}, {1, 10, 10, Bytes({2})}};
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    // The open reader holds objects of its own, so the count is compared with this baseline and
    // not with 0.
    const int held = fake::g_reader.liveObjects;
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    fake::g_reader.faults["GetNextSample"] = NS_E_FILE_READ;
    EXPECT_EQ(direct->reader->ReadPacket(&pkt), NS_E_FILE_READ);
    // Without clearing, GetNextSample would fail again and the next fault would never be reached.
    fake::g_reader.faults.clear();
    // This call fails after the sample was taken, so the first sample is used up and must be
    // released on the error path.
    fake::g_reader.faults["GetBufferAndLength"] = E_UNEXPECTED;
    EXPECT_EQ(direct->reader->ReadPacket(&pkt), E_UNEXPECTED);
    EXPECT_EQ(pkt.data, nullptr);
    EXPECT_EQ(fake::g_reader.liveObjects, held) << "the failed sample was released";
    fake::g_reader.faults.clear();
    ASSERT_EQ(direct->reader->ReadPacket(&pkt), S_OK);
    // The second sample arrives: of the two failures, only the later one consumed a sample.
    EXPECT_EQ(pkt.data[0], 2);
    host::av_free_packet(&pkt);
}

TEST_F(SamplesTest, PayloadTheHostCannotAllocateFailsWithOutOfMemory) {
    fake::g_reader.streams = kAudioOnly;
    fake::g_reader.samples = {{1, 0, 10, Bytes({1})}};
    // 2,147,483,648 is one more than a signed 32-bit size holds, while the real payload is a
    // single byte; copying before the allocation is checked would read far past it.
    fake::g_reader.reportedLength = 0x80000000u;  // more than a host packet can hold
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    const int held = fake::g_reader.liveObjects;
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    EXPECT_EQ(direct->reader->ReadPacket(&pkt), E_OUTOFMEMORY);
    EXPECT_EQ(pkt.data, nullptr);
    EXPECT_EQ(pkt.size, 0);
    EXPECT_EQ(fake::g_reader.liveObjects, held) << "the sample was released";
}

TEST_F(SamplesTest, CloseReleasesTheRuntimeAndItsStreamReference) {
    fake::g_reader.streams = kAudioOnly;
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    EXPECT_EQ(direct->reader->Close(), S_OK);
    EXPECT_EQ(direct->reader->GetSyncReader(), nullptr);
    // Down to 0, so the runtime's reference to the input stream is gone too.
    EXPECT_EQ(fake::g_reader.liveObjects, 0);
    EXPECT_EQ(fake::g_reader.calls.back(), "Close()");
    EXPECT_EQ(direct->reader->Close(), S_OK) << "a second close has nothing to do";
}

TEST_F(SamplesTest, FailedCloseKeepsBothReferencesForTheDestructor) {
    fake::g_reader.streams = kAudioOnly;
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK);
    // The fault stays set while the destructor runs, so release there cannot depend on a
    // successful Close.
    fake::g_reader.faults["Close"] = E_FAIL;
    EXPECT_EQ(direct->reader->Close(), E_FAIL);
    EXPECT_NE(direct->reader->GetSyncReader(), nullptr);
    direct->reader.reset();
    EXPECT_EQ(fake::g_reader.liveObjects, 0) << "the destructor released what Close left";
}

TEST_F(SamplesTest, CloseCallbackDestroysTheReaderEvenWhenTheRuntimeCloseFails) {
    fake::g_reader.streams = kAudioOnly;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    fake::g_reader.faults["Close"] = E_FAIL;
    // The callback answers 0 whatever the runtime's Close says, and the reader is gone afterwards,
    // so a second call finds none.
    EXPECT_EQ(xwmv_read_close(open->ic), 0);
    EXPECT_EQ(open->Reader(), nullptr);
    EXPECT_EQ(fake::g_reader.liveObjects, 0);
    EXPECT_EQ(xwmv_read_close(open->ic), 0) << "nothing left to close";
}

}  // namespace
