// The command line: help pages, usage errors and their exit status, the
// refusal to overwrite, and the progress and summary lines.
#include <gtest/gtest.h>

#include <regex>

#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// True for exactly one line that starts with "xwmv: ". The size is tested first, so l[0] is not
// read when nothing was printed.
bool oneErrorLine(const std::string& err) {
    auto l = lines(err);
    return l.size() == 1 && l[0].rfind("xwmv: ", 0) == 0;
}

// Help that was asked for is a success: status 0, the page on standard output and nothing on
// standard error.
TEST(CliHelp, EveryWayOfAskingShowsTheCommandsPageWithAnExample) {
    struct Case {
        std::vector<std::string> args;
        std::string mustContain;
    };
    // The mustContain text tells the pages apart, so "help convert" cannot pass by showing the
    // general page. In the row with in.wmv the file does not exist and no output is named: --help
    // has to win over those complaints.
    const Case cases[] = {
        {{"--help"}, "Commands:"},
        {{"-h"}, "Commands:"},
        {{"help"}, "Commands:"},
        {{"help", "convert"}, "--output-dir DIR"},
        {{"convert", "--help"}, "--output-dir DIR"},
        {{"-h", "convert"}, "--output-dir DIR"},
        {{"convert", "in.wmv", "--help"}, "--vcodec NAME"},
        {{"help", "list"}, "registration order"},
        {{"info", "--help"}, "xwmv info FILE"},
        {{"formats", "--help"}, "xwmv formats"},
    };
    for (const Case& c : cases) {
        // Every row has at least one argument, which args[0] relies on.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        RunResult r = xwmv(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.mustContain), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Example"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

// The short options are searched together with their placeholder, because a bare -s would also be
// found inside --start and -ac inside --acodec.
TEST(CliHelp, ConvertPageNamesEveryOption) {
    RunResult r = xwmv({"help", "convert"});
    for (const char* option :
         {"--start",    "--duration", "--no-audio",  "--no-video", "--vcodec",     "--acodec",        "--vbitrate",
          "--abitrate", "--meta",     "--overwrite", "--quiet",    "--progress",   "--output-dir",    "--to",
          "--jobs",     "--threads",  "-s WxH",      "-r RATE",    "-vf GRAPH",    "-ac N",           "-frames:v",
          "-metadata",  "-preset",    "-loglevel",   "-nostats",   "-hide_banner", "--encoder-option"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Status 2 is for a command line that is wrong in itself. The named files do not exist, so these
// rows also show that the arguments are judged before any input is opened; a missing input would
// give status 1.
TEST(CliUsage, WrongCommandLinesExitTwoWithOneLineNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the line must name
    };
    // Each row should have a single fault, so that the named text can only come from it. "--jobs
    // 0" is therefore tried with --output-dir, since --jobs beside a named OUTPUT is an error of
    // its own. Zero is refused for --duration, --jobs and --threads, and a switch such as --quiet
    // takes no value.
    const Case cases[] = {
        {{}, "missing COMMAND"},
        {{"frobnicate"}, "'frobnicate'"},
        {{"--bogus", "list"}, "--bogus"},
        {{"list", "--verbose"}, "--verbose"},
        {{"list", "extra"}, "'extra'"},
        {{"info"}, "missing FILE"},
        {{"convert"}, "missing INPUT"},
        {{"convert", "a.wmv"}, "missing OUTPUT"},
        {{"convert", "a.wmv", "b.wav", "c.wav"}, "'c.wav'"},
        {{"convert", "a.wmv", "b.wav", "--frames", "3"}, "--frames"},
        {{"convert", "a.wmv", "b.wav", "--start"}, "--start"},
        {{"convert", "a.wmv", "b.wav", "--start", "soon"}, "--start"},
        {{"convert", "a.wmv", "b.wav", "--duration", "0"}, "--duration"},
        {{"convert", "a.wav", "b.wmv", "--vcodec", "h264"}, "--vcodec"},
        {{"convert", "a.wav", "b.wmv", "--acodec", "mp3"}, "--acodec"},
        {{"convert", "a.wav", "b.wmv", "--vbitrate", "fast"}, "--vbitrate"},
        {{"convert", "a.wav", "b.wmv", "--abitrate=12x"}, "--abitrate"},
        {{"convert", "a.wav", "b.wmv", "--meta", "novalue"}, "--meta"},
        {{"convert", "a.wav", "b.wmv", "--meta", "mood=happy"}, "mood"},
        {{"convert", "a.wav", "b.wmv", "--no-audio", "--no-video"}, "--no-audio"},
        {{"convert", "a.wav", "b.wmv", "--to", "wma"}, "--to"},
        {{"convert", "a.wav", "b.wmv", "--jobs", "2"}, "--jobs"},
        {{"convert", "--output-dir", "out", "a.wav", "--jobs", "0"}, "--jobs"},
        {{"convert", "--output-dir", "out"}, "missing INPUT"},
        {{"convert", "a.wav", "b.wmv", "--threads", "0"}, "--threads"},
        {{"convert", "a.wav", "b.wmv", "--threads=lots"}, "--threads"},
        {{"convert", "a.wav", "b.wmv", "--quiet=yes"}, "--quiet"},
        {{"help", "dance"}, "'dance'"},
    };
    for (const Case& c : cases) {
        // Joins all the arguments for the trace; the first row has none, so args[0] cannot be used
        // here.
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = xwmv(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(oneErrorLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // Besides naming the fault, the line must point the user to the help.
        EXPECT_NE(r.err.find("help"), std::string::npos) << r.err;
    }
}

// The command line is well formed and only loading the module fails, hence status 1 and not 2. The
// line must give the path that was tried.
TEST(CliUsage, AMissingModuleIsAFailureNotAUsageError) {
    RunResult r = xwmv({"--module", "/nonexistent/libxwmv.so", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("/nonexistent/libxwmv.so"), std::string::npos);
}

// in.wmv is made once and shared by all the tests of the suite, so they must only read it; each
// writes its outputs to a TempDir of its own.
class CliOutput : public SuiteTempDirTest {
protected:
    // This static function hides the base's, and gtest calls only this one. The base's has to be
    // called by hand, and before suiteDir() is used.
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=duration=2:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2",
                                        suiteDir().file("in.wmv")}));
    }
};

// First the refusal, with the old contents untouched, then both spellings of the flag that allows
// overwriting.
TEST_F(CliOutput, AnExistingOutputIsKeptUnlessOverwriteIsGiven) {
    TempDir t;
    const std::string out = t.file("out.wav");
    writeFile(out, "precious");
    RunResult r = xwmv({"convert", suiteDir().file("in.wmv"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("already exists"), std::string::npos);
    EXPECT_EQ(readFile(out), "precious");

    // The old text is put back for each flag, so the second one also meets a file that is not a
    // WAV and cannot pass on the first one's result.
    for (const char* flag : {"-y", "--overwrite"}) {
        writeFile(out, "precious");
        r = xwmv({"convert", flag, suiteDir().file("in.wmv"), out});
        EXPECT_EQ(r.status, 0) << r.err;
        // A WAV file begins with the four bytes "RIFF", so finding them shows that the old text
        // was replaced.
        EXPECT_EQ(readFile(out).compare(0, 4, "RIFF"), 0) << flag;
    }
    // Only the output remains: no half-written companions.
    EXPECT_EQ(t.entries(), std::vector<std::string>{"out.wav"});
}

// run() captures the output without a terminal by default, as a script or a log would. All that
// may appear is one summary line.
TEST_F(CliOutput, WithoutATerminalThereIsNoProgressButASummary) {
    TempDir t;
    RunResult r = xwmv({"convert", suiteDir().file("in.wmv"), t.file("a.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find("progress"), std::string::npos);
    auto l = lines(r.err);
    ASSERT_EQ(l.size(), 1u) << r.err;
    EXPECT_NE(l[0].find("a.y4m"), std::string::npos);
    // Matches an ending such as "; 00:00:02.04, 1.2 MiB, in 0.3 s". The hundredths are left open,
    // while the whole seconds must fit the two-second clip.
    EXPECT_TRUE(std::regex_search(l[0], std::regex("; 00:00:02\\.\\d\\d, [0-9.]+ MiB, in [0-9.]+ s$"))) << l[0];
}

// Quiet covers the summary too, not only the progress; the status is then all that tells of
// success.
TEST_F(CliOutput, QuietPrintsNothing) {
    TempDir t;
    RunResult r = xwmv({"convert", "--quiet", suiteDir().file("in.wmv"), t.file("a.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// --progress asks for the lines even without a terminal. They are whole lines with no carriage
// return, so a script can read them one at a time.
TEST_F(CliOutput, ProgressFlagGivesPlainLinesEndingAtTheWholeDuration) {
    TempDir t;
    RunResult r = xwmv({"convert", "--progress", suiteDir().file("in.wmv"), t.file("a.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    std::vector<std::string> progress;
    for (const auto& line : lines(r.err))
        if (line.rfind("progress: ", 0) == 0) progress.push_back(line);
    // At least one line has to come before the last, so progress is reported during the run and
    // not just at its end.
    ASSERT_GE(progress.size(), 2u) << r.err;
    EXPECT_NE(progress.back().find("100%"), std::string::npos) << progress.back();
    EXPECT_NE(progress.back().find("speed="), std::string::npos);
    EXPECT_NE(progress.back().find("size="), std::string::npos);
}

// Under a terminal everything the program prints arrives in r.err, so the progress updates and the
// summary are looked for in the same text.
TEST_F(CliOutput, OnATerminalOneLineIsRewrittenInPlace) {
    TempDir t;
    RunOptions o;
    o.terminal = true;
    RunResult r = xwmv({"convert", suiteDir().file("in.wmv"), t.file("a.y4m")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // "\r<percent> ... \x1b[K" updates, then the line is cleared for the summary.
    EXPECT_NE(r.err.find("\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("%"), std::string::npos) << r.err;
    // This escape erases from the cursor to the end of the line; without it a shorter update would
    // leave the tail of a longer one on the screen.
    EXPECT_NE(r.err.find("\x1b[K"), std::string::npos);
    EXPECT_NE(r.err.find("a.y4m: "), std::string::npos);
    EXPECT_EQ(r.err.find("progress: "), std::string::npos);
}

TEST_F(CliOutput, OnATerminalTheProgressLineShowsTheTimeLeft) {
    TempDir t;
    // Long enough on one worker for the pace to be known before the end.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=8", "-c:v", "mpeg4",
                                    "-q:v", "8", t.file("long.mkv")}));
    RunOptions o;
    o.terminal = true;
    // A single thread slows the encoding of 200 720p frames, which leaves time for an estimate to
    // be shown.
    RunResult r = xwmv({"convert", "--threads", "1", t.file("long.mkv"), t.file("long.wmv")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // Matches for example "37%  00:00:03.00 / 00:00:08.00 ...  ETA 0:05": the position, the whole
    // length and then the time left in minutes and seconds.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("%  00:00:\\d\\d\\.\\d\\d / 00:00:08\\.00 .*  ETA \\d+:\\d\\d")))
        << r.err;
}

}  // namespace
