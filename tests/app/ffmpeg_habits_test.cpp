// What users who know ffmpeg type: its option spellings, clustered flags, its
// time and rate syntax; and the messages they get: the version, warnings, the
// module's own lines only where they help.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Runs xwmv as a user would and judges it by exit status, by the text on its two output streams
// and by what ffprobe reads back from the files. Two clips are made once for the suite and serve
// only as inputs; each test writes into its own TempDir, so an output left by one test cannot
// satisfy a check in another.
class FfmpegHabits : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        // A static SetUpTestSuite hides the one of the base class, so the base's has to be called
        // by hand, and before suiteDir() is used below.
        SuiteTempDirTest::SetUpTestSuite();
        // av.mkv has pictures and stereo sound at 44.1 kHz, which leaves the later -ac 1 and -ar
        // 22050 something to change. video.mkv has no audio stream at all, for the cases where
        // sound is missing.
        ASSERT_EQ(
            support::MakeMedia(
                suiteDir().path(),
                {{"av.mkv",
                  {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                   "sine=duration=3:sample_rate=44100", "-ac", "2", "-c:v", "mpeg4"}},
                 {"video.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4"}}}),
            "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

// Converts one source twice with the same settings, once in ffmpeg's spelling and once in xwmv's
// own, then holds both files to the same expectations and to each other.
TEST_F(FfmpegHabits, FfmpegSpellingsConvertLikeOurOwnOptions) {
    TempDir t;
    // -yq is two flags in one word, and 1500ms is the 1.5 of the second run. Both runs keep the
    // stretch from 0.5 s to 2.0 s of the 3 s clip, so neither limit is met by the end of the
    // input.
    RunResult r = xwmv({"convert", "-yq", "-i", media("av.mkv"), "-ss", "0.5", "-t", "1500ms", "-c:v", "wmv1", "-b:v",
                        "500k", "-c:a", "wmav2", "-b:a", "64k", t.file("ffmpeg.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The input comes first here and its options follow it, so the position of the options must
    // not matter either.
    r = xwmv({"convert", "-q", media("av.mkv"), "--start", "0.5", "--duration", "1.5", "--vcodec", "wmv1x",
              "--vbitrate", "500k", "--acodec", "wma8x", "--abitrate", "64k", t.file("ours.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string file : {"ffmpeg.wmv", "ours.wmv"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(probe(t.file(file), "v:0", "stream=codec_name"), "wmv1");
        EXPECT_EQ(probe(t.file(file), "a:0", "stream=bit_rate"), "64000");
        // At 25 pictures a second one picture lasts 0.04 s; the tolerance of 0.15 s forgives fewer
        // than four of them.
        EXPECT_NEAR(std::atof(probe(t.file(file), "", "format=duration").c_str()), 1.5, 0.15);
    }
    // Only the lengths are compared: equal sizes show that both spellings led to the same encoder
    // settings, without asking for identical bytes.
    EXPECT_EQ(readFile(t.file("ffmpeg.wmv")).size(), readFile(t.file("ours.wmv")).size());

    // A batch with clustered flags and an attached value.
    r = xwmv({"convert", "-qj2", "-o" + t.file("wav"), "--to=wav", media("av.mkv"), media("video.mkv")});
    EXPECT_EQ(r.status, 1);  // the video-only input has nothing for a .wav
    // One failed input makes the whole batch exit 1, but the other input's output is still kept.
    // The directory wav does not exist beforehand, so xwmv has to create it, and the name comes
    // from the input: av.mkv gives av.wav.
    EXPECT_TRUE(exists(t.file("wav/av.wav")));
}

// A rate above what the codec offers is lowered and announced, while a small adjustment to an
// offered rate stays silent.
TEST_F(FfmpegHabits, ABitRateOutOfRangeIsTakenWithAWarning) {
    TempDir t;
    RunResult r = xwmv({"convert", "-b:a", "5M", media("av.mkv"), t.file("loud.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message names xwmv's own option although -b:a was typed, and the suffix is decimal: 5M
    // is 5000 kbit/s.
    EXPECT_NE(r.err.find("xwmv: warning: --abitrate 5000 kbit/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("using 192 kbit/s"), std::string::npos) << r.err;
    // The file itself is asked too, so the rate in the warning has to be the one really used.
    EXPECT_EQ(probe(t.file("loud.wma"), "a:0", "stream=bit_rate"), "192000");
    // The nearest offered rate is no surprise and needs no word.
    r = xwmv({"convert", "-b:a", "100k", media("av.mkv"), t.file("near.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without -q other lines may appear on standard error, so only the word is searched for.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(FfmpegHabits, AVideoOnlyInputToAnAudioFileSaysWhy) {
    TempDir t;
    RunResult r = xwmv({"convert", media("video.mkv"), t.file("out.wma")});
    EXPECT_EQ(r.status, 1);
    // Exactly one line, which means both phrases below have to stand in the same message.
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("holds audio only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("has no audio"), std::string::npos) << r.err;
}

TEST_F(FfmpegHabits, TheModulesLinesGoToStandardErrorOnlyWhenTheyHelp) {
    TempDir t;
    // A failure: every line on standard error, xwmv's reason last; nothing
    // on standard output. WMV3 wider than its level is refused before the
    // module is asked, so no module line comes before xwmv's own (the module's
    // lines on a failure it reports itself: hostile_input_test).
    ASSERT_TRUE(support::RunFfmpeg(
        {"-f", "lavfi", "-i", "color=size=4112x32:rate=25:duration=0.2", "-c:v", "ffv1", t.file("wide.mkv")}));
    // 4112 is 16 pixels over the limit of 4096 while the height is only 32. That is 257 x 2 = 514
    // macroblocks, far from the codec's limit on their number, so the width alone causes the
    // refusal.
    RunResult r = xwmv({"convert", t.file("wide.mkv"), t.file("v3.wmv"), "--vcodec", "wmv3x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto errLines = lines(r.err);
    // This stops the test when the count is wrong, so back() is not called on an empty list.
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(errLines.back().rfind("xwmv: cannot write", 0), 0u) << r.err;
    EXPECT_NE(errLines.back().find("wmv3x takes pictures of at most 4096 pixels a side"), std::string::npos) << r.err;
    // The message must also offer the way out, the -s option followed by a size.
    EXPECT_NE(errLines.back().find("-s "), std::string::npos) << r.err;
    // -v shows the same: the module said nothing.
    RunResult v = xwmv({"convert", "-v", t.file("wide.mkv"), t.file("v3.wmv"), "--vcodec", "wmv3x"});
    // Both runs name the same input and output, so their messages can be compared as a whole.
    EXPECT_EQ(v.err, r.err);

    // A success says nothing of the module; info's report is all of standard output.
    r = xwmv({"convert", "-q", media("av.mkv"), t.file("ok.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The name promises WMV but the content is 4096 times the letter x, so info has to fail on the
    // content, with its one line on standard error.
    writeFile(t.file("text.wmv"), std::string(4096, 'x'));
    r = xwmv({"info", t.file("text.wmv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    // Reads ok.wmv written by the conversion above, so that step has to stay before this one.
    r = xwmv({"info", t.file("ok.wmv")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("File:", 0), 0u) << r.out;
}

// out.wmv plays three parts in turn: output of the first run, existing file that -n must refuse,
// and reference for the last comparison. The order of the runs matters.
TEST_F(FfmpegHabits, FfmpegsGlobalOptionsConvertAndMinusNRefusesAnExistingOutput) {
    TempDir t;
    RunResult r = xwmv(
        {"convert", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", media("av.mkv"), t.file("out.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");  // below info ffmpeg prints no statistics either
    EXPECT_EQ(probe(t.file("out.wmv"), "v:0", "stream=codec_name"), "wmv3");
    r = xwmv({"convert", "-stats", "-n", "-i", media("av.mkv"), t.file("out.wmv")});
    EXPECT_EQ(r.status, 1);
    // Exit status 1 alone would not tell a refused overwrite from a rejected option, so the reason
    // is checked as well.
    EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    // Global options before the command word.
    r = xwmv({"--threads", "2", "-q", "convert", media("av.mkv"), t.file("threads.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Whole files are compared: neither the number of threads nor options ahead of the command
    // word may change a byte. This also needs the output to repeat from run to run.
    EXPECT_EQ(readFile(t.file("threads.wmv")), readFile(t.file("out.wmv")));
}

// Gives the same options to xwmv and to ffmpeg and compares what ffprobe says about the two files,
// so no expected value is written down here.
TEST_F(FfmpegHabits, SizesRatesFiltersMetadataAndEncoderOptionsDoWhatFfmpegDoes) {
    struct Case {
        std::vector<std::string> options;
        std::string output;  // its extension decides the writer
        std::string select;  // ffprobe's stream selection
        std::string entries;
    };
    // Most options appear with a .mkv and a .wmv output, because the extension selects a different
    // writer. scale=320:-2 derives the height from the shape and keeps it even: 160x120 becomes
    // 320x240.
    const Case cases[] = {
        {{"-s", "640x360"}, "s.wmv", "v:0", "stream=width,height"},
        {{"-vf", "scale=320:-2"}, "vf.mkv", "v:0", "stream=width,height"},
        {{"-vf", "scale=320:-2"}, "vf.wmv", "v:0", "stream=width,height"},
        {{"-r", "15"}, "r.mkv", "v:0", "stream=r_frame_rate"},
        {{"-r", "15"}, "r.wmv", "v:0", "stream=r_frame_rate"},
        {{"-ac", "1", "-ar", "22050"}, "a.wmv", "a:0", "stream=channels,sample_rate"},
        {{"-ac", "1", "-ar", "22050"}, "a.mkv", "a:0", "stream=channels,sample_rate"},
        {{"-metadata", "title=Habits"}, "m.mkv", "", "format_tags=title"},
        {{"-metadata", "title=Habits"}, "m.wmv", "", "format_tags=title"},
        {{"-metadata", "mood=calm"}, "mood.mkv", "", "format_tags=mood"},  // any key, as FFmpeg's muxers take it
        {{"-c:v", "libx264", "-preset", "ultrafast"}, "x.mkv", "v:0", "stream=codec_name,width"},
        {{"-c:v", "mpeg4", "-q:v", "3"}, "q.avi", "v:0", "stream=codec_name"},
        {{"-frames:v", "10"}, "f.mkv", "v:0", "stream=codec_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir t;
        // The input precedes the options: ffmpeg applies options placed after -i to the output,
        // and the same order is used for both programs.
        std::vector<std::string> args{"convert", "-q", "-i", media("av.mkv")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(t.file("xwmv_" + c.output));
        RunResult r = xwmv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // What was asked for is no change to announce: -q leaves nothing to say.
        EXPECT_EQ(r.err, "");
        std::vector<std::string> ffmpegArgs{"-i", media("av.mkv")};
        ffmpegArgs.insert(ffmpegArgs.end(), c.options.begin(), c.options.end());
        // ffmpeg's own writer of the same format stands in for the module's.
        const bool wm = c.output.find(".wmv") != std::string::npos;
        // The .wmv rows compare sizes, rates, channels or tags but no codec name, so a codec that
        // differs from xwmv's default does no harm.
        if (wm) ffmpegArgs.insert(ffmpegArgs.end(), {"-c:v", "wmv2", "-c:a", "wmav2"});
        ffmpegArgs.push_back(t.file("ffmpeg_" + c.output));
        ASSERT_TRUE(support::RunFfmpeg(ffmpegArgs));
        const std::string ours = probe(t.file("xwmv_" + c.output), c.select, c.entries);
        // Two failed probes would agree with each other, so the value has to be there before it is
        // compared.
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, probe(t.file("ffmpeg_" + c.output), c.select, c.entries));
    }
    // -frames:v counts the pictures written, as ffmpeg does.
    TempDir t;
    // The f.mkv row above compares only the codec name, so the count is checked here. The clip has
    // 75 pictures; 10 can come only from the limit.
    ASSERT_EQ(xwmv({"convert", "-q", "-an", "-frames:v", "10", media("av.mkv"), t.file("ten.mkv")}).status, 0);
    EXPECT_EQ(decodedVideoFrames(t.file("ten.mkv")), 10);
}

TEST_F(FfmpegHabits, APictureTheCodecCannotTakeIsRefusedNamingTheLimitAndMinusS) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=3840x2160:rate=25:duration=0.2", "-c:v", "ffv1", t.file("uhd.mkv")}));
    ASSERT_TRUE(support::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=1x1:rate=25:duration=0.2", "-c:v", "ffv1", t.file("dot.mkv")}));
    struct Case {
        std::string input, codec, limit, scale;
    };
    // 3840x2160 is 240 x 135 = 32,400 macroblocks, over 8192 although no side exceeds 4096. The
    // suggested 1920x1080 is 120 x 68 = 8160 and fits. The 1x1 picture fails on its odd width
    // instead.
    const Case cases[] = {
        {"uhd.mkv", "wmv3x", "8192 macroblocks", "-s 1920x1080"},
        {"dot.mkv", "wmv2x", "even width", "-s 2x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RunResult r = xwmv({"convert", "--vcodec", c.codec, t.file(c.input), t.file("out.wmv")});
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.limit), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.scale), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("module"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Windows Media Player"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(t.file("out.wmv")));
    }
    // The size it names converts.
    RunResult r = xwmv({"convert", "-q", "-s", "1920x1080", t.file("uhd.mkv"), t.file("hd.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Follows the advice of the first case with the default codec, so the suggested size is proved
    // to work and not merely printed.
    EXPECT_EQ(probe(t.file("hd.wmv"), "v:0", "stream=width"), "1920");
}

// A rate too low and one too high are both moved to the nearest bound, and the run still succeeds.
TEST_F(FfmpegHabits, AVideoBitRateOutOfReachIsClampedWithAWarning) {
    struct Case {
        std::string rate, said, used;
    };
    const Case cases[] = {{"1", "--vbitrate 1 bit/s", "using 16 kbit/s"},
                          {"1G", "--vbitrate 1000 Mbit/s", "using 5.76 Mbit/s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir t;
        // -an leaves the sound out, so the single line expected below can only concern the video.
        // It has to appear in spite of -q.
        RunResult r = xwmv({"convert", "-q", "-an", "-b:v", c.rate, media("av.mkv"), t.file("v.wmv")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("xwmv: warning: " + c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.used), std::string::npos) << r.err;
    }
}

TEST_F(FfmpegHabits, QuietSilencesFfmpegsMessagesOnADamagedFileAndVerboseShowsThem) {
    TempDir t;
    // The four seconds are 100 pictures and the key frame interval is 250, so most pictures build
    // on earlier ones and damage carries forward.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4",
                                    "-g", "250", t.file("clean.avi")}));
    std::string bytes = readFile(t.file("clean.avi"));
    // The positions below are taken modulo the size less 21000, which has to be well above zero.
    ASSERT_GT(bytes.size(), 60000u);
    // Garbage inside the pictures, the container left whole.
    uint32_t seed = 3;
    for (int hit = 0; hit < 40; ++hit) {
        // A fixed seed and unsigned arithmetic, which wraps by definition, put the same damage in
        // the file on every run.
        seed = seed * 1103515245 + 12345;
        // For a file of 61,000 bytes the start falls between 20,000 and 59,999, so the 30 bytes
        // written stay inside and both ends of the file are left alone.
        const size_t at = 20000 + seed % (bytes.size() - 21000);
        for (size_t k = 0; k < 30; ++k) bytes[at + k] = static_cast<char>(seed >> (k % 24));
    }
    writeFile(t.file("damaged.avi"), bytes);

    RunResult quiet = xwmv({"convert", "-q", t.file("damaged.avi"), t.file("q.wmv")});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");

    RunResult plain = xwmv({"convert", t.file("damaged.avi"), t.file("p.wmv")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("xwmv: warning: FFmpeg reported"), std::string::npos) << plain.err;
    // By default the decoder's messages are summed up in one warning and not passed on.
    EXPECT_EQ(plain.err.find("xwmv: ffmpeg: "), std::string::npos) << plain.err;

    RunResult verbose = xwmv({"convert", "-v", t.file("damaged.avi"), t.file("v.wmv")});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    size_t ffmpegLines = 0;
    for (const std::string& line : lines(verbose.err)) {
        // The longer prefix is tested first because "xwmv: " would match these lines as well. Any
        // other line must be xwmv's own or the progress of v.wmv.
        if (line.rfind("xwmv: ffmpeg: ", 0) == 0)
            ++ffmpegLines;
        else
            EXPECT_TRUE(line.rfind("xwmv: ", 0) == 0 || line.find("v.wmv: ") != std::string::npos) << line;
    }
    EXPECT_GT(ffmpegLines, 0u) << verbose.err;
}

TEST(Version, NamesTheProjectVersionAndFfmpeg) {
    RunResult r = xwmv({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Guards the two index accesses below.
    ASSERT_GE(lines(r.out).size(), 2u) << r.out;
    // The macro has to expand to a string literal, since it is joined to "xwmv " at compile time.
    EXPECT_EQ(lines(r.out)[0], "xwmv " XWMV_PROJECT_VERSION);
    EXPECT_EQ(lines(r.out)[1].rfind("FFmpeg ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
