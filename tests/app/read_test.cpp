// Reading Windows Media through the module: "xwmv info", and "xwmv convert"
// to .y4m and .wav compared with FFmpeg's own decoding of the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Checks reading by running xwmv on small files that FFmpeg generates once for the suite, and on
// shared real files where they are installed. Most tests convert an input with xwmv and with
// FFmpeg, load both results and compare pictures or samples; decodeBoth and expectSamePcm hold
// that common path. The rest check the text of info, the choice of streams, cuts in time, and how
// unusable input is refused. The generated inputs are shared, so tests only read them and write
// into a temporary directory of their own. The title here has non-ASCII letters so that a mistake
// in text conversion shows up in info.
const std::string kTitle = "Grüße – 東京";

// Holds the shared inputs and the two comparison helpers. The helpers use ASSERT, which ends the
// helper but not the test that called it.
class Read : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        // The base class is set up first, because the recipes below are made in suiteDir().
        SuiteTempDirTest::SetUpTestSuite();
        // Two seconds at 25 fps are about 50 pictures of 40 ms each. The cutting test counts on
        // this: picture 25 is the one at 1 s.
        const std::string video = "testsrc=size=320x240:rate=25:duration=2";
        // clang-format off
        const std::vector<support::MediaRecipe> makes = {
            {"wmv1_wma1.wmv", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100",
                               "-ac", "2", "-c:v", "wmv1", "-c:a", "wmav1"}},
            {"wmv2_wma2.wmv", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100",
                               "-ac", "2", "-c:v", "wmv2", "-b:v", "800k", "-c:a", "wmav2", "-b:a", "128k", "-metadata",
                               "title=" + kTitle, "-metadata", "artist=Some One", "-metadata", "album=Tests"}},
            {"mp43_wma2_mono.wmv", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                    "sine=frequency=300:duration=2:sample_rate=22050", "-c:v", "msmpeg4", "-c:a",
                                    "wmav2"}},
            {"ntsc_video_only.wmv", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=2", "-c:v",
                                     "wmv2"}},
            {"wma1_audio_only.wma", {"-f", "lavfi", "-i", "sine=frequency=500:duration=2:sample_rate=32000", "-c:a",
                                     "wmav1"}},
            {"two_languages.wmv", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=2:sample_rate=44100", "-f", "lavfi", "-i",
                                   "sine=frequency=880:duration=2:sample_rate=22050", "-map", "0:v", "-map", "1:a",
                                   "-map", "2:a", "-c:v", "wmv2", "-c:a", "wmav2", "-metadata:s:a:0", "language=eng",
                                   "-metadata:s:a:1", "language=fre"}},
            {"two_audio.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-f", "lavfi",
                               "-i", "sine=frequency=880:duration=1:sample_rate=22050", "-map", "0:a", "-map", "1:a",
                               "-c:a", "flac"}},
        };
        // clang-format on
        ASSERT_EQ(support::MakeMedia(suiteDir().path(), makes), "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
    static std::string testdata(const std::string& name) { return std::string(XWMV_TESTDATA_DIR) + "/" + name; }
    // The real files are optional; tests that need them skip themselves when the directory is not
    // there.
    static bool haveTestdata() { return exists(XWMV_TESTDATA_DIR); }

    // Our .y4m and FFmpeg's (with extra ffmpeg options) of one input.
    static void decodeBoth(const std::string& input, const std::vector<std::string>& ffmpegOptions, Y4m& ours,
                           Y4m& theirs, const TempDir& t) {
        RunResult r = xwmv({"convert", "-q", input, t.file("ours.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> args{"-i", input};
        // The extra options land between the input and the output name, where FFmpeg applies them
        // to the output.
        args.insert(args.end(), ffmpegOptions.begin(), ffmpegOptions.end());
        args.push_back(t.file("theirs.y4m"));
        ASSERT_TRUE(support::RunFfmpeg(args));
        ours = readY4m(t.file("ours.y4m"));
        theirs = readY4m(t.file("theirs.y4m"));
        // If a step fails, the caller carries on with whatever ours and theirs hold, so it should
        // compare the frame counts before it indexes frames.
        ASSERT_TRUE(ours.ok && theirs.ok);
    }

    // Decodes one input to 16-bit WAV both ways and compares rate, channels, length and then the
    // samples.
    static void expectSamePcm(const std::string& input) {
        TempDir t;
        RunResult r = xwmv({"convert", "-q", input, t.file("ours.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        // The sample format is spelled out so that FFmpeg's file has the same 16-bit samples as
        // the one it is compared with.
        ASSERT_TRUE(support::RunFfmpeg({"-i", input, "-c:a", "pcm_s16le", t.file("theirs.wav")}));
        Wav ours = readWav(t.file("ours.wav")), theirs = readWav(t.file("theirs.wav"));
        ASSERT_TRUE(ours.ok && theirs.ok);
        EXPECT_EQ(ours.sampleRate, theirs.sampleRate);
        EXPECT_EQ(ours.channels, theirs.channels);
        // Equal lengths are a precondition of the comparison below, which walks both arrays by the
        // length of the first.
        ASSERT_EQ(ours.samples.size(), theirs.samples.size());
        // Two empty results would agree with each other, so at least one sample is demanded.
        ASSERT_FALSE(ours.samples.empty());
        // Float decoders rounded to 16 bits by two converters: at most 1 apart.
        EXPECT_LE(maxDifference(ours.samples.data(), theirs.samples.data(), ours.samples.size()), 1);
    }
};

TEST_F(Read, InfoShowsHeaderDurationStreamsAndMetadataWithNonAsciiText) {
    RunResult r = xwmv({"info", media("wmv2_wma2.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The captured group is the plain number of seconds in the parentheses, which can be compared
    // with ffprobe's figure.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Duration: +\\S+ \\(([0-9.]+) s\\)"))) << r.out;
    const double ffprobeDuration = std::atof(probe(media("wmv2_wma2.wmv"), "", "format=duration").c_str());
    // The 2 ms leave room for the rounding of the printed value.
    EXPECT_NEAR(std::atof(m[1].str().c_str()), ffprobeDuration, 0.002);
    // The codecs the file holds, not the module's pass-through ids, and the rate as a rate.
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("Stream #0: video, WMV2 \\(Windows Media Video 8\\), 320x240, 25 fps"
                                            ".*delivers it as wmv3x")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Stream #1: audio, WMA 2, 44100 Hz, 2 channels"
                                                    ".*delivers it as wma9")))
        << r.out;
    EXPECT_EQ(r.out.find("time base"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  title: " + kTitle + "\n"), std::string::npos) << r.out;
    // FFmpeg was given this text as "artist"; info shows it under "author".
    EXPECT_NE(r.out.find("  author: Some One\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  album: Tests\n"), std::string::npos) << r.out;
}

TEST_F(Read, InfoOfTheRealFilesShowsTheirTitle) {
    if (!haveTestdata()) GTEST_SKIP() << "no shared test media at " << XWMV_TESTDATA_DIR;
    RunResult r = xwmv({"info", testdata("wma2-48k-stereo.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("48000 Hz, 2 channels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  title: test\n"), std::string::npos) << r.out;
}

TEST_F(Read, PicturesAreFrameForFrameThoseOfFfmpeg) {
    // The set covers three video codecs and, with the last file, a rate that is not a whole
    // number: 30000/1001.
    for (const char* name : {"wmv1_wma1.wmv", "wmv2_wma2.wmv", "mp43_wma2_mono.wmv", "ntsc_video_only.wmv"}) {
        SCOPED_TRACE(name);
        TempDir t;
        Y4m ours, theirs;
        decodeBoth(media(name), {}, ours, theirs, t);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        EXPECT_EQ(ours.rate, theirs.rate);
        // The loop below indexes both lists by the length of the first, so unequal counts must end
        // the test here.
        ASSERT_EQ(ours.frames.size(), theirs.frames.size());
        for (size_t i = 0; i < ours.frames.size(); ++i)
            ASSERT_TRUE(ours.frames[i] == theirs.frames[i]) << "frame " << i;
        // The whole file, header included, is what the ffmpeg command writes.
        EXPECT_EQ(readFile(t.file("ours.y4m")), readFile(t.file("theirs.y4m")));
    }
}

TEST_F(Read, SamplesAreThoseOfFfmpeg) {
    // The video-only file is left out, as it has no samples to compare.
    for (const char* name : {"wmv1_wma1.wmv", "wmv2_wma2.wmv", "mp43_wma2_mono.wmv", "wma1_audio_only.wma"}) {
        SCOPED_TRACE(name);
        expectSamePcm(media(name));
    }
}

TEST_F(Read, RealFilesDecodeToFfmpegsSamples) {
    if (!haveTestdata()) GTEST_SKIP() << "no shared test media at " << XWMV_TESTDATA_DIR;
    // Files whose rate and channels the runtime keeps (none above 48 kHz, none multichannel).
    for (const char* name :
         {"wma2-48k-stereo.wma", "wmapro-44k-stereo.wma", "wmalossless-44k-stereo.wma", "wmv3-main-768x576.wmv"}) {
        SCOPED_TRACE(name);
        expectSamePcm(testdata(name));
    }
}

TEST_F(Read, RealFilesPicturesAreFfmpegsDecodedPicturesInOrder) {
    if (!haveTestdata()) GTEST_SKIP() << "no shared test media at " << XWMV_TESTDATA_DIR;
    // The files' pictures come at irregular times; at the declared rate some
    // are shown twice. Every decoded picture must be there, once, in order.
    // The WMV 8 file has key frames whose loop filter depends on the pictures
    // before them.
    struct Case {
        // rate is the frame rate as written in the .y4m header. pictures is the expected number of
        // decoded pictures, or 0 where no number is checked.
        const char* name;
        const char* rate;
        size_t pictures;
    };
    for (const Case& c : {Case{"wmv3-main-768x576.wmv", "F25:1", 0}, Case{"wmv2-160x112-voice.wmv", "F15:1", 435}}) {
        SCOPED_TRACE(c.name);
        TempDir t;
        Y4m ours, theirs;
        // With passthrough FFmpeg writes each decoded picture once and neither repeats nor drops
        // any to keep a constant rate.
        decodeBoth(testdata(c.name), {"-fps_mode", "passthrough"}, ours, theirs, t);
        EXPECT_EQ(ours.rate, c.rate);
        // Runs of equal neighbours are folded into one: A A B C C becomes A B C. This undoes the
        // repeats that fill the declared rate. It relies on neighbouring decoded pictures being
        // different, since two equal ones would be folded as well and the counts would disagree.
        std::vector<std::string> distinct;
        for (const auto& f : ours.frames)
            if (distinct.empty() || distinct.back() != f) distinct.push_back(f);
        ASSERT_EQ(distinct.size(), theirs.frames.size());
        if (c.pictures) {
            EXPECT_EQ(theirs.frames.size(), c.pictures);
        }
        for (size_t i = 0; i < distinct.size(); ++i) EXPECT_TRUE(distinct[i] == theirs.frames[i]) << "picture " << i;
    }
}

TEST_F(Read, StartAndDurationCutTheSameFramesAndSamples) {
    TempDir t;
    Y4m full, theirs;
    // Only the full decode is used here, as the source of the expected pictures; theirs is filled
    // because the helper makes both.
    decodeBoth(media("wmv2_wma2.wmv"), {}, full, theirs, t);
    RunResult r =
        xwmv({"convert", "-q", "--start", "1", "--duration", "0.5", media("wmv2_wma2.wmv"), t.file("cut.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    Y4m cut = readY4m(t.file("cut.y4m"));
    ASSERT_TRUE(cut.ok);
    // The end is exclusive: 13 pictures lie at 1.00, 1.04 and so on to 1.48, and the next one, at
    // 1.52, is past 1.50.
    ASSERT_EQ(cut.frames.size(), 13u);  // 1.00 s to 1.48 s at 25 fps
    // One second at 25 fps puts picture 0 of the cut at picture 25 of the whole.
    for (size_t i = 0; i < cut.frames.size(); ++i) EXPECT_TRUE(cut.frames[i] == full.frames[25 + i]) << "frame " << i;

    // The same cut given as minutes:seconds.
    r = xwmv({"convert", "-q", "--start", "0:01", "--duration", "0:00.5", media("wmv2_wma2.wmv"), t.file("cut2.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(t.file("cut2.y4m")), readFile(t.file("cut.y4m")));

    // The audio starts at 1 s to the sample, the chunk that straddles 1 s
    // included, as ffmpeg's own cut of the same file does.
    r = xwmv({"convert", "-q", "--start", "1", "--duration", "0.5", media("wmv2_wma2.wmv"), t.file("cut.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // -ss and -t stand before -i, so FFmpeg applies them to the input.
    ASSERT_TRUE(support::RunFfmpeg(
        {"-ss", "1", "-t", "0.5", "-i", media("wmv2_wma2.wmv"), "-c:a", "pcm_s16le", t.file("ff.wav")}));
    Wav part = readWav(t.file("cut.wav")), ffCut = readWav(t.file("ff.wav"));
    ASSERT_TRUE(part.ok && ffCut.ok);
    ASSERT_EQ(part.channels, 2);
    // The samples of both channels are interleaved, so half the count is the length per channel:
    // 0.5 s at 44100 Hz is 22050.
    EXPECT_NEAR(double(part.samples.size()) / 2, 22050.0, 64.0);
    // The cut must match exactly, without the difference of 1 that expectSamePcm allows, so a
    // shift by a single sample fails.
    EXPECT_TRUE(part.samples == ffCut.samples) << "the cut differs from ffmpeg's -ss 1 -t 0.5";
}

// The first audio stream unless another is asked for, by --audio-stream N
// or ffmpeg's -map 0:a:N, from Windows Media and from any other input.
TEST_F(Read, AudioStreamChoosesWhichAudioStreamIsConverted) {
    // options is what xwmv is given, ffmpegMap selects the same stream for FFmpeg, and rate is the
    // sample rate that identifies it.
    struct Case {
        const char* input;
        std::vector<std::string> options;
        const char* ffmpegMap;
        int rate;
    };
    // The first case gives no option and so pins the default, stream 0. The others use both
    // spellings on both kinds of input.
    const Case cases[] = {
        {"two_languages.wmv", {}, "0:a:0", 44100},
        {"two_languages.wmv", {"--audio-stream", "0"}, "0:a:0", 44100},
        {"two_languages.wmv", {"--audio-stream", "1"}, "0:a:1", 22050},
        {"two_languages.wmv", {"-map", "0:a:1"}, "0:a:1", 22050},
        {"two_audio.mkv", {"--audio-stream", "1"}, "0:a:1", 22050},
        {"two_audio.mkv", {"-map", "0:a:0"}, "0:a:0", 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.ffmpegMap);
        TempDir t;
        std::vector<std::string> args{"convert", "-q", media(c.input), t.file("ours.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = xwmv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(
            support::RunFfmpeg({"-i", media(c.input), "-map", c.ffmpegMap, "-c:a", "pcm_s16le", t.file("theirs.wav")}));
        Wav ours = readWav(t.file("ours.wav")), theirs = readWav(t.file("theirs.wav"));
        ASSERT_TRUE(ours.ok && theirs.ok);
        // The rate is checked on both sides, so a wrong stream is noticed even if xwmv and FFmpeg
        // picked the same wrong one.
        EXPECT_EQ(ours.sampleRate, c.rate);
        EXPECT_EQ(theirs.sampleRate, c.rate);
        ASSERT_EQ(ours.samples.size(), theirs.samples.size());
        EXPECT_LE(maxDifference(ours.samples.data(), theirs.samples.data(), ours.samples.size()), 1);
    }
    for (const char* input : {"two_languages.wmv", "two_audio.mkv"}) {
        SCOPED_TRACE(input);
        TempDir t;
        // With streams 0 and 1 in the file, 2 is the first number out of range. It can only be
        // refused once the file is known, hence status 1, where the malformed values further down
        // give 2.
        RunResult r = xwmv({"convert", media(input), t.file("none.wav"), "--audio-stream", "2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("--audio-stream 2 names no stream: it has 2 audio streams (0 to 1)"), std::string::npos)
            << r.err;
        EXPECT_TRUE(t.entries().empty());
    }
    TempDir t;
    // Not a number, a negative number and a map that names a video stream: each is wrong whatever
    // the input holds.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--audio-stream", "x"}, {"--audio-stream", "-1"}, {"-map", "0:v:0"}}) {
        std::vector<std::string> args{"convert", media("two_languages.wmv"), t.file("bad.wav")};
        args.insert(args.end(), wrong.begin(), wrong.end());
        RunResult r = xwmv(args);
        EXPECT_EQ(r.status, 2) << wrong[0] << " " << wrong[1];
    }
    // All three attempts share this directory, so one look at the end covers them.
    EXPECT_TRUE(t.entries().empty());
}

TEST_F(Read, StartPastTheEndIsRefused) {
    TempDir t;
    // The input lasts about 2 s, so a start at 5 s leaves nothing to convert.
    RunResult r = xwmv({"convert", "--start", "5", media("wmv2_wma2.wmv"), t.file("late.wav")});
    EXPECT_EQ(r.status, 2) << "a start past the end is a wrong command line";
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("xwmv: --start 5.00 s is past the end"), std::string::npos) << r.err;
    EXPECT_TRUE(t.entries().empty());
}

TEST_F(Read, NoAudioAndNoVideoLeaveTheStreamOut) {
    TempDir t;
    // Matroska can hold audio and video alike, so a missing stream is the work of the option and
    // not of the container.
    RunResult r = xwmv({"convert", "-q", "--no-video", media("wmv2_wma2.wmv"), t.file("a.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("a.mkv"), "v", "stream=codec_type"), "");
    // An empty answer from probe could also mean an unreadable file. Finding the kept stream shows
    // that the file is good and the other one was left out.
    EXPECT_EQ(probe(t.file("a.mkv"), "a", "stream=codec_type"), "audio");
    r = xwmv({"convert", "-q", "--no-audio", media("wmv2_wma2.wmv"), t.file("v.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("v.mkv"), "a", "stream=codec_type"), "");
    EXPECT_EQ(probe(t.file("v.mkv"), "v", "stream=width"), "320");
    // No audio to take from a video-only file.
    r = xwmv({"convert", media("ntsc_video_only.wmv"), t.file("nothing.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

TEST_F(Read, AnyFfmpegContainerCanBeWritten) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", media("wmv2_wma2.wmv"), t.file("out.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("out.mp4"), "v:0", "stream=width"), "320");
    EXPECT_EQ(probe(t.file("out.mp4"), "a:0", "stream=sample_rate"), "44100");
    // As many pictures as the ffmpeg command writes into the same container.
    ASSERT_TRUE(support::RunFfmpeg({"-i", media("wmv2_wma2.wmv"), t.file("theirs.mp4")}));
    // The count is measured against FFmpeg's own output and not a fixed number, so what the
    // container or its encoder does to the frame count affects both sides alike.
    EXPECT_EQ(decodedVideoFrames(t.file("out.mp4")), decodedVideoFrames(t.file("theirs.mp4")));
    r = xwmv({"convert", "-q", media("wma1_audio_only.wma"), t.file("out.flac")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("out.flac"), "a:0", "stream=codec_name"), "flac");
}

TEST_F(Read, BrokenInputsFailWithOneClearLine) {
    TempDir t;
    writeFile(t.file("empty.wmv"), "");
    // The content is long enough to be looked at but does not begin like an ASF file, so it must
    // be turned down by content and not by its name.
    writeFile(t.file("text.wmv"), std::string(4096, 'x'));
    struct Case {
        std::string input;
        std::string says;
    };
    // says is a part of the message that tells this cause from the other three. The last case
    // passes the directory itself as the input.
    const Case cases[] = {
        {t.file("empty.wmv"), "empty"},
        {t.file("text.wmv"), "not a Windows Media file"},
        {t.file("missing.wmv"), "No such file"},
        {t.path(), "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RunResult r = xwmv({"convert", c.input, t.file("out.wav")});
        // Status alone would not tell an orderly refusal from a crash, so the end by a signal is
        // ruled out separately.
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.status, 1);
        auto errLines = lines(r.err);
        // Exactly one line is required, which also makes errLines[0] below valid.
        ASSERT_EQ(errLines.size(), 1u) << r.err;
        EXPECT_EQ(errLines[0].rfind("xwmv: ", 0), 0u);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(exists(t.file("out.wav")));
        // info must give the same reason as convert for the same input.
        r = xwmv({"info", c.input});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(Read, ATruncatedFileGivesWhatFfmpegDecodesOfItAndEndsCleanly) {
    TempDir t;
    Y4m full, theirs;
    decodeBoth(media("wmv2_wma2.wmv"), {}, full, theirs, t);
    const std::string bytes = readFile(media("wmv2_wma2.wmv"));
    // The first six tenths of the bytes are kept, so the header survives and the data stops part
    // of the way through.
    writeFile(t.file("cut.wmv"), bytes.substr(0, bytes.size() * 6 / 10));
    RunResult r = xwmv({"convert", "-q", t.file("cut.wmv"), t.file("cut.y4m")});
    ASSERT_FALSE(r.signaled) << r.err;
    // A truncated file is not an error: what can be decoded is written and the status is 0.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(support::RunFfmpeg({"-i", t.file("cut.wmv"), t.file("ffmpeg-cut.y4m")}));
    Y4m cut = readY4m(t.file("cut.y4m")), reference = readY4m(t.file("ffmpeg-cut.y4m"));
    ASSERT_TRUE(cut.ok && reference.ok);
    ASSERT_GT(cut.frames.size(), 0u);
    // Fewer pictures than the whole file prove that the cut took some away; otherwise the
    // comparisons below would show nothing about truncation.
    ASSERT_LT(cut.frames.size(), full.frames.size());
    // The pictures before the cut are the whole file's; the one the cut runs
    // through is concealed by the decoder, as FFmpeg's own decoding does.
    ASSERT_EQ(cut.frames.size(), reference.frames.size());
    for (size_t i = 0; i < cut.frames.size(); ++i) EXPECT_TRUE(cut.frames[i] == reference.frames[i]) << "frame " << i;
    // The bound i + 1 leaves out the last picture, which may be the concealed one and need not
    // equal the whole file's. The loop above has already compared it with FFmpeg's.
    for (size_t i = 0; i + 1 < cut.frames.size(); ++i) EXPECT_TRUE(cut.frames[i] == full.frames[i]) << "frame " << i;
}

TEST_F(Read, InfoOfOtherFilesComesFromFfmpeg) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1.5:sample_rate=32000", "-metadata",
                                    "title=" + kTitle, t.file("tone.flac")}));
    RunResult r = xwmv({"info", t.file("tone.flac")});
    ASSERT_EQ(r.status, 0) << r.err;
    // A FLAC file does not go through the module, and info says which way it was read.
    EXPECT_NE(r.out.find("read through FFmpeg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(1.500 s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("32000 Hz, 1 channel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kTitle), std::string::npos) << r.out;
}

TEST_F(Read, AsfNamedFilesAreReadThroughTheModuleToo) {
    TempDir t;
    // The bytes are the same and only the extension differs, so any difference in the results
    // comes from the name.
    writeFile(t.file("same.asf"), readFile(media("wmv2_wma2.wmv")));
    RunResult r = xwmv({"info", t.file("same.asf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("read through the module"), std::string::npos);
    r = xwmv({"convert", "-q", t.file("same.asf"), t.file("a.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = xwmv({"convert", "-q", media("wmv2_wma2.wmv"), t.file("b.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two WAV files must be identical to the byte, which shows that both names lead to the
    // same decoding.
    EXPECT_EQ(readFile(t.file("a.wav")), readFile(t.file("b.wav")));
}

}  // namespace
