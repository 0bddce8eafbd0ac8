// The reading side end to end: the host opens files through the module's
// registered input format, the module drives the real runtime stand-in.
// Files are made by ffmpeg at test time, plus the Windows-made test media.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "custom_reader.h"
#include "ffmpeg_media.h"
#include "host_framework.h"
#include "input_format.h"
#include "passthrough_codecs.h"
#include "runtime_library.h"

namespace {

namespace fs = std::filesystem;

// The module as the host sees it after start-up: its input format registered
// and the runtime loaded from the build's library folder (by full name, so the
// loader's search path does not matter).
void StartModuleOnce() {
    // The static local runs the lambda once per process and keeps its result, so the format is
    // registered a single time. A failed load is not tried again: each later test meets the same
    // false value and fails in SetUp, which makes GoogleTest skip its body.
    static bool started = [] {
        host::av_register_input_format(&g_xwmvInputFormat);
        g_runtimeLibrary = new CRuntimeLibrary;
        // The path is joined from adjacent literals, so XWMV_LIB_DIR must be defined as a quoted
        // string.
        return g_runtimeLibrary->Load(XWMV_LIB_DIR "/wmvcore.dll");
    }();
    ASSERT_TRUE(started) << "libwmvcore.so must be built in " XWMV_LIB_DIR;
    ASSERT_EQ(IsRuntimeLoaded(), 1);
}

class ReaderIntegration : public ::testing::Test {
protected:
    void SetUp() override { StartModuleOnce(); }
};

// The folder lies under the current directory and may already exist; create_directories accepts
// that.
fs::path WorkDirectory() {
    fs::path dir = fs::current_path() / "module_reader_media";
    fs::create_directories(dir);
    return dir;
}

// The tests below rely on these numbers: 2 s at 25 pictures a second are 50 pictures, and the
// sound is 44100 Hz stereo. An empty path means that ffmpeg could not make the file, so callers
// check for it first.
std::string AudioVideoFile() {
    return support::GenerateMedia(
        WorkDirectory(), "av.wmv",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2:sample_rate=44100 "
        "-ac 2 -c:v wmv2 -b:v 800k -c:a wmav2 -b:a 128k -metadata title=Example -metadata artist=Someone "
        "-metadata copyright=Mine -metadata comment=Words -metadata album=Record -metadata genre=Jazz "
        "-metadata date=2004 -metadata composer=Writer");
}

// The upper-case ending is the point of this file. The explicit "-f asf" fixes the container, so
// it does not hang on how ffmpeg reads the name.
std::string AudioOnlyFile() {
    return support::GenerateMedia(WorkDirectory(), "song.WMA",
                                  "-f lavfi -i sine=duration=3:sample_rate=22050 -ac 1 -c:a wmav2 -b:a 64k "
                                  "-metadata title=Song -f asf");
}

std::string TestData(const char* name) { return std::string(XWMV_TESTDATA_DIR) + "/" + name; }

// Closes the file when the test leaves its scope, also when an ASSERT returns early. After a
// failed open ic is still null and nothing is closed. A copy would close the same context twice,
// so pass it by reference.
struct Opened {
    host::AVFormatContext* ic = nullptr;
    ~Opened() {
        if (ic) host::av_close_input_file(ic);
    }
};

// The text belongs to the context's metadata and must not be used after the file is closed. A
// missing tag gives null, which EXPECT_STREQ reports as a mismatch.
const char* Meta(host::AVFormatContext* ic, const char* key) {
    host::AVMetadataTag* tag = host::av_metadata_get(ic->metadata, key, nullptr, 0);
    return tag ? tag->value : nullptr;
}

struct StreamTotals {
    int packets = 0;
    int64_t bytes = 0;
    // -1 stands for "no packet yet", which works because the packet times in these files are not
    // negative.
    int64_t firstPts = -1;
    int64_t lastPts = -1;
    bool ordered = true;
    std::vector<int> sizes;
};

// Reads until av_read_frame returns a negative value, which is the end of the file but also any
// error, so callers check counts or sizes to notice a read that stopped early.
std::vector<StreamTotals> ReadAll(host::AVFormatContext* ic) {
    std::vector<StreamTotals> totals(ic->nb_streams);
    host::AVPacket pkt;
    while (host::av_read_frame(ic, &pkt) >= 0) {
        StreamTotals& t = totals.at(size_t(pkt.stream_index));
        if (t.firstPts < 0) t.firstPts = pkt.pts;
        // Equal times pass as ordered; only a step back counts. The first packet is compared with
        // -1 and passes.
        if (pkt.pts < t.lastPts) t.ordered = false;
        t.lastPts = pkt.pts;
        ++t.packets;
        t.bytes += pkt.size;
        t.sizes.push_back(pkt.size);
        host::av_free_packet(&pkt);
    }
    return totals;
}

TEST_F(ReaderIntegration, AudioAndVideoFileGivesDecodedStreamsMetadataAndTimes) {
    const std::string path = AudioVideoFile();
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the test file";
    Opened f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    // The module reports a failed open on standard output, so a good open must print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_STREQ(f.ic->iformat->name, "xwmv") << "the probe claims .wmv with 101";
    ASSERT_EQ(f.ic->nb_streams, 2u);
    EXPECT_NEAR(double(f.ic->duration), 2000000.0, 150000.0);

    // ffmpeg writes the video stream first.
    const int a = f.ic->streams[0]->codec->codec_type == host::CODEC_TYPE_AUDIO ? 0 : 1;
    // Valid because exactly two streams were asserted above: the other index is always 1 minus
    // this one.
    const int v = 1 - a;
    const host::AVCodecContext* audio = f.ic->streams[a]->codec;
    const host::AVCodecContext* video = f.ic->streams[v]->codec;
    ASSERT_EQ(audio->codec_type, host::CODEC_TYPE_AUDIO);
    // The packets already hold decoded sound and pictures, so the codec ids are the module's own
    // and not FFmpeg's ids for wmav2 and wmv2.
    EXPECT_EQ(audio->codec_id, CODEC_ID_WMA9X);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(audio->codec_tag, unsigned(f.ic->streams[a]->id));
    ASSERT_EQ(video->codec_type, host::CODEC_TYPE_VIDEO);
    EXPECT_EQ(video->codec_id, CODEC_ID_WMV3X);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    // The tag carries the plane order: YV12 stores Y, V, U and IYUV stores Y, U, V. The global
    // flag on the next line must agree with it.
    EXPECT_EQ(video->codec_tag, MakeFourCC('Y', 'V', '1', '2'));
    EXPECT_EQ(g_decodedVideoIsIyuv, 0);
    EXPECT_EQ(video->time_base.num, 1);
    EXPECT_EQ(video->time_base.den, 25);
    for (unsigned i = 0; i < 2; ++i) {
        // Both streams count in microseconds, which is why packet times can be compared with the
        // duration and with seek targets without conversion.
        EXPECT_EQ(f.ic->streams[i]->time_base.num, 1);
        EXPECT_EQ(f.ic->streams[i]->time_base.den, 1000000);
    }

    EXPECT_STREQ(Meta(f.ic, "title"), "Example");
    // ffmpeg was given "artist"; the value comes back under the key "author".
    EXPECT_STREQ(Meta(f.ic, "author"), "Someone");
    EXPECT_STREQ(Meta(f.ic, "copyright"), "Mine");
    EXPECT_STREQ(Meta(f.ic, "comment"), "Words");
    EXPECT_STREQ(Meta(f.ic, "album"), "Record");
    EXPECT_STREQ(Meta(f.ic, "genre"), "Jazz");
    EXPECT_STREQ(Meta(f.ic, "date"), "2004");
    EXPECT_STREQ(Meta(f.ic, "composer"), "Writer");

    std::vector<StreamTotals> totals = ReadAll(f.ic);
    // Video: 50 pictures of 320 x 240 x 3/2 bytes, 40 ms apart.
    EXPECT_EQ(totals[v].packets, 50);
    // Each packet is one whole raw picture: 76800 bytes of Y and twice 19200 of chroma make
    // 115200.
    for (int size : totals[v].sizes) ASSERT_EQ(size, 320 * 240 * 3 / 2);
    EXPECT_TRUE(totals[v].ordered);
    // ffmpeg's ASF muxer stamps in milliseconds and starts the video late.
    EXPECT_LT(totals[v].firstPts, 100000);
    // 50 pictures have 49 gaps of 40000 microseconds, 1960000 in all, with 10 ms allowed for
    // millisecond rounding.
    EXPECT_NEAR(double(totals[v].lastPts - totals[v].firstPts), 49 * 40000.0, 10000.0);
    // Audio: two seconds of 16-bit stereo PCM, give or take a codec frame.
    EXPECT_TRUE(totals[a].ordered);
    // 2 s at 44100 samples of 4 bytes are 352800 bytes; the allowance is 2048 samples, or 8192
    // bytes.
    EXPECT_NEAR(double(totals[a].bytes), 2 * 44100 * 4.0, 2048 * 4.0);
}

TEST_F(ReaderIntegration, SeekingRestartsAtTheRequestedTime) {
    const std::string path = AudioVideoFile();
    ASSERT_FALSE(path.empty());
    Opened f;
    ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(host::av_seek_frame(f.ic, -1, 1000000, 0), 0);
    EXPECT_EQ(f.ic->streams[0]->cur_dts, 1000000);
    const int video = f.ic->streams[0]->codec->codec_type == host::CODEC_TYPE_VIDEO ? 0 : 1;
    host::AVPacket pkt;
    int64_t firstVideo = -1;
    // The limit of 200 packets ends the search if no video ever arrives; firstVideo then stays -1
    // and fails the check below.
    for (int i = 0; i < 200 && firstVideo < 0; ++i) {
        ASSERT_GE(host::av_read_frame(f.ic, &pkt), 0);
        if (pkt.stream_index == video) firstVideo = pkt.pts;
        host::av_free_packet(&pkt);
    }
    // One millisecond early is allowed for the file's rounded times, and up to one picture of 40
    // ms late, as the next picture need not fall exactly on the requested time.
    EXPECT_GE(firstVideo, 1000000 - 1000);
    EXPECT_LE(firstVideo, 1000000 + 40000);

    // Beyond the end the file starts over.
    ASSERT_EQ(host::av_seek_frame(f.ic, -1, 10000000, 0), 0);
    ASSERT_GE(host::av_read_frame(f.ic, &pkt), 0);
    EXPECT_LT(pkt.pts, 100000);
    host::av_free_packet(&pkt);
}

// A stream the host discards is switched off in the runtime before the first
// packet, so the other stream arrives exactly as in a full read, also after a
// seek made before the host chose its streams.
struct DiscardCase {
    const char* name;
    bool discardVideo;  // else the audio
    int64_t seekUs;     // -1: no seek
};

class ReaderDiscardTest : public ReaderIntegration, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(ReaderDiscardTest, DiscardedStreamIsNeitherDecodedNorDelivered) {
    const DiscardCase& c = GetParam();
    const std::string path = AudioVideoFile();
    ASSERT_FALSE(path.empty());
    // Both files go through the same open and seek, so the discard set afterwards is the only
    // difference between them. In the seek cases this also gives the order under test: seek first,
    // choose streams later.
    auto openAt = [&](Opened& f) {
        ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
        if (c.seekUs >= 0) {
            ASSERT_EQ(host::av_seek_frame(f.ic, -1, c.seekUs, 0), 0);
        }
    };
    Opened whole, part;
    openAt(whole);
    openAt(part);
    ASSERT_EQ(part.ic->nb_streams, 2u);
    const int video = part.ic->streams[0]->codec->codec_type == host::CODEC_TYPE_VIDEO ? 0 : 1;
    const int dropped = c.discardVideo ? video : 1 - video;
    const int kept = 1 - dropped;
    // This has to come before the first read; once reading has begun, a discard takes effect only
    // after the next seek.
    part.ic->streams[dropped]->discard = host::AVDISCARD_ALL;

    std::vector<StreamTotals> expected = ReadAll(whole.ic);
    std::vector<StreamTotals> got = ReadAll(part.ic);
    EXPECT_EQ(got[dropped].packets, 0);
    // Without this check, two empty reads would compare as equal.
    ASSERT_GT(expected[kept].packets, 0);
    // Comparing the list of sizes catches a lost, repeated or split packet that a matching total
    // could hide.
    EXPECT_EQ(got[kept].sizes, expected[kept].sizes);
    EXPECT_EQ(got[kept].firstPts, expected[kept].firstPts);
    EXPECT_EQ(got[kept].lastPts, expected[kept].lastPts);

    // priv_data points to the slot that holds the reader, hence the double pointer.
    CCustomReader* reader = *static_cast<CCustomReader**>(part.ic->priv_data);
    // The runtime is asked by its own stream number, which is not the host's stream index.
    const WORD droppedNumber = c.discardVideo ? reader->GetVideoStreamNumber() : reader->GetAudioStreamNumber();
    // Starts as on, so only the runtime's answer can turn it into off.
    WMT_STREAM_SELECTION selection = WMT_ON;
    ASSERT_EQ(reader->GetSyncReader()->GetStreamSelected(droppedNumber, &selection), S_OK);
    EXPECT_EQ(selection, WMT_OFF);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReaderDiscardTest,
                         ::testing::Values(DiscardCase{"video", true, -1}, DiscardCase{"audio", false, -1},
                                           DiscardCase{"videoAfterASeek", true, 1000000},
                                           DiscardCase{"audioAfterASeek", false, 1000000}),
                         [](const auto& test) { return std::string(test.param.name); });

// A stream the host discards before reading and takes back halfway comes
// again from the last packet's time on, every packet of it as a full read
// gives it; the other stream goes on with neither a gap nor a repeat.
struct TimedPacket {
    int stream;
    int64_t pts;
    int size;
    bool operator==(const TimedPacket& o) const { return stream == o.stream && pts == o.pts && size == o.size; }
};

// The limit is tested before the read, so no packet is fetched and then lost when it is reached,
// and a second call goes on exactly where the first one stopped. The default limit reads to the
// end.
std::vector<TimedPacket> ReadPackets(host::AVFormatContext* ic, size_t limit = SIZE_MAX) {
    std::vector<TimedPacket> packets;
    host::AVPacket pkt;
    while (packets.size() < limit && host::av_read_frame(ic, &pkt) >= 0) {
        packets.push_back({pkt.stream_index, pkt.pts, pkt.size});
        host::av_free_packet(&pkt);
    }
    return packets;
}

class ReaderTakeBackTest : public ReaderIntegration, public ::testing::WithParamInterface<bool> {};

TEST_P(ReaderTakeBackTest, StreamTakenBackGetsEveryPacketFromThereOn) {
    const bool video = GetParam();
    const std::string path = AudioVideoFile();
    ASSERT_FALSE(path.empty());
    Opened whole, part;
    ASSERT_EQ(host::av_open_input_file(&whole.ic, path.c_str(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(host::av_open_input_file(&part.ic, path.c_str(), nullptr, 0, nullptr), 0);
    const std::vector<TimedPacket> all = ReadPackets(whole.ic);
    const int videoIndex = part.ic->streams[0]->codec->codec_type == host::CODEC_TYPE_VIDEO ? 0 : 1;
    const int taken = video ? videoIndex : 1 - videoIndex;
    // The discard is in place before the first read, so the 20 packets that follow should all
    // belong to the other stream.
    part.ic->streams[taken]->discard = host::AVDISCARD_ALL;
    std::vector<TimedPacket> got = ReadPackets(part.ic, 20);
    ASSERT_EQ(got.size(), 20u);
    // The take-back point is the time of the last packet delivered, which belongs to the stream
    // that was kept.
    const int64_t back = got.back().pts;
    part.ic->streams[taken]->discard = host::AVDISCARD_DEFAULT;
    for (const TimedPacket& p : ReadPackets(part.ic)) got.push_back(p);

    std::vector<TimedPacket> expectedTaken, gotTaken, expectedKept, gotKept;
    for (const TimedPacket& p : all) {
        // The kept stream is expected in full, from the first packet on. The stream taken back is
        // expected only from the take-back time, with a packet at exactly that time included.
        if (p.stream != taken)
            expectedKept.push_back(p);
        else if (p.pts >= back)
            expectedTaken.push_back(p);
    }
    for (const TimedPacket& p : got) (p.stream == taken ? gotTaken : gotKept).push_back(p);
    // Makes sure that enough of the file is left after the 20 packets for the comparison to mean
    // something.
    ASSERT_GT(expectedTaken.size(), 10u);
    EXPECT_TRUE(gotTaken == expectedTaken) << gotTaken.size() << " packets of the stream taken back, "
                                           << expectedTaken.size() << " in a full read from " << back << " us";
    EXPECT_TRUE(gotKept == expectedKept) << gotKept.size() << " packets of the other stream, " << expectedKept.size()
                                         << " in a full read";
}

INSTANTIATE_TEST_SUITE_P(Streams, ReaderTakeBackTest, ::testing::Values(false, true),
                         [](const auto& test) { return std::string(test.param ? "video" : "audio"); });

TEST_F(ReaderIntegration, AudioOnlyFileProbedByItsUpperCaseExtension) {
    const std::string path = AudioOnlyFile();
    ASSERT_FALSE(path.empty());
    Opened f;
    ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    ASSERT_STREQ(f.ic->iformat->name, "xwmv");
    ASSERT_EQ(f.ic->nb_streams, 1u);
    EXPECT_EQ(f.ic->streams[0]->codec->channels, 1);
    EXPECT_EQ(f.ic->streams[0]->codec->sample_rate, 22050);
    EXPECT_STREQ(Meta(f.ic, "title"), "Song");
    EXPECT_NEAR(double(f.ic->duration), 3000000.0, 150000.0);
    std::vector<StreamTotals> totals = ReadAll(f.ic);
    // Mono 16-bit sound at 22050 Hz for 3 s is 132300 bytes, give or take 2048 samples of 2 bytes.
    EXPECT_NEAR(double(totals[0].bytes), 3 * 22050 * 2.0, 2048 * 2.0);
}

TEST_F(ReaderIntegration, FileThatIsNotWindowsMediaFailsTheOpenWithTheRuntimesMessage) {
    // The ending makes the probe claim the file although its content is plain text, so the failure
    // comes from the runtime when the header is read.
    const fs::path path = WorkDirectory() / "not-asf.wmv";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("this is plain text, not an ASF header at all", out);
        // Closing writes out the buffered text; the file has to be complete before it is opened
        // for reading.
        std::fclose(out);
    }
    Opened f;
    testing::internal::CaptureStdout();
    EXPECT_LT(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with position 0 asks whether the output starts with this text. The error code after it
    // is left open.
    EXPECT_EQ(output.rfind("Could not open file (hr=0x", 0), 0u) << output;
    EXPECT_EQ(f.ic, nullptr);
}

// The first picture as ffmpeg itself decodes it, as planar 4:2:0 (Y, U, V).
std::vector<uint8_t> FirstPictureByFfmpeg(const std::string& path, const std::string& name) {
    // The process id keeps test processes running at the same time apart, and the name separates
    // the pictures within one process. On any failure the result is empty, which the caller
    // asserts against.
    const fs::path out = WorkDirectory() / (std::to_string(::getpid()) + "-" + name + ".yuv");
    std::vector<uint8_t> bytes;
    if (!support::RunFfmpeg(
            {"-i", path, "-map", "0:v:0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()}))
        return bytes;
    std::FILE* in = std::fopen(out.c_str(), "rb");
    if (!in) return bytes;
    // c is an int so that the byte 0xFF is not mistaken for EOF.
    for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(in);
    fs::remove(out);
    return bytes;
}

// Mean absolute difference per byte: {10, 7} against {12, 7} gives 1.0. The bytes are widened to
// int first, so a negative difference is not wrapped, and a length of 0 gives 0.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return n ? sum / double(n) : 0;
}

// The module's first picture, through the pass-through decoder the host uses,
// must have the planes where ffmpeg has them: the stream's own chroma order.
void ExpectFirstPictureLikeFfmpeg(const std::string& path, const std::string& name) {
    const std::vector<uint8_t> reference = FirstPictureByFfmpeg(path, name);
    ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << path;
    Opened f;
    ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    int video = -1;
    for (unsigned i = 0; i < f.ic->nb_streams; ++i)
        if (f.ic->streams[i]->codec->codec_type == host::CODEC_TYPE_VIDEO) video = int(i);
    ASSERT_GE(video, 0);
    host::AVCodecContext* c = f.ic->streams[video]->codec;
    const size_t w = size_t(c->width), h = size_t(c->height);
    // Checks the size before the planes are cut out of the reference by offset; a different
    // picture size would make those pointers wrong.
    ASSERT_EQ(reference.size(), w * h * 3 / 2);
    // The decoder is passed in directly, so this works without registering it with the host.
    ASSERT_EQ(host::avcodec_open(c, &g_wmv3xDecoder), 0);
    // Another file's stream set up since must not change this one's order.
    g_decodedVideoIsIyuv = c->codec_tag == MakeFourCC('I', 'Y', 'U', 'V') ? 0 : 1;
    host::AVPacket pkt;
    bool decoded = false;
    while (!decoded && host::av_read_frame(f.ic, &pkt) >= 0) {
        if (pkt.stream_index == video) {
            host::AVFrame frame{};
            int got = 0;
            host::avcodec_decode_video(c, &frame, &got, pkt.data, pkt.size);
            ASSERT_EQ(got, 1);
            // The reference lies as Y, U, V without padding. At 320 x 240, U begins at byte 76800
            // and V at 96000.
            const uint8_t* y = reference.data();
            const uint8_t* u = y + w * h;
            const uint8_t* v = u + w * h / 4;
            ASSERT_EQ(frame.linesize[0], int(w));
            ASSERT_EQ(frame.linesize[1], int(w / 2));
            EXPECT_LT(MeanDifference(frame.data[0], y, w * h), 1.0);
            const double sameU = MeanDifference(frame.data[1], u, w * h / 4);
            const double sameV = MeanDifference(frame.data[2], v, w * h / 4);
            // Compares the decoded U with the reference V, the value a swap would bring close to
            // zero. With sameU at 0.4 it has to exceed 1.8.
            const double swapped = MeanDifference(frame.data[1], v, w * h / 4);
            EXPECT_LT(sameU, 0.5);
            EXPECT_LT(sameV, 0.5);
            // Both test pictures have colour enough for a swap to show.
            EXPECT_GT(swapped, 2 * sameU + 1.0) << "chroma planes swapped (" << sameU << " " << sameV << ")";
            decoded = true;
        }
        host::av_free_packet(&pkt);
    }
    EXPECT_TRUE(decoded);
    // The decoder is closed while its context still exists; f closes the file only at the end of
    // the function.
    host::avcodec_close(c);
}

// The wmv2 file covers the YV12 order and the next test the IYUV order, so between them both
// values of the flag are tried.
TEST_F(ReaderIntegration, DecodedYv12PictureMatchesFfmpegs) {
    const std::string path = AudioVideoFile();
    ASSERT_FALSE(path.empty());
    ExpectFirstPictureLikeFfmpeg(path, "av");
}

TEST_F(ReaderIntegration, DecodedIyuvPictureOfWmv3MatchesFfmpegs) {
    const std::string path = TestData("wmv3-main-768x576.wmv");
    // This file is not generated, so a checkout without it skips the test and does not fail it.
    if (!fs::exists(path)) GTEST_SKIP() << "test media not present: " << path;
    ExpectFirstPictureLikeFfmpeg(path, "wmv3");
}

// seconds serves twice: for the duration the header states and for the amount of sound actually
// decoded.
struct MediaCase {
    const char* file;
    bool video;
    int channels;
    int rate;
    double seconds;
};

class TestMediaTest : public ReaderIntegration, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(TestMediaTest, OpensAndDeliversTheWholeFile) {
    const std::string path = TestData(GetParam().file);
    if (!fs::exists(path)) GTEST_SKIP() << "test media not present: " << path;
    Opened f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(host::av_open_input_file(&f.ic, path.c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(f.ic->nb_streams, GetParam().video ? 2u : 1u);
    EXPECT_NEAR(double(f.ic->duration), GetParam().seconds * 1e6, 200000.0);
    // -1 until an audio stream is found; the assertion after the loop guards its use as an index.
    int audioIndex = -1;
    for (unsigned i = 0; i < f.ic->nb_streams; ++i) {
        const host::AVCodecContext* c = f.ic->streams[i]->codec;
        if (c->codec_type == host::CODEC_TYPE_AUDIO) {
            audioIndex = int(i);
            EXPECT_EQ(c->channels, GetParam().channels);
            EXPECT_EQ(c->sample_rate, GetParam().rate);
        } else {
            // WMV3 decodes to IYUV: the stream says so itself.
            EXPECT_EQ(c->width, 768);
            EXPECT_EQ(c->height, 576);
            EXPECT_EQ(c->codec_tag, MakeFourCC('I', 'Y', 'U', 'V'));
            EXPECT_EQ(g_decodedVideoIsIyuv, 1);
        }
    }
    ASSERT_GE(audioIndex, 0);
    if (!GetParam().video) {
        EXPECT_STREQ(Meta(f.ic, "title"), "test");
    }
    std::vector<StreamTotals> totals = ReadAll(f.ic);
    // Decoded sound is 16-bit, so a second takes channels x 2 x rate bytes. 48000 Hz stereo gives
    // 192000 bytes a second, and 3.7 s about 710400.
    const double audioSeconds = double(totals[size_t(audioIndex)].bytes) /
                                (GetParam().channels * 2.0 * GetParam().rate);
    EXPECT_NEAR(audioSeconds, GetParam().seconds, 0.25);
    for (const StreamTotals& t : totals) EXPECT_TRUE(t.ordered);
    if (GetParam().video) {
        // The stream count was asserted as 2 for files with video, so the video is whichever index
        // the audio does not have.
        const StreamTotals& v = totals[audioIndex == 0 ? 1 : 0];
        EXPECT_GT(v.packets, 0);
        // 768 x 576 x 3/2 is 663552 bytes for each picture.
        for (int size : v.sizes) ASSERT_EQ(size, 768 * 576 * 3 / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TestMediaTest,
                         ::testing::Values(MediaCase{"wma2-48k-stereo.wma", false, 2, 48000, 3.7},
                                           MediaCase{"wmapro-44k-stereo.wma", false, 2, 44100, 3.7},
                                           MediaCase{"wmalossless-44k-stereo.wma", false, 2, 44100, 3.7},
                                           MediaCase{"wmv3-main-768x576.wmv", true, 2, 44100, 1.5}),
                         [](const auto& test) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "wma2-48k-stereo.wma" becomes "wma2_48k_stereo_wma". The
                             // names must also stay unique after the replacement.
                             std::string name = test.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
