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

class FfmpegHabits : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_EQ(support::MakeMedia(suiteDir().path(),
                                     {{"av.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f",
                                                  "lavfi", "-i", "sine=duration=3:sample_rate=44100", "-ac", "2", "-c:v",
                                                  "mpeg4"}},
                                      {"video.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                                                     "-c:v", "mpeg4"}}}),
                  "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(FfmpegHabits, FfmpegSpellingsConvertLikeOurOwnOptions) {
    TempDir t;
    RunResult r = xwmv({"convert", "-yq", "-i", media("av.mkv"), "-ss", "0.5", "-t", "1500ms", "-c:v", "wmv1",
                        "-b:v", "500k", "-c:a", "wmav2", "-b:a", "64k", t.file("ffmpeg.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = xwmv({"convert", "-q", media("av.mkv"), "--start", "0.5", "--duration", "1.5", "--vcodec", "wmv1x",
              "--vbitrate", "500k", "--acodec", "wma8x", "--abitrate", "64k", t.file("ours.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string file : {"ffmpeg.wmv", "ours.wmv"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(probe(t.file(file), "v:0", "stream=codec_name"), "wmv1");
        EXPECT_EQ(probe(t.file(file), "a:0", "stream=bit_rate"), "64000");
        EXPECT_NEAR(std::atof(probe(t.file(file), "", "format=duration").c_str()), 1.5, 0.15);
    }
    EXPECT_EQ(readFile(t.file("ffmpeg.wmv")).size(), readFile(t.file("ours.wmv")).size());

    // A batch with clustered flags and an attached value.
    r = xwmv({"convert", "-qj2", "-o" + t.file("wav"), "--to=wav", media("av.mkv"), media("video.mkv")});
    EXPECT_EQ(r.status, 1);  // the video-only input has nothing for a .wav
    EXPECT_TRUE(exists(t.file("wav/av.wav")));
}

TEST_F(FfmpegHabits, ABitRateOutOfRangeIsTakenWithAWarning) {
    TempDir t;
    RunResult r = xwmv({"convert", "-b:a", "5M", media("av.mkv"), t.file("loud.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("xwmv: warning: --abitrate 5000 kbit/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("using 192 kbit/s"), std::string::npos) << r.err;
    EXPECT_EQ(probe(t.file("loud.wma"), "a:0", "stream=bit_rate"), "192000");
    // The nearest offered rate is no surprise and needs no word.
    r = xwmv({"convert", "-b:a", "100k", media("av.mkv"), t.file("near.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(FfmpegHabits, AVideoOnlyInputToAnAudioFileSaysWhy) {
    TempDir t;
    RunResult r = xwmv({"convert", media("video.mkv"), t.file("out.wma")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("holds audio only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("has no audio"), std::string::npos) << r.err;
}

TEST_F(FfmpegHabits, TheModulesLinesGoToStandardErrorOnlyWhenTheyHelp) {
    TempDir t;
    // A failure: every line on standard error, the module's marked as such,
    // xwmv's own reason last; nothing on standard output.
    // WMV3 above its level: the module reports the runtime's refusal.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "color=size=4112x32:rate=25:duration=0.2", "-c:v", "ffv1",
                                    t.file("wide.mkv")}));
    RunResult r = xwmv({"convert", t.file("wide.mkv"), t.file("v3.wmv"), "--vcodec", "wmv3x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto errLines = lines(r.err);
    ASSERT_GE(errLines.size(), 2u) << r.err;
    for (size_t i = 0; i + 1 < errLines.size(); ++i) EXPECT_EQ(errLines[i].rfind("xwmv: module: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("xwmv: module: BeginWriting failed: Invalid output format"), std::string::npos) << r.err;
    EXPECT_EQ(errLines.back().rfind("xwmv: cannot write", 0), 0u) << r.err;
    EXPECT_NE(errLines.back().find("wmv3x"), std::string::npos) << r.err;
    // -v shows them as they come, once.
    RunResult v = xwmv({"convert", "-v", t.file("wide.mkv"), t.file("v3.wmv"), "--vcodec", "wmv3x"});
    EXPECT_EQ(v.err, r.err);

    // A success says nothing of the module; info's report is all of standard output.
    r = xwmv({"convert", "-q", media("av.mkv"), t.file("ok.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    writeFile(t.file("text.wmv"), std::string(4096, 'x'));
    r = xwmv({"info", t.file("text.wmv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    r = xwmv({"info", t.file("ok.wmv")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("File:", 0), 0u) << r.out;
}

TEST(Version, NamesTheProjectVersionAndFfmpeg) {
    RunResult r = xwmv({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(lines(r.out)[0], "xwmv " XWMV_PROJECT_VERSION);
    EXPECT_EQ(lines(r.out)[1].rfind("FFmpeg ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
