// Opening and stream discovery against the fault-injecting fake runtime,
// through the host's av_open_input_file and the input format "xwmv".
#include <gtest/gtest.h>

#include "input_format.h"
#include "passthrough_codecs.h"
#include "reader_fixture.h"
#include "runtime_library.h"

namespace {

using DiscoveryTest = FakeRuntimeTest;

// Gives a code in the form the module prints, such as 0x80004005 for E_FAIL, so that expected
// output can be put together from the injected code.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(hr));
    return text;
}

TEST_F(DiscoveryTest, AudioOnlyFileDeclaresDecodedAudioAndRequestsNoVideoOutput) {
    fake::g_reader.streams = {fake::AudioStream(3, 2, 44100)};
    // 7 is neither of the flag's two values, so any write to it during the open would show.
    g_decodedVideoIsIyuv = 7;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    EXPECT_EQ(open->output, "");
    ASSERT_EQ(open->ic->nb_streams, 1u);
    const host::AVStream* st = open->ic->streams[0];
    // The host stream's id is the number the file gives the stream, not its position: this only
    // stream has index 0 and id 3.
    EXPECT_EQ(st->id, 3);
    // Timestamps count in microseconds, the same unit as the duration checked further down.
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->time_base.den, 1000000);
    EXPECT_EQ(st->pts_wrap_bits, 32);
    const host::AVCodecContext* c = st->codec;
    EXPECT_EQ(c->codec_type, host::CODEC_TYPE_AUDIO);
    EXPECT_EQ(c->codec_id, CODEC_ID_WMA9X);
    // For audio the tag carries the stream number; for video it carries the FourCC of the decoded
    // picture.
    EXPECT_EQ(c->codec_tag, 3u);
    EXPECT_EQ(c->channels, 2);
    EXPECT_EQ(c->sample_rate, 44100);
    EXPECT_EQ(c->bit_rate, 128000);
    EXPECT_EQ(c->block_align, 2973);
    EXPECT_EQ(c->bits_per_sample, 16);
    // Only video needs an output format to be requested; audio is taken as the runtime offers it.
    EXPECT_TRUE(fake::g_reader.outputRequests.empty());
    EXPECT_EQ(g_decodedVideoIsIyuv, 7) << "no video stream: the flag is left alone";
    EXPECT_EQ(open->Reader()->GetAudioStreamNumber(), 3);
    // 0 means that there is no video stream. It cannot be mistaken for a real one, because a
    // stream numbered 0 makes the open fail (see streamNumberZero).
    EXPECT_EQ(open->Reader()->GetVideoStreamNumber(), 0);
    // The fake read the file's first bytes and size through the module's stream.
    EXPECT_EQ(fake::g_reader.statSize, 1000u);
    EXPECT_EQ(fake::g_reader.firstBytes, (std::vector<BYTE>{0, 1, 2, 3}));
}

TEST_F(DiscoveryTest, TwoAudioStreamsGetTwoHostStreamsAndTheFirstIsSelected) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), fake::AudioStream(2, 1, 22050)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    ASSERT_EQ(open->ic->nb_streams, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(open->ic->streams[i]->id, i + 1);
        EXPECT_EQ(open->ic->streams[i]->codec->codec_tag, unsigned(i + 1));
        // GetStreamIndex translates the file's number, counted here from 1, into the host's index,
        // counted from 0.
        EXPECT_EQ(open->Reader()->GetStreamIndex(unsigned(i + 1)), i);
    }
    EXPECT_EQ(open->ic->streams[1]->codec->sample_rate, 22050);
    EXPECT_EQ(open->Reader()->GetAudioStreamNumber(), 1);
    // Both streams are declared, but only number 1 is selected in the runtime. The range is set
    // once, after the streams have been gone through.
    EXPECT_EQ(fake::g_reader.calls,
              (std::vector<std::string>{"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)", "SetRange(0,0)"}));
}

struct AudioCase {
    WORD channels;
    DWORD rate;
    // What the host stream must declare. It differs from the source format where the runtime
    // delivers something simpler.
    int declaredChannels;
    int declaredRate;
};

class AudioDeclarationTest : public FakeRuntimeTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioDeclarationTest, DeclaresWhatTheRuntimeDelivers) {
    fake::g_reader.streams = {fake::AudioStream(1, GetParam().channels, GetParam().rate)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    EXPECT_EQ(open->ic->streams[0]->codec->channels, GetParam().declaredChannels);
    EXPECT_EQ(open->ic->streams[0]->codec->sample_rate, GetParam().declaredRate);
}

// In these rows six channels become two, while one, two, five and eight stay. Rates above 48000
// are halved once: 96000 gives 48000, and 192000 gives 96000 without being halved again.
INSTANTIATE_TEST_SUITE_P(ChannelsAndRates, AudioDeclarationTest,
                         ::testing::Values(AudioCase{6, 96000, 2, 48000}, AudioCase{8, 48000, 8, 48000},
                                           AudioCase{2, 88200, 2, 44100}, AudioCase{2, 192000, 2, 96000},
                                           AudioCase{1, 48000, 1, 48000}, AudioCase{6, 44100, 2, 44100},
                                           AudioCase{5, 8000, 5, 8000}),
                         [](const auto& test) {
                             // The source format names the test, for example 6ch96000, so the rows
                             // must differ in channels or rate.
                             return std::to_string(test.param.channels) + "ch" + std::to_string(test.param.rate);
                         });

struct VideoCase {
    const char* fourcc;
    bool iyuv;
};

class VideoRequestTest : public FakeRuntimeTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoRequestTest, RequestsPlanarPicturesInTheOrderTheSourceDecodesTo) {
    // The audio stream comes first so that the video stream's number, 2, differs from its profile
    // index, 1. Mixing up the two would then show in the request.
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100),
                              fake::VideoStream(2, GetParam().fourcc, 320, 240, 400000)};
    g_decodedVideoIsIyuv = 7;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    const uint32_t fourcc = GetParam().iyuv ? MakeFourCC('I', 'Y', 'U', 'V') : MakeFourCC('Y', 'V', '1', '2');
    ASSERT_EQ(fake::g_reader.outputRequests.size(), 1u);
    const fake::OutputRequest& r = fake::g_reader.outputRequests[0];
    EXPECT_EQ(r.output, 1u) << "the profile index of the video stream";
    EXPECT_EQ(r.subtype, MediaSubtypeFromTag(fourcc));
    EXPECT_EQ(r.compression, fourcc);
    // Both orders are planar with 12 bits per pixel, so a 320x240 picture takes 115200 bytes.
    EXPECT_EQ(r.sizeImage, 320u * 240u * 12u / 8u);
    EXPECT_EQ(r.bitCount, 12);
    EXPECT_EQ(r.fixedSize, TRUE);
    EXPECT_EQ(r.temporal, FALSE);

    ASSERT_EQ(open->ic->nb_streams, 2u);
    const host::AVCodecContext* c = open->ic->streams[1]->codec;
    EXPECT_EQ(open->ic->streams[1]->id, 2);
    EXPECT_EQ(c->codec_type, host::CODEC_TYPE_VIDEO);
    EXPECT_EQ(c->codec_id, CODEC_ID_WMV3X) << "every source goes to the pass-through decoder";
    EXPECT_EQ(c->width, 320);
    EXPECT_EQ(c->height, 240);
    EXPECT_EQ(c->pix_fmt, host::PIX_FMT_YUV420P);
    EXPECT_EQ(c->bit_rate, 800000);
    // The tag names the layout of the decoded picture, not the codec in the file: a WMV2 source is
    // declared as YV12.
    EXPECT_EQ(c->codec_tag, fourcc);
    EXPECT_EQ(g_decodedVideoIsIyuv, GetParam().iyuv ? 1 : 0);
    // Streams are selected in file order, each followed by its sample mode, and the range comes
    // last.
    EXPECT_EQ(fake::g_reader.calls,
              (std::vector<std::string>{"SetStreamsSelected(1,2)", "SetReadStreamSamples(1,0)",
                                        "SetStreamsSelected(2,2)", "SetReadStreamSamples(2,0)", "SetRange(0,0)"}));
}

// Only WMV3 in capitals leads to IYUV. The lower-case row gives YV12, so the comparison has to
// stay sensitive to case.
INSTANTIATE_TEST_SUITE_P(SourceCodecs, VideoRequestTest,
                         ::testing::Values(VideoCase{"WMV3", true}, VideoCase{"WMV2", false}, VideoCase{"WMV1", false},
                                           VideoCase{"MP43", false}, VideoCase{"wmv3", false}),
                         [](const auto& test) {
                             // "wmv3" and "WMV3" must stay apart.
                             return NamePart(test.param.fourcc) + (test.param.iyuv ? "_iyuv" : "_yv12");
                         });

// Two files open at once, one WMV3 and one not: each stream's decoder places
// the chroma planes of its own file, whatever the process-wide flag says.
TEST_F(DiscoveryTest, TwoFilesOpenAtOnceKeepTheirOwnChromaOrder) {
    // With 4x2 pixels a whole picture is 12 bytes, small enough to write out below.
    fake::g_reader.streams = {fake::VideoStream(1, "WMV3", 4, 2, 400000)};
    auto wmv3 = OpenThroughHost(input);
    ASSERT_EQ(wmv3->result, 0) << wmv3->output;
    // The fake's streams are replaced while the first file is still open. Only the second open
    // sees the new list.
    fake::g_reader.streams = {fake::VideoStream(1, "WMV2", 4, 2, 400000)};
    auto wmv2 = OpenThroughHost(WriteFile("second.wmv", 100));
    ASSERT_EQ(wmv2->result, 0) << wmv2->output;
    // The flag now has the wrong value for the first file. Decoding that file correctly below
    // therefore proves that the order is kept per stream.
    EXPECT_EQ(g_decodedVideoIsIyuv, 0) << "the last stream set up decides the flag";

    // One 4x2 picture: 8 bytes of Y, then the two 2-byte chroma planes.
    const uint8_t picture[12] = {1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', 'c', 'd'};
    struct Expectation {
        host::AVFormatContext* ic;
        const char* u;
        const char* v;
    };
    // IYUV stores U before V and YV12 stores V before U. The same four bytes abcd therefore give U
    // = ab for the WMV3 file and U = cd for the WMV2 file.
    for (const Expectation& e : {Expectation{wmv3->ic, "ab", "cd"}, Expectation{wmv2->ic, "cd", "ab"}}) {
        host::AVCodecContext* c = e.ic->streams[0]->codec;
        ASSERT_EQ(host::avcodec_open(c, &g_wmv3xDecoder), 0);
        host::AVFrame frame{};
        int got = 0;
        // The decoder has to report the whole packet as used: 8 + 2 + 2 bytes.
        EXPECT_EQ(host::avcodec_decode_video(c, &frame, &got, picture, sizeof picture), 12);
        ASSERT_EQ(got, 1);
        // In the host's planar format plane 1 is U and plane 2 is V. For a 4x2 picture each is a
        // single row of two bytes, so the string covers the whole plane.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.data[1]), 2), e.u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.data[2]), 2), e.v);
        host::avcodec_close(c);
    }
}

struct RateCase {
    // Counted in units of 100 ns, so 400000 is 40 ms and gives 25 frames per second.
    LONGLONG timePerFrame;
    double rate;  // expected frames per second
};

class FrameRateTest : public FakeRuntimeTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRateTest, CodecTimeBaseIsOneFrameDuration) {
    fake::g_reader.streams = {fake::VideoStream(1, "WMV2", 320, 240, GetParam().timePerFrame)};
    // Opened directly on the reader, so that its own frame rate can be compared with the time base
    // it puts on the stream.
    auto direct = OpenDirect(input);
    ASSERT_EQ(direct->openResult, S_OK) << direct->output;
    EXPECT_NEAR(direct->reader->GetFrameRate(), GetParam().rate, 1e-9);
    const host::AVRational tb = direct->s->streams[0]->codec->time_base;
    ASSERT_GT(tb.num, 0);
    ASSERT_GT(tb.den, 0);
    // The time base is the length of a frame, so the rate is its inverse. The tolerance is wider
    // than above because a fraction of two integers may only come near the rate.
    EXPECT_NEAR(double(tb.den) / tb.num, GetParam().rate, 1e-6);
}

// A duration of 0 gives the default of 25. 20000000 units are two seconds a frame, a rate of 0.5,
// which needs a numerator larger than the denominator; keeping only whole frames per second would
// lose it.
INSTANTIATE_TEST_SUITE_P(
    FrameDurations, FrameRateTest,
    ::testing::Values(RateCase{0, 25.0}, RateCase{400000, 25.0}, RateCase{333667, 10000000.0 / 333667},
                      RateCase{333333, 10000000.0 / 333333}, RateCase{20000000, 0.5}, RateCase{100000, 100.0},
                      // A rate whose nearest fraction is 0, or a negative duration: the default stays.
                      RateCase{LONGLONG(1) << 60, 25.0}, RateCase{-400000, 25.0}),
    [](const auto& test) {
        const LONGLONG duration = test.param.timePerFrame;
        // Test names may hold only letters, digits and underscores, so the minus sign is spelled
        // out.
        return (duration < 0 ? "minus" + std::to_string(-duration) : std::to_string(duration));
    });

TEST_F(DiscoveryTest, NtscFrameDurationKeepsItsFraction) {
    fake::g_reader.streams = {fake::VideoStream(1, "WMV2", 320, 240, 333667)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    const host::AVRational tb = open->ic->streams[0]->codec->time_base;
    // 10000000 / 333667 is about 29.97. The tolerance of 0.0001 rules out a rate rounded to 30.
    EXPECT_NEAR(double(tb.den) / tb.num, 29.97, 1e-4);
}

TEST_F(DiscoveryTest, LaterVideoStreamKeepsTheRateOfAnEarlierOneWhenItHasNone) {
    // The second stream has no frame duration. On its own it would get the default of 25, as the
    // rate table shows; after the first stream it takes over about 29.97.
    fake::g_reader.streams = {fake::VideoStream(1, "WMV2", 320, 240, 333667),
                              fake::VideoStream(2, "WMV2", 160, 120, 0)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    const host::AVRational first = open->ic->streams[0]->codec->time_base;
    const host::AVRational second = open->ic->streams[1]->codec->time_base;
    EXPECT_EQ(first.num, second.num);
    EXPECT_EQ(first.den, second.den);
    // Only the first video stream asks for output i; its later sibling goes
    // straight on when SetMediaType accepted.
    ASSERT_EQ(fake::g_reader.outputRequests.size(), 1u);
    EXPECT_EQ(fake::g_reader.outputRequests[0].output, 0u);
    // The first video stream remains the one being read; the later one does not replace it.
    EXPECT_EQ(open->Reader()->GetVideoStreamNumber(), 1);
}

struct DurationCase {
    const char* name;
    // False leaves the attribute out altogether, which is a different case from a stored value of
    // 0.
    bool present;
    QWORD value;
    // False makes the query for IWMHeaderInfo fail, so the attribute cannot be asked for at all.
    bool headerAvailable;
    int64_t duration;
};

class DurationTest : public FakeRuntimeTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, ComesFromTheHeaderInMicroseconds) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100)};
    if (GetParam().present) fake::g_reader.attributes[u"Duration"] = fake::QwordValue(GetParam().value);
    if (!GetParam().headerAvailable) fake::g_reader.faults["QI:IWMHeaderInfo"] = E_NOINTERFACE;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    EXPECT_EQ(open->ic->duration, GetParam().duration);
}

// The header counts in units of 100 ns, so the value is divided by 10: 600000000 becomes 60000000
// microseconds, and 15 becomes 1, with the rest dropped. An absent or zero duration is replaced by
// 359999 seconds, which is 99:59:59. Without the header interface there is no such replacement and
// the duration is 0.
INSTANTIATE_TEST_SUITE_P(HeaderDurations, DurationTest,
                         ::testing::Values(DurationCase{"absent", false, 0, true, 359999000000LL},
                                           DurationCase{"zero", true, 0, true, 359999000000LL},
                                           DurationCase{"oneMinute", true, 600000000, true, 60000000},
                                           DurationCase{"truncated", true, 15, true, 1},
                                           DurationCase{"noHeaderInterface", true, 600000000, false, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DiscoveryTest, UnreadableDurationFallsBackTo99Hours) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100)};
    // A valid minute is stored as well, so the test would notice if the value were used although
    // reading it failed.
    fake::g_reader.attributes[u"Duration"] = fake::QwordValue(600000000);
    fake::g_reader.faults["Attribute:Duration"] = E_FAIL;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0);
    EXPECT_EQ(open->ic->duration, 359999000000LL);
}

TEST_F(DiscoveryTest, OutputRefusedForItsIndexIsRequestedAsOutputOne) {
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), fake::AudioStream(2, 2, 44100),
                              fake::VideoStream(3, "WMV2", 320, 240, 400000)};
    // The video stream has profile index 2, so its first request goes to output 2 and is refused.
    // The second request goes to output 1.
    fake::g_reader.faults["SetOutputProps:2"] = NS_E_INVALID_OUTPUT_FORMAT;
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    // A refusal that the second request makes good must not print anything.
    EXPECT_EQ(open->output, "");
    ASSERT_EQ(fake::g_reader.outputRequests.size(), 2u);
    EXPECT_EQ(fake::g_reader.outputRequests[0].output, 2u);
    EXPECT_EQ(fake::g_reader.outputRequests[1].output, 1u);
    EXPECT_EQ(open->ic->nb_streams, 3u);
}

TEST_F(DiscoveryTest, OutputRefusedTwiceFailsTheOpen) {
    fake::g_reader.streams = {fake::VideoStream(1, "WMV2", 320, 240, 400000)};
    // Index 0 is the video stream's own output and 1 the second attempt, so both requests are
    // refused.
    fake::g_reader.faults["SetOutputProps:0"] = NS_E_INVALID_OUTPUT_FORMAT;
    fake::g_reader.faults["SetOutputProps:1"] = NS_E_INVALID_OUTPUT_FORMAT;
    auto open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    // Only the closing message of the discovery appears, with the code of the refusal; the
    // requests themselves print no line.
    EXPECT_EQ(open->output, "Could not stream numbers (hr=0xc00d0bbb).\n");
}

TEST_F(DiscoveryTest, OtherStreamTypesGetNoHostStream) {
    fake::FileStream script;
    script.type = WMMEDIATYPE_Script;
    script.number = 2;
    // The script stream sits in the middle on purpose. It gets no host stream, and the one after
    // it moves up: number 3 has index 1, and number 2 answers -1.
    fake::g_reader.streams = {fake::AudioStream(1, 2, 44100), script, fake::VideoStream(3, "WMV2", 320, 240, 400000)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    ASSERT_EQ(open->ic->nb_streams, 2u);
    EXPECT_EQ(open->Reader()->GetStreamIndex(1), 0);
    EXPECT_EQ(open->Reader()->GetStreamIndex(2), -1);
    EXPECT_EQ(open->Reader()->GetStreamIndex(3), 1);
    EXPECT_EQ(open->ic->streams[1]->id, 3);
}

TEST_F(DiscoveryTest, FileWithoutStreamsOpensEmpty) {
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    EXPECT_EQ(open->ic->nb_streams, 0u);
    // The range is set even when there is no stream to select.
    EXPECT_EQ(fake::g_reader.calls, (std::vector<std::string>{"SetRange(0,0)"}));
}

struct OpenFailure {
    const char* name;
    std::vector<fake::FileStream> streams;
    // The key of the fault to inject. It is empty for rows whose streams are bad in themselves.
    std::string fault;
    // With a fault this is the code injected; without one it is the code that the module's own
    // check has to return.
    HRESULT code;
    std::string output;  // with %s standing for the code
};

class OpenFailureTest : public FakeRuntimeTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, PrintsTheStepAndFailsTheOpen) {
    const OpenFailure& f = GetParam();
    fake::g_reader.streams = f.streams;
    if (!f.fault.empty()) fake::g_reader.faults[f.fault] = f.code;
    auto open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    // The host hands back no context after a failed open, so a caller has nothing to close.
    EXPECT_EQ(open->ic, nullptr);
    std::string expected = f.output;
    // Replaces every %s, since several messages print the code twice. The inserted text contains
    // no %s itself, so the loop comes to an end.
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, Hex(f.code));
    EXPECT_EQ(open->output, expected);
}

// Three streams let a fault strike in the middle or at the end, after earlier streams have already
// been handled.
const std::vector<fake::FileStream> kThreeStreams = {fake::AudioStream(1, 2, 44100), fake::AudioStream(2, 2, 44100),
                                                     fake::VideoStream(3, "WMV2", 320, 240, 400000)};
const std::vector<fake::FileStream> kOneAudio = {fake::AudioStream(1, 2, 44100)};
const std::vector<fake::FileStream> kOneVideo = {fake::VideoStream(1, "WMV2", 320, 240, 400000)};

fake::FileStream VideoOfSize(LONG w, LONG h) { return fake::VideoStream(1, "WMV3", w, h, 400000); }
// An ordinary stream in all but the flag, so the refusal can only come from the short format
// block.
fake::FileStream ShortVideo() {
    fake::FileStream s = fake::VideoStream(1, "WMV3", 320, 240, 400000);
    s.shortFormatBlock = true;
    return s;
}
fake::FileStream ShortAudio() {
    fake::FileStream s = fake::AudioStream(1, 2, 44100);
    s.shortFormatBlock = true;
    return s;
}

// The number in a fault key is the stream's index from 0, so GetStream:2 hits the third stream.
// Faults before the discovery print one line; faults inside it end with the common "Could not
// stream numbers" line, which some steps precede with a line of their own. 70000x70000 would take
// 7,350,000,000 bytes, more than 32 bits can count. 46340x30895 takes 2,147,511,450, which fits an
// unsigned value but not an int.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"create", kOneAudio, "Create", HRESULT(0x80040154), "Could not create reader (hr=%s).\n"},
        OpenFailure{"openStream", kOneAudio, "OpenStream", NS_E_INVALID_INPUT_FORMAT, "Could not open file (hr=%s).\n"},
        OpenFailure{"profile", kOneAudio, "QI:IWMProfile", E_NOINTERFACE, "Could not QI for IWMProfile (hr=%s).\n"},
        OpenFailure{"streamCount", kOneAudio, "GetStreamCount", E_FAIL,
                    "GetStreamCount on IWMProfile failed (hr=%s).\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"lastOfThreeStreams", kThreeStreams, "GetStream:2", E_FAIL,
                    "Could not get Stream 2 of 3 from IWMProfile (hr=%s).\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"streamNumber", kThreeStreams, "GetStreamNumber:1", E_UNEXPECTED,
                    "Could not get stream number from IWMStreamConfig 1 of 3 (hr=%s).\n"
                    "Could not stream numbers (hr=%s).\n"},
        OpenFailure{"streamType", kOneAudio, "GetStreamType:0", E_POINTER,
                    "Could not get stream type of stream 0 of 1 from IWMStreamConfig (hr=%s).\n"
                    "Could not stream numbers (hr=%s).\n"},
        OpenFailure{"mediaProps", kOneAudio, "QI:IWMMediaProps:0", E_NOINTERFACE,
                    "Could not stream numbers (hr=%s).\n"},
        OpenFailure{"audioMediaType", kOneAudio, "GetMediaType:0", NS_E_INVALID_STREAM,
                    "Could not stream numbers (hr=%s).\n"},
        OpenFailure{"videoMediaType", kOneVideo, "GetMediaType:0", NS_E_INVALID_STREAM,
                    "Could not stream numbers (hr=%s).\n"},
        // Formats that would overflow or divide by zero further on.
        OpenFailure{"zeroWidth",
                    {VideoOfSize(0, 240)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid video size 0x240 of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"negativeHeight",
                    {VideoOfSize(320, -240)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid video size 320x-240 of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"pictureOver32Bits",
                    {VideoOfSize(70000, 70000)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid video size 70000x70000 of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"packetOverInt",
                    {VideoOfSize(46340, 30895)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid video size 46340x30895 of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"shortVideoFormat",
                    {ShortVideo()},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid video format of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"noChannels",
                    {fake::AudioStream(1, 0, 44100)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid audio format of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"noRate",
                    {fake::AudioStream(1, 2, 0)},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid audio format of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"shortAudioFormat",
                    {ShortAudio()},
                    "",
                    NS_E_INVALID_DATA,
                    "Invalid audio format of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"streamNumberZero",
                    {fake::AudioStream(0, 2, 44100)},
                    "",
                    NS_E_INVALID_STREAM,
                    "Invalid stream number 0 of stream 0.\nCould not stream numbers (hr=%s).\n"},
        OpenFailure{"streamNumber128",
                    {fake::VideoStream(128, "WMV2", 32, 32, 0)},
                    "",
                    NS_E_INVALID_STREAM,
                    "Invalid stream number 128 of stream 0.\nCould not stream numbers (hr=%s).\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DiscoveryTest, LargestPictureThatFitsAPacketIsAccepted) {
    // 46340 x 30894 packs into 2,147,441,940 bytes, just under 2^31; one more
    // row does not fit (see packetOverInt).
    fake::g_reader.streams = {fake::VideoStream(1, "WMV3", 46340, 30894, 400000)};
    auto open = OpenThroughHost(input);
    ASSERT_EQ(open->result, 0) << open->output;
    ASSERT_EQ(fake::g_reader.outputRequests.size(), 1u);
    // The LL makes the product 64 bits wide. Before the division by 8 it is about 17 billion, too
    // much for 32 bits.
    EXPECT_EQ(fake::g_reader.outputRequests[0].sizeImage, DWORD(46340LL * 30894 * 12 / 8));
}

TEST_F(DiscoveryTest, FullHostStreamTableEndsDiscoveryWithOutOfMemory) {
    // One stream more than the host's table can hold, so creating the last host stream has to
    // fail.
    for (WORD n = 1; n <= host::MAX_STREAMS + 1; ++n) fake::g_reader.streams.push_back(fake::AudioStream(n, 2, 44100));
    auto open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    // 0x8007000e is E_OUTOFMEMORY. A full table is reported like a failed allocation, without a
    // line of its own.
    EXPECT_EQ(open->output, "Could not stream numbers (hr=0x8007000e).\n");
}

TEST_F(DiscoveryTest, HostStreamsMadeBeforeAFailureStayForTheCaller) {
    fake::g_reader.streams = kThreeStreams;
    fake::g_reader.faults["GetStream:2"] = E_FAIL;
    // The host's open returns no context on failure, so the streams left behind can only be
    // counted by opening directly.
    auto direct = OpenDirect(input);
    EXPECT_EQ(direct->openResult, E_FAIL);
    // Indexes 0 and 1 were finished before index 2 failed. They stay in the context, whose owner
    // has to free them.
    EXPECT_EQ(direct->s->nb_streams, 2u);
}

// The runtime holder is swapped for these tests and put back afterwards.
class MissingRuntimeTest : public FakeRuntimeTest {
protected:
    void SetUp() override {
        FakeRuntimeTest::SetUp();
        // Saved after the base set-up, so this is the holder that the fixture's other parts work
        // with.
        saved = g_runtimeLibrary;
    }
    void TearDown() override {
        // Put back before the base tear-down runs. The tests point the global at holders on their
        // own stack, which no longer exist by then.
        g_runtimeLibrary = saved;
        FakeRuntimeTest::TearDown();
    }
    CRuntimeLibrary* saved = nullptr;
};

TEST_F(MissingRuntimeTest, NoHolderOrNoLibraryFailsWithoutCallingTheRuntime) {
    fake::g_reader.streams = kOneAudio;
    // With no holder at all the open has to fail with 0x8007007e, the HRESULT of
    // ERROR_MOD_NOT_FOUND, and must not follow the null pointer.
    g_runtimeLibrary = nullptr;
    auto open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    EXPECT_EQ(open->output, "Could not create reader (hr=0x8007007e).\n");

    // A holder that has loaded nothing must give the same message as no holder.
    CRuntimeLibrary empty;
    g_runtimeLibrary = &empty;
    open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    EXPECT_EQ(open->output, "Could not create reader (hr=0x8007007e).\n");
    EXPECT_EQ(fake::g_reader.statSize, 0u) << "the fake was never reached";
}

TEST_F(MissingRuntimeTest, LibraryWithoutTheEntryPointFailsWithoutCallingIt) {
    fake::g_reader.streams = kOneAudio;
    CRuntimeLibrary other;
    // The host library, by its SONAME: a library at hand without the entry point.
    ASSERT_TRUE(other.Load("libxwmvhost.so.0"));
    g_runtimeLibrary = &other;
    auto open = OpenThroughHost(input);
    EXPECT_LT(open->result, 0);
    // 0x8007007f is ERROR_PROC_NOT_FOUND as an HRESULT. It tells a library that lacks the entry
    // point from one that is not there, which gives 0x8007007e.
    EXPECT_EQ(open->output, "Could not create reader (hr=0x8007007f).\n");
}

}  // namespace
