// Outputs that would destroy something: the input itself (by name, through a
// link, or in batch mode), symbolic links, which are written through, and
// existing outputs, which are replaced whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

class OutputSafety : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_EQ(support::MakeMedia(suiteDir().path(),
                                     {{"clip.wmv", smallWmvArguments()},
                                      {"tone.flac", {"-f", "lavfi", "-i", "sine=duration=1"}}}),
                  "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(OutputSafety, TheInputIsNeverTheOutputWithOrWithoutOverwrite) {
    TempDir t;
    const std::string self = t.file("self.wmv");
    std::filesystem::copy_file(media("clip.wmv"), self);
    std::filesystem::create_symlink(self, t.file("alias.wmv"));
    ASSERT_EQ(link(self.c_str(), t.file("hard.wmv").c_str()), 0);
    const std::string original = readFile(self);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"convert", "-y", self, self}, "is the input file"},
        {{"convert", self, self}, "is the input file"},
        {{"convert", "-y", t.file("alias.wmv"), self}, "is the input file"},
        {{"convert", "-y", self, t.file("alias.wmv")}, "is the input file"},
        {{"convert", "-y", t.file("hard.wmv"), self}, "is the input file"},
        {{"convert", "-y", "--output-dir", t.path(), self}, "is the input file"},
        {{"convert", "-y", "-o", ".", "self.wmv"}, "is the input file"},
    };
    RunOptions inDir;
    inDir.cwd = t.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        RunResult r = xwmv(c.args, inDir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(readFile(self), original);
    }
    // Nothing was left beside it either.
    auto names = t.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.wmv", "hard.wmv", "self.wmv"}));
}

TEST_F(OutputSafety, ASymbolicLinkIsWrittenThroughAndStaysALink) {
    TempDir t;
    writeFile(t.file("target.wav"), "old");
    std::filesystem::create_symlink("target.wav", t.file("link.wav"));
    RunResult r = xwmv({"convert", "-y", "-q", media("tone.flac"), t.file("link.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(t.file("link.wav")));
    EXPECT_EQ(std::filesystem::read_symlink(t.file("link.wav")), "target.wav");
    EXPECT_EQ(readFile(t.file("target.wav")).compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(t.entries().size(), 2u);

    // Without -y the file behind the link is kept like any other.
    writeFile(t.file("target.wav"), "keep");
    r = xwmv({"convert", "-q", media("tone.flac"), t.file("link.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(t.file("target.wav")), "keep");

    // A link to nothing is refused, not replaced by a file.
    std::filesystem::create_symlink("nowhere.wav", t.file("dangling.wav"));
    r = xwmv({"convert", "-y", "-q", media("tone.flac"), t.file("dangling.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(t.file("dangling.wav")));
    EXPECT_FALSE(exists(t.file("nowhere.wav")));
}

// An existing output is replaced whole: the name holds the new file, the old
// one is gone from the folder (a second link to it keeps its bytes), and no
// hidden file is left beside them.
TEST_F(OutputSafety, AnOverwrittenOutputIsReplacedWithNothingLeftBeside) {
    struct Case {
        const char* output;
        std::string magic;  // how the new file begins
    };
    const Case cases[] = {
        {"out.y4m", "YUV4MPEG2"},
        {"out.wav", "RIFF"},
        {"out.wmv", "\x30\x26\xB2\x75"},  // the ASF header object's id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir t;
        writeFile(t.file(c.output), "old bytes");
        ASSERT_EQ(link(t.file(c.output).c_str(), t.file("second-link").c_str()), 0);
        RunResult r = xwmv({"convert", "-y", "-q", media("clip.wmv"), t.file(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(t.file(c.output)).substr(0, c.magic.size()), c.magic);
        EXPECT_EQ(readFile(t.file("second-link")), "old bytes");
        auto names = t.entries();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{c.output, "second-link"}));
    }
}

TEST_F(OutputSafety, ANewOutputGetsTheUsualPermissionsNotThePrivateOnesOfItsHiddenFile) {
    TempDir t;
    const mode_t mask = umask(022);
    umask(mask);
    RunResult r = xwmv({"convert", "-q", media("tone.flac"), t.file("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(t.file("out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
