// Writing Windows Media through the module: streams, sizes, rates, duration,
// metadata and quality of what "xwmv convert" writes, checked with ffprobe,
// ffmpeg and our own reader; and the failures that must leave no file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

class Write : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        const std::vector<support::MediaRecipe> makes = {
            {"av640.mkv", {"-f",        "lavfi",
                           "-i",        "testsrc=size=640x480:rate=25:duration=4",
                           "-f",        "lavfi",
                           "-i",        "sine=frequency=440:duration=4:sample_rate=44100",
                           "-ac",       "2",
                           "-c:v",      "mpeg4",
                           "-q:v",      "2",
                           "-c:a",      "pcm_s16le",
                           "-metadata", "artist=Source Artist",
                           "-metadata", "date=2021",
                           "-metadata", "title=Source Title"}},
            {"audio.flac", {"-f", "lavfi", "-i", "sine=frequency=660:duration=3:sample_rate=44100", "-ac", "2"}},
            {"video.mkv",
             {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "mpeg4", "-q:v", "2"}},
            {"mono48k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=48000"}},
            {"surround96k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=96000", "-ac", "6"}},
            {"odd.mkv", {"-f", "lavfi", "-i", "testsrc=size=322x242:rate=25:duration=2", "-c:v", "mpeg4", "-q:v", "2"}},
            {"moving30.mkv",
             {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-c:v", "mpeg4", "-q:v", "2"}},
            {"moving360.mkv",
             {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-c:v", "mpeg4", "-q:v", "2"}},
            {"wmv2.wmv",
             {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
              "sine=duration=2:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2", "-metadata", "title=From WMV"}},
        };
        ASSERT_EQ(support::MakeMedia(suiteDir().path(), makes), "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(Write, OutputsHaveTheRightCodecsSizesRatesChannelsAndLength) {
    struct Case {
        std::string source;
        std::string output;
        std::vector<std::string> options;
        std::string vcodec;  // empty: no video stream
        int width, height;
        long long frames;
        std::string acodec;  // empty: no audio stream
        int rate, channels;
        double seconds;
    };
    const Case cases[] = {
        {"av640.mkv", "out.wmv", {}, "wmv3", 640, 480, 100, "wmav2", 44100, 2, 4},
        {"av640.mkv", "out.asf", {"--vcodec", "wmv1x", "--acodec", "wma7x"}, "wmv1", 640, 480, 100, "wmav2", 44100, 2, 4},
        {"av640.mkv", "audio.wma", {}, "", 0, 0, 0, "wmav2", 44100, 2, 4},
        {"av640.mkv", "silent.wmv", {"--no-audio"}, "wmv3", 640, 480, 100, "", 0, 0, 4},
        {"audio.flac", "out.wma", {}, "", 0, 0, 0, "wmav2", 44100, 2, 3},
        {"video.mkv", "out.wmv", {}, "wmv3", 320, 240, 75, "", 0, 0, 3},
        {"mono48k.wav", "out.wma", {}, "", 0, 0, 0, "wmav2", 48000, 1, 3},
        {"surround96k.wav", "out.wma", {}, "", 0, 0, 0, "wmav2", 48000, 2, 2},
        {"odd.mkv", "out.wmv", {"--vcodec", "wmv1x"}, "wmv1", 322, 242, 50, "", 0, 0, 2},
        {"av640.mkv", "v2.wmv", {"--vcodec", "wmv2x"}, "wmv2", 640, 480, 100, "wmav2", 44100, 2, 4},
        {"odd.mkv", "v3odd.wmv", {"--vcodec", "wmv3x"}, "wmv3", 322, 242, 50, "", 0, 0, 2},
        {"wmv2.wmv", "again.wmv", {}, "wmv3", 320, 240, 50, "wmav2", 22050, 1, 2},
        {"av640.mkv", "short.wmv", {"--start", "1", "--duration", "2"}, "wmv3", 640, 480, 50, "wmav2", 44100, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.output);
        TempDir t;
        std::vector<std::string> args{"convert", "-q", media(c.source), t.file(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = xwmv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = t.file(c.output);
        EXPECT_EQ(probe(out, "v:0", "stream=codec_name"), c.vcodec);
        if (!c.vcodec.empty()) {
            EXPECT_EQ(std::atoi(probe(out, "v:0", "stream=width").c_str()), c.width);
            EXPECT_EQ(std::atoi(probe(out, "v:0", "stream=height").c_str()), c.height);
            EXPECT_NEAR(decodedVideoFrames(out), c.frames, 1);
        }
        EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), c.acodec);
        if (!c.acodec.empty()) {
            EXPECT_EQ(std::atoi(probe(out, "a:0", "stream=sample_rate").c_str()), c.rate);
            EXPECT_EQ(std::atoi(probe(out, "a:0", "stream=channels").c_str()), c.channels);
            // Within one WMA frame (2048 samples) of the source's length.
            EXPECT_NEAR(double(decodedAudioSamples(out)), c.seconds * c.rate, 2048.0);
        }
        // Our own reader reads it back with the same streams.
        r = xwmv({"info", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("video,") != std::string::npos, !c.vcodec.empty()) << r.out;
        EXPECT_EQ(r.out.find("audio,") != std::string::npos, !c.acodec.empty()) << r.out;
        EXPECT_EQ(t.entries(), std::vector<std::string>{c.output});
    }
}

TEST_F(Write, BitRatesFollowTheOptionsAndTheDefaults) {
    struct Case {
        std::string source;
        std::vector<std::string> options;
        int audioBitRate;
    };
    const Case cases[] = {
        {"audio.flac", {}, 128000},
        {"audio.flac", {"--abitrate", "64k"}, 64000},
        {"audio.flac", {"--abitrate", "63500"}, 64000},  // the nearest the catalogue offers
        {"mono48k.wav", {}, 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + (c.options.empty() ? "" : " " + c.options[1]));
        TempDir t;
        std::vector<std::string> args{"convert", "-q", media(c.source), t.file("out.wma")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = xwmv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::atoi(probe(t.file("out.wma"), "a:0", "stream=bit_rate").c_str()), c.audioBitRate);
    }
}

TEST_F(Write, VideoAtTwoMegabitsKeepsThePictureAbove30Db) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", "--vbitrate", "2M", media("av640.mkv"), t.file("out.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(psnr(t.file("out.wmv"), media("av640.mkv")), 30.0);
}

// Each video codec takes its key-frame spacing from the source's own frame
// rate (not the catalogue's nominal 25 per second): a key frame every second.
// WMV3 also holds the asked bit rate; FFmpeg's own encoders spend a quarter
// above it on this small a picture even in one run (see the test below).
TEST_F(Write, VideoFollowsTheSourcesFrameRateAtThirtyFramesPerSecond) {
    for (const char* codec : {"wmv1x", "wmv2x", "wmv3x"}) {
        SCOPED_TRACE(codec);
        TempDir t;
        const std::string out = t.file("out.wmv");
        RunResult r = xwmv({"convert", "-q", "--vcodec", codec, "--vbitrate", "1M", media("moving30.mkv"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult p = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size,flags",
                           "-of", "csv=p=0", out});
        ASSERT_EQ(p.status, 0);
        long long bytes = 0;
        std::vector<int> keys;
        int index = 0;
        for (const std::string& line : lines(p.out)) {
            bytes += std::atoll(line.c_str());
            if (line.find(",K") != std::string::npos) keys.push_back(index);
            ++index;
        }
        EXPECT_EQ(index, 120);
        if (std::string(codec) == "wmv3x") {
            EXPECT_NEAR(double(bytes) * 8 / 4.0 / 1e6, 1.0, 0.08);
        }
        EXPECT_EQ(keys, (std::vector<int>{0, 30, 60, 90}));
    }
}

// The bits of the video packets, and their count, in a file.
struct VideoPackets {
    long long bits = 0;
    int count = 0;
};
VideoPackets videoPackets(const std::string& path) {
    RunResult p = run(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", path});
    VideoPackets packets;
    if (p.status != 0) return packets;
    for (const std::string& line : lines(p.out)) {
        packets.bits += 8 * std::atoll(line.c_str());
        ++packets.count;
    }
    return packets;
}

// Video is encoded in one-second segments, each by a fresh encoder: the
// file still holds the asked rate over several of them, and costs no more
// than FFmpeg's own encoder running over the whole clip in one go.
TEST_F(Write, VideoHoldsTheAskedBitRateAcrossSegments) {
    const double asked = 2e6;
    const std::string source = media("moving360.mkv");
    TempDir t;
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", source, "-c:v", "wmv2", "-b:v", "2M", "-g", "30",
                   t.file("ffmpeg.wmv")})
                  .status,
              0);
    const VideoPackets reference = videoPackets(t.file("ffmpeg.wmv"));
    ASSERT_EQ(reference.count, 120);
    for (const char* codec : {"wmv1x", "wmv2x", "wmv3x"}) {
        SCOPED_TRACE(codec);
        const std::string out = t.file(std::string(codec) + ".wmv");
        RunResult r = xwmv({"convert", "-q", "--vcodec", codec, "--vbitrate", "2M", source, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const VideoPackets written = videoPackets(out);
        ASSERT_EQ(written.count, 120);
        const double rate = double(written.bits) / 4.0;
        // FFmpeg's rate control itself ends up to an eighth above on four seconds.
        EXPECT_NEAR(rate / asked, 1.0, 0.15) << rate << " bit/s";
        EXPECT_LE(rate, 1.05 * double(reference.bits) / 4.0) << rate << " bit/s";
    }
}

// A rate far below what the pictures need makes FFmpeg's rate control
// complain at nearly every picture; the runtime keeps that to itself.
TEST_F(Write, ALowRateWritesNoEncoderChatter) {
    TempDir t;
    RunResult r =
        xwmv({"convert", "--vcodec", "wmv2x", "--vbitrate", "100k", media("moving360.mkv"), t.file("low.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("rc buffer underflow"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[wmv2 @"), std::string::npos) << r.err;
}

// Content that cuts to a new scene inside the one-second segments, such as
// a short real clip looped: each cut's I picture costs several pictures'
// budgets and must be paid back before the segment ends, and the warm-up
// pictures that prime each segment's encoder lend it nothing.
// Sets an environment variable, for xwmv, for as long as it lives.
struct EnvironmentOverride {
    EnvironmentOverride(const char* variable, const char* value) : name(variable) { setenv(name, value, 1); }
    ~EnvironmentOverride() { unsetenv(name); }
    const char* name;
};

// The decoded pictures of a file, one framemd5 line (stream, dts, pts,
// duration, size, hash) each: as FFmpeg decodes it, or as xwmv, through
// the runtime's reader, converts it.
std::vector<std::string> FrameLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at && text[at] != '#') lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// B pictures are sent after the picture shown after them; the runtime's
// reader gives every picture back at its own time, in the order shown.
TEST_F(Write, Wmv3BPicturesComeBackInOrderAtTheirTimes) {
    EnvironmentOverride bPictures("XWMV_WMV3_B_PICTURES", "1");
    TempDir t;
    const std::string out = t.file("out.wmv");
    RunResult r =
        xwmv({"convert", "-yq", "--no-audio", "--vcodec", "wmv3x", "--vbitrate", "1M", media("moving30.mkv"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult types = run(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pict_type", "-of", "csv=p=0", out});
    EXPECT_NE(types.out.find('B'), std::string::npos);
    RunResult theirs =
        run({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-i", out, "-f", "framemd5", "-"});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const std::string back = t.file("back.txt");
    RunResult ours = xwmv({"convert", "-yq", out, back, "-f", "framemd5"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::ifstream in(back);
    const std::vector<std::string> lines = FrameLines(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::vector<std::string> expected = FrameLines(theirs.out);
    ASSERT_EQ(lines.size(), 120u);
    EXPECT_EQ(lines, expected);
    for (size_t i = 0; i < lines.size(); ++i) {
        int stream = -1;
        long long dts = -1, pts = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d, %lld, %lld", &stream, &dts, &pts), 3) << lines[i];
        EXPECT_EQ(pts, (long long)i) << lines[i];
    }
}

TEST_F(Write, Wmv3HoldsTheAskedBitRateOnContentWithCuts) {
    struct Case {
        const char* name;
        bool fromTestData;
        std::vector<std::string> makeSource;  // ffmpeg's input and filter arguments
        double tolerance;
    };
    const std::string real = std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv";
    const std::vector<Case> cases = {
        {"real clip looped", true, {"-stream_loop", "3", "-i", real, "-an", "-vf", "fps=25"}, 0.05},
        {"two scenes alternating",
         false,
         {"-f", "lavfi", "-i", "testsrc2=size=768x576:rate=25:d=0.6", "-f", "lavfi", "-i",
          "mandelbrot=size=768x576:rate=25", "-filter_complex",
          "[1]trim=duration=0.6,setpts=PTS-STARTPTS,format=yuv420p,split=3[b1][b2][b3];"
          "[0]format=yuv420p,split=3[a1][a2][a3];[a1][b1][a2][b2][a3][b3]concat=n=6"},
         0.04},
    };
    const double asked = 1e6;
    TempDir t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromTestData && !exists(real)) {
            std::printf("skipped \"%s\": no %s\n", c.name, real.c_str());
            continue;
        }
        std::vector<std::string> make = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        make.insert(make.end(), c.makeSource.begin(), c.makeSource.end());
        make.insert(make.end(), {"-pix_fmt", "yuv420p", t.file("source.y4m")});
        ASSERT_EQ(run(make).status, 0);
        const std::string out = t.file("out.wmv");
        RunResult r =
            xwmv({"convert", "-yq", "--no-audio", "--vcodec", "wmv3x", "--vbitrate", "1M", t.file("source.y4m"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        const VideoPackets written = videoPackets(out);
        ASSERT_GT(written.count, 75);
        const double rate = double(written.bits) * 25.0 / double(written.count);
        EXPECT_NEAR(rate / asked, 1.0, c.tolerance) << rate << " bit/s";
    }
    if (!exists(real)) GTEST_SKIP() << "no " << real << ": the real clip was not tried";
}

// WMV3 as FFmpeg sees it: Main profile, clean under every check, and a seek
// lands on a key frame.
TEST_F(Write, Wmv3DecodesCleanlyAndSeeksToKeyFrames) {
    TempDir t;
    const std::string out = t.file("out.wmv");
    RunResult r = xwmv({"convert", "-q", "--vcodec", "wmv3x", "--vbitrate", "1M", media("moving30.mkv"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out, "v:0", "stream=profile"), "Main");
    EXPECT_NEAR(std::atof(probe(out, "", "format=duration").c_str()), 4.0, 0.1);
    RunResult check = run({"ffmpeg", "-nostdin", "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode",
                           "-i", out, "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    RunResult seek = run({"ffprobe", "-v", "error", "-read_intervals", "2.2%+#1", "-select_streams", "v:0",
                          "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", out});
    ASSERT_EQ(seek.status, 0);
    ASSERT_FALSE(lines(seek.out).empty());
    EXPECT_NE(lines(seek.out)[0].find(",K"), std::string::npos) << seek.out;
    EXPECT_GE(psnr(out, media("moving30.mkv")), 30.0);
}

// Odd sizes are written as they are: WMV 9 codes them, decoded by FFmpeg
// with every check on; WMV 7 and 8 cannot take an odd width and say so.
TEST_F(Write, OddSizesAreKeptOrRefusedByName) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-vf",
                                    "scale=641:361", "-c:v", "ffv1", t.file("odd.mkv")}));
    RunResult r =
        xwmv({"convert", "-q", "--vcodec", "wmv3x", "--vbitrate", "1M", t.file("odd.mkv"), t.file("odd.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("odd.wmv"), "v:0", "stream=width"), "641");
    EXPECT_EQ(probe(t.file("odd.wmv"), "v:0", "stream=height"), "361");
    RunResult check = run({"ffmpeg", "-nostdin", "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode",
                           "-i", t.file("odd.wmv"), "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    EXPECT_GE(psnr(t.file("odd.wmv"), t.file("odd.mkv")), 30.0);
    for (const char* codec : {"wmv1x", "wmv2x"}) {
        SCOPED_TRACE(codec);
        RunResult refused = xwmv({"convert", "--vcodec", codec, t.file("odd.mkv"), t.file("refused.wmv")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(std::string(codec) + " takes pictures of an even width"), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("641x361"), std::string::npos) << refused.err;
    }
}

// The file keeps the samples' own times, every picture at its own, and the
// sequence header's rate hint is of the rate the pictures came at,
// not the profile's nominal 25 per second.
TEST_F(Write, Wmv3TimesAndRateHintFollowTheSamples) {
    struct Case {
        int rate;
        int hint;  // FRMRTQ_POSTPROC: about 2 + 4n pictures a second
    };
    TempDir t;
    for (const Case& c : {Case{15, 3}, Case{25, 6}, Case{240, 7}}) {
        SCOPED_TRACE(c.rate);
        const std::string source = t.file("rate.mkv");
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i",
                                        "testsrc2=size=320x240:rate=" + std::to_string(c.rate) + ":duration=2", "-c:v",
                                        "ffv1", source}));
        const std::string out = t.file("rate.wmv");
        RunResult r = xwmv({"convert", "-yq", "--no-audio", "--vcodec", "wmv3x", "--vbitrate", "500k", source, out});
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult times = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                               "-of", "csv=p=0", out});
        const std::vector<std::string> each = lines(times.out);
        ASSERT_EQ(each.size(), size_t(2 * c.rate));
        // In milliseconds, as the file keeps them.
        for (size_t i = 0; i + 1 < each.size(); ++i)
            ASSERT_NEAR(std::atof(each[i + 1].c_str()) - std::atof(each[i].c_str()), 1.0 / c.rate, 0.0011)
                << "picture " << i;
        std::ifstream in(out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The sequence header follows the BITMAPINFOHEADER, whose FourCC
        // sits 16 bytes into it, after its size (40 and the codec data) and
        // the picture's width (the codec list names the FourCC too).
        auto le32 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                   uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
        };
        size_t fourcc = bytes.find("WMV3");
        while (fourcc != std::string::npos && (fourcc < 16 || le32(fourcc - 16) < 40 || le32(fourcc - 12) != 320))
            fourcc = bytes.find("WMV3", fourcc + 1);
        ASSERT_NE(fourcc, std::string::npos);
        ASSERT_GT(bytes.size(), fourcc - 16 + 44);
        EXPECT_EQ((uint8_t(bytes[fourcc - 16 + 40]) >> 1) & 7, c.hint);
    }
}

TEST_F(Write, Wmv3AboveItsLevelFailsAndLeavesNoFile) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg(
        {"-f", "lavfi", "-i", "color=size=4112x32:rate=25:duration=0.2", "-c:v", "ffv1", t.file("wide.mkv")}));
    RunResult r = xwmv({"convert", "--vcodec", "wmv3x", t.file("wide.mkv"), t.file("wide.wmv")});
    EXPECT_EQ(r.status, 1);
    // Refused before the module is asked: the limit and the size that fits, not the module's words.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("4096 pixels a side"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-s 4096x32"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wmv open file failed"), std::string::npos) << r.err;
    EXPECT_EQ(t.entries(), std::vector<std::string>{"wide.mkv"});
}

TEST_F(Write, MetadataComesFromTheSourceAndFromMeta) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", media("av640.mkv"), t.file("inherited.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = xwmv({"info", t.file("inherited.wma")});
    EXPECT_NE(r.out.find("  author: Source Artist\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  title: Source Title\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  date: 2021\n"), std::string::npos) << r.out;

    r = xwmv({"convert", "-q", media("av640.mkv"), t.file("given.wma"), "--meta", "title=Überschrift ✓", "--meta",
              "author=Given Author", "--meta", "album=An Album", "--meta", "genre=Jazz", "--meta", "year=1999",
              "--meta", "composer=Com Poser", "--meta", "artist=Later Artist"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = t.file("given.wma");
    EXPECT_EQ(probeTag(out, "title"), "Überschrift ✓");
    EXPECT_EQ(probeTag(out, "artist"), "Later Artist");  // "artist" is the writer's author
    EXPECT_EQ(probeTag(out, "album"), "An Album");
    EXPECT_EQ(probeTag(out, "genre"), "Jazz");
    EXPECT_EQ(probeTag(out, "WM/Year"), "1999");
    EXPECT_EQ(probeTag(out, "composer"), "Com Poser");
    r = xwmv({"info", out});
    EXPECT_NE(r.out.find("  title: Überschrift ✓\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  date: 1999\n"), std::string::npos) << r.out;

    // WMV to WMV keeps the reader's keys.
    r = xwmv({"convert", "-q", media("wmv2.wmv"), t.file("copy.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probeTag(t.file("copy.wmv"), "title"), "From WMV");
}

// "--acodec wmalsl": WMA Lossless from our own encoder in the runtime. The
// module hands it the host's 16-bit samples widened to 24 bits, so every
// 16-bit sample of the source comes back from FFmpeg's decoder, in all of the
// source's channels.
TEST_F(Write, LosslessAudioDecodesToTheSourceSamples) {
    struct Case {
        std::string source;
        std::string rate;
        std::string channels;
    };
    const Case cases[] = {
        {"audio.flac", "44100", "2"}, {"mono48k.wav", "48000", "1"}, {"surround96k.wav", "96000", "6"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir t;
        const std::string out = t.file("lossless.wma");
        RunResult r = xwmv({"convert", media(c.source), out, "--acodec", "wmalsl", "--abitrate", "64k"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), "wmalossless");
        EXPECT_EQ(probe(out, "a:0", "stream=codec_tag"), "0x0163");
        EXPECT_EQ(probe(out, "a:0", "stream=sample_rate"), c.rate);
        EXPECT_EQ(probe(out, "a:0", "stream=channels"), c.channels);
        // The source as the host sees it: 16-bit.
        const std::string expected = t.file("expected.raw"), decoded = t.file("decoded.raw");
        ASSERT_TRUE(support::RunFfmpeg(
            {"-i", media(c.source), "-ac", c.channels, "-c:a", "pcm_s16le", "-f", "s16le", expected}));
        ASSERT_TRUE(support::RunFfmpeg({"-i", out, "-c:a", "pcm_s16le", "-f", "s16le", decoded}));
        const std::string want = readFile(expected), got = readFile(decoded);
        EXPECT_EQ(got.size(), want.size()) << "no lost tail, no added head";
        EXPECT_TRUE(got == want) << "samples differ";
        // Our own reader gives them back too (it halves rates above 48 kHz).
        if (c.rate == "96000") continue;
        const std::string back = t.file("back.wav");
        r = xwmv({"convert", "-q", out, back});
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav wav = readWav(back);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.samples.size() * 2, want.size());
        EXPECT_TRUE(wav.samples.size() * 2 == want.size() &&
                    std::memcmp(wav.samples.data(), want.data(), want.size()) == 0)
            << "samples differ after xwmv's reader";
    }
}

// FFmpeg's decoder hands out a lossless packet's frames a packet late; read
// back through xwmv, the audio still starts with the pictures.
TEST_F(Write, LosslessAudioBesideVideoKeepsItsPlace) {
    TempDir t;
    const std::string wmv = t.file("av.wmv"), back = t.file("back.mkv");
    RunResult r = xwmv({"convert", "-q", media("av640.mkv"), wmv, "--acodec", "wmalsl"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = xwmv({"convert", "-q", wmv, back, "--duration", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double video = std::atof(probe(back, "v:0", "stream=start_time").c_str());
    const double audio = std::atof(probe(back, "a:0", "stream=start_time").c_str());
    EXPECT_NEAR(audio, video, 0.05);
}

TEST_F(Write, AFullDiskFailsAndRemovesTheIncompleteFile) {
    for (const char* output : {"full.wmv", "full.y4m"}) {
        SCOPED_TRACE(output);
        TempDir t;
        RunOptions o;
        o.fileSizeLimit = 100000;
        RunResult r = xwmv({"convert", media("av640.mkv"), t.file(output)}, o);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(lines(r.err).empty());
        EXPECT_EQ(lines(r.err).back().rfind("xwmv: cannot write", 0), 0u) << r.err;
        EXPECT_TRUE(t.entries().empty()) << "left behind: " << t.entries()[0];
    }
}

TEST_F(Write, AnInterruptedConversionLeavesNoFile) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=30", "-c:v", "mpeg4",
                                    "-q:v", "5", t.file("long.mkv")}));
    TempDir out;
    // Interrupt once the conversion has begun writing: on one thread, it
    // lasts long enough for the signal to find it still writing.
    bool writing = false;
    const int status = signalOnceWriting(
        {xwmvPath(), "convert", "--threads", "1", t.file("long.mkv"), out.file("long.wmv")}, out, SIGTERM, writing);
    ASSERT_TRUE(writing);
    if (exists(out.file("long.wmv")) && status == 0) GTEST_SKIP() << "the conversion ended before the interrupt";
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries()[0];
}

}  // namespace
