// Outputs that would destroy something: the input itself (by name, through a
// link, or in batch mode), symbolic links, which are written through, and
// existing outputs, which are replaced whole.
#include <gtest/gtest.h>

#include <signal.h>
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
        ASSERT_EQ(
            support::MakeMedia(suiteDir().path(), {{"clip.wmv", smallWmvArguments()},
                                                   {"tone.flac", {"-f", "lavfi", "-i", "sine=duration=1"}},
                                                   // long enough to still be written while its folder moves
                                                   {"long.mkv",
                                                    {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=30",
                                                     "-c:v", "mpeg4", "-q:v", "5"}}}),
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
        {"out.y4m", "YUV4MPEG2"}, {"out.wav", "RIFF"}, {"out.wmv", "\x30\x26\xB2\x75"},  // the ASF header object's id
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

std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> hidden;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".xwmv-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
}

// The folder of the output is renamed while the hidden file is written: the
// conversion then finishes the output in the folder where it went, or, when it
// is ended by a signal, removes its hidden file there; nothing hidden is left
// behind in either case, single or batch.
TEST_F(OutputSafety, AFolderMovedDuringTheConversionKeepsNoHiddenFile) {
    struct Case {
        const char* label;
        bool batch;
        int signal;  // 0: let it finish
    };
    const Case cases[] = {
        {"single, finished", false, 0},
        {"single, terminated", false, SIGTERM},
        {"batch, finished", true, 0},
        {"batch, interrupted", true, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const std::string before = t.file("out"), after = t.file("moved");
        ASSERT_TRUE(std::filesystem::create_directory(before));
        std::vector<std::string> argv{xwmvPath(), "convert", "-q", "--threads", "1"};
        if (c.batch)
            argv.insert(argv.end(), {"--output-dir", before, "--to", "wmv", media("long.mkv")});
        else
            argv.insert(argv.end(), {media("long.mkv"), before + "/long.wmv"});
        RunOptions options;
        options.defaultSignal = c.signal;
        const int pid = spawn(argv, options);
        bool writing = false;
        for (int i = 0; i < 20000 && !writing; ++i) {
            writing = !hiddenFiles(before).empty();
            if (!writing) usleep(1000);
        }
        ASSERT_TRUE(writing) << "no hidden file appeared";
        ASSERT_EQ(rename(before.c_str(), after.c_str()), 0);
        // Still being written in the moved folder: the case is what it says.
        const bool midWay = !hiddenFiles(after).empty();
        if (c.signal) kill(pid, c.signal);
        bool signaled = false;
        const int status = waitFor(pid, signaled);
        EXPECT_TRUE(midWay);
        EXPECT_EQ(hiddenFiles(after), std::vector<std::string>{});
        EXPECT_FALSE(exists(before));
        if (c.signal) {
            EXPECT_EQ(status, 128 + c.signal);
            EXPECT_FALSE(exists(after + "/long.wmv"));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(probe(after + "/long.wmv", "v:0", "stream=codec_name"), "wmv3");
        }
    }
}

}  // namespace
