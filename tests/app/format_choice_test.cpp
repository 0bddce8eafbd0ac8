// How xwmv decides formats: an input by its content whatever its name, an
// output by -f or its extension, and '-' for standard input and output.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_media.h"
#include "app_process.h"
#include "command.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Holds one source of each kind the choice depends on: clip.wmv, which the module reads, clip.mkv,
// which FFmpeg reads, and tone.wav with sound only. Tests copy, rename or pipe these and compare
// the result with a plain conversion of the same source, so the expected bytes come from xwmv
// itself.
class FormatChoice : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        // The derived set-up replaces the base's, which is therefore called explicitly before its
        // directory is used.
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_EQ(support::MakeMedia(
                      suiteDir().path(),
                      {{"clip.wmv", smallWmvArguments()},
                       {"clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4"}},
                       {"tone.wav", {"-f", "lavfi", "-i", "sine=duration=1"}}}),
                  "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

// Copies each source under a misleading name, asks info which reader took it, then converts it to
// show that the choice holds there too.
TEST_F(FormatChoice, AnInputIsReadForWhatItHoldsNotForItsName) {
    TempDir t;
    struct Case {
        std::string source;
        std::string renamed;
        std::string readBy;
    };
    const Case cases[] = {
        {"clip.mkv", "matroska.wmv", "read through FFmpeg"},
        {"tone.wav", "wave.wma", "read through FFmpeg"},
        {"clip.wmv", "asf.mkv", "read through the module"},
        {"clip.wmv", "noextension", "read through the module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renamed);
        // copy_file refuses to replace an existing file, so the new names in the table have to
        // differ from each other.
        std::filesystem::copy_file(media(c.source), t.file(c.renamed));
        RunResult r = xwmv({"info", t.file(c.renamed)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.readBy), std::string::npos) << r.out;
        r = xwmv({"convert", "-q", t.file(c.renamed), t.file(c.renamed + ".y4m")});
        // A tone has no pictures for a .y4m, so r is replaced before the status is checked and
        // only the .wav run counts for this row.
        if (c.source == "tone.wav") r = xwmv({"convert", "-q", t.file(c.renamed), t.file(c.renamed + ".wav")});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Compares samples and not whole files, so a difference in the headers does not matter.
    EXPECT_EQ(readWav(t.file("wave.wma.wav")).samples, readWav(media("tone.wav")).samples);
    ASSERT_EQ(xwmv({"convert", "-q", media("clip.wmv"), t.file("named.y4m")}).status, 0);
    // The same content read as asf.mkv and as clip.wmv has to give the same pictures to the byte.
    EXPECT_EQ(readFile(t.file("asf.mkv.y4m")), readFile(t.file("named.y4m")));
}

// The extensions .bin and .out name no format, so the result can come only from the option, tried
// in its short form and in its long form with "=".
TEST_F(FormatChoice, FormatOptionDecidesWhateverTheOutputIsCalled) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", "-f", "wav", media("clip.wmv"), t.file("audio.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // ffprobe looks into the file, so the odd extension does not decide the answer.
    EXPECT_EQ(probe(t.file("audio.bin"), "", "format=format_name"), "wav");
    r = xwmv({"convert", "-q", "--format=wma", media("clip.wmv"), t.file("audio.out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("audio.out"), "a:0", "stream=codec_name"), "wmav2");
    EXPECT_EQ(probe(t.file("audio.out"), "v", "stream=codec_name"), "");
}

// Files written by extension are the reference for the same conversion sent to standard output.
TEST_F(FormatChoice, DashWritesStandardOutputForFormatsThatStream) {
    TempDir t;
    ASSERT_EQ(xwmv({"convert", "-q", media("clip.wmv"), t.file("file.y4m")}).status, 0);
    ASSERT_EQ(xwmv({"convert", "-q", media("clip.wmv"), t.file("file.wav")}).status, 0);
    struct Case {
        std::string format;
        std::string sameAs;
    };
    for (const Case& c : {Case{"yuv4mpegpipe", "file.y4m"}, Case{"wav", "file.wav"}}) {
        SCOPED_TRACE(c.format);
        RunResult r = xwmv({"convert", "-q", "-f", c.format, media("clip.wmv"), "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Messages belong on standard error, and with -q even that stays quiet; text mixed into
        // standard output would spoil the stream compared below.
        EXPECT_EQ(r.err, "");
        if (c.format == "wav") {
            // A pipe cannot take the sizes back into the header: the samples are the same.
            writeFile(t.file("piped.wav"), r.out);
            EXPECT_EQ(readWav(t.file("piped.wav")).samples, readWav(t.file(c.sameAs)).samples);
        } else {
            EXPECT_EQ(r.out, readFile(t.file(c.sameAs)));
        }
    }
    RunResult nut = xwmv({"convert", "-q", "-f", "nut", media("clip.wmv"), "-"});
    ASSERT_EQ(nut.status, 0) << nut.err;
    // NUT has no reference file here, so the first eight bytes of its signature have to do.
    EXPECT_EQ(nut.out.compare(0, 8, "nut/mult"), 0);
}

// Two rows name a format that cannot be written to a pipe; the third names none, and with '-'
// there is no extension to go by, so the message must point to -f.
TEST_F(FormatChoice, DashIsRefusedWhereTheFormatNeedsAFileOrIsNotNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"convert", "-f", "wmv", media("tone.wav"), "-"}, "needs a file"},
        {{"convert", "-f", "wma", media("tone.wav"), "-"}, "needs a file"},
        {{"convert", media("tone.wav"), "-"}, "-f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        RunResult r = xwmv(c.args);
        EXPECT_EQ(r.status, 1);
        // Whoever reads the pipe must not receive part of a file or a message in its place.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(FormatChoice, DashReadsStandardInput) {
    TempDir t;
    for (const std::string source : {"clip.wmv", "clip.mkv"}) {
        SCOPED_TRACE(source);
        // cat makes standard input a real pipe, which cannot seek, unlike a redirected file. The
        // shell returns the status of the last command, which is xwmv's.
        const support::CommandResult r = support::RunCommand("cat " + support::ShellQuoted(media(source)) + " | " +
                                                             support::ShellQuoted(xwmvPath()) + " convert -q - " +
                                                             support::ShellQuoted(t.file(source + ".y4m")));
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(xwmv({"convert", "-q", media(source), t.file(source + ".direct.y4m")}).status, 0);
        // The way in must not show in the result: the bytes equal those of a conversion by name.
        EXPECT_EQ(readFile(t.file(source + ".y4m")), readFile(t.file(source + ".direct.y4m")));
    }
    // Here the shell redirects the file itself, so standard input is a regular file; both kinds
    // have to work.
    const support::CommandResult info =
        support::RunCommand(support::ShellQuoted(xwmvPath()) + " info - < " + support::ShellQuoted(media("clip.wmv")));
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("File:      -\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("read through the module"), std::string::npos) << info.out;
}

TEST_F(FormatChoice, AFailedCopyOfStandardInputLeavesNothingBehind) {
    TempDir tmp, out;
    // A file size limit far below the input: the copy cannot be written.
    const support::CommandResult r = support::RunCommand("cat " + support::ShellQuoted(media("clip.wmv")) +
                                                         " | (ulimit -f 4; TMPDIR=" + support::ShellQuoted(tmp.path()) +
                                                         " " + support::ShellQuoted(xwmvPath()) + " convert - " +
                                                         support::ShellQuoted(out.file("out.wav")) + ") 2>&1");
    // Any failure status will do, since the system may answer a write over the limit with an error
    // or with a signal.
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("xwmv: "), std::string::npos) << r.out;
    // The message after << is evaluated only when the check fails, so entries()[0] is not reached
    // for an empty directory.
    EXPECT_TRUE(tmp.entries().empty()) << "left behind: " << tmp.entries()[0];
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries()[0];
}

}  // namespace
