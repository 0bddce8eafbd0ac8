// cmake --install lays out bin/xwmv and lib/xwmv/, with run paths relative to
// the binaries, so a tree moved to another folder still works on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Installs the build into a temporary folder once for the suite, renames the result, and lets the
// tests look at it under the new name alone. The outcome and the log are static, because
// GoogleTest builds a new fixture object for each test. SetUp turns a failed install into a fatal
// failure that shows this log, so no test body runs on a missing tree. The tests then read the
// files from outside with readelf and gzip, or start the moved program through installedXwmv.
class InstalledTree : public SuiteTempDirTest {
protected:
    // GoogleTest calls just this static function, which hides the base's, so the base has to be
    // called by hand, before suiteDir() is used.
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        const TempDir& dir = suiteDir();
        RunResult r = run({XWMV_CMAKE_COMMAND, "--install", XWMV_BUILD_DIR, "--prefix", dir.file("first")});
        installed_ = r.status == 0;
        if (!installed_) installLog_ = r.out + r.err;
        // Moved: nothing may lead back to where it was installed, or to the build tree.
        if (installed_) std::filesystem::rename(dir.file("first"), dir.file("moved"));
    }
    void SetUp() override { ASSERT_TRUE(installed_) << installLog_; }

    static std::string moved(const std::string& rel) { return suiteDir().file("moved/" + rel); }
    static RunResult installedXwmv(const std::vector<std::string>& args, const RunOptions& o = {}) {
        std::vector<std::string> argv{moved("bin/xwmv")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, o);
    }

    // Stays false until the install has ended with status 0; installLog_ is filled on failure
    // alone.
    static inline bool installed_ = false;
    static inline std::string installLog_;
};

TEST_F(InstalledTree, HoldsTheProgramTheLibrariesUnderVersionedNamesAndTheManPage) {
    const std::string v = XWMV_PROJECT_VERSION;
    // "1.4.2" gives "1"; with no dot, find returns npos and substr keeps the whole string.
    const std::string major = v.substr(0, v.find('.'));
    for (const char* f :
         {"bin/xwmv", "share/man/man1/xwmv.1.gz", "share/doc/xwmv/copyright", "share/doc/xwmv/changelog.gz"})
        EXPECT_TRUE(exists(moved(f))) << f;
    for (const std::string lib : {"libxwmv", "libwmvcore", "libxwmvhost"}) {
        SCOPED_TRACE(lib);
        EXPECT_TRUE(exists(moved("lib/xwmv/" + lib + ".so." + v)));
        // The file name carries the full version but the soname just the major one: version 1.4.2
        // means libxwmv.so.1.4.2 with soname libxwmv.so.1.
        RunResult r = run({"readelf", "-d", moved("lib/xwmv/" + lib + ".so")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Library soname: [" + lib + ".so." + major + "]"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(exists(moved("lib/xwmv/libhost.so")));
    RunResult man = run({"gzip", "-dc", moved("share/man/man1/xwmv.1.gz")});
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_NE(man.out.find("--output-dir"), std::string::npos);
}

TEST_F(InstalledTree, RunPathsAreRelativeToTheBinaries) {
    for (const char* f : {"bin/xwmv", "lib/xwmv/libxwmv.so"}) {
        SCOPED_TRACE(f);
        RunResult r = run({"readelf", "-d", moved(f)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Library runpath: \\[([^\\]]*)\\]"))) << r.out;
        // Colons become newlines so that lines() yields one entry at a time; rfind with position 0
        // is a starts-with test.
        for (const std::string& entry : lines(std::regex_replace(m[1].str(), std::regex(":"), "\n")))
            EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << m[1];
    }
}

TEST_F(InstalledTree, ListsConvertsAndTellsItsVersionFromTheNewFolder) {
    TempDir cwd;
    RunOptions o;
    o.cwd = cwd.path();
    RunResult r = installedXwmv({"list"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("module: " + moved("bin/../lib/xwmv/libxwmv.so")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("runtime: loaded (wmvcore.dll as " + moved("bin/../lib/xwmv/libwmvcore.so") + ")"),
              std::string::npos)
        << r.out;
    // The streamed message is evaluated only when the check fails, so entries()[0] is not reached
    // for an empty folder.
    EXPECT_TRUE(cwd.entries().empty()) << "left in the current folder: " << cwd.entries()[0];

    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                    "sine=duration=1", cwd.file("in.mkv")}));
    r = installedXwmv({"convert", "-q", cwd.file("in.mkv"), cwd.file("out.wmv")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(cwd.file("out.wmv"), "v:0", "stream=codec_name"), "wmv3");

    r = installedXwmv({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0), "xwmv " + std::string(XWMV_PROJECT_VERSION));
    EXPECT_NE(r.out.find("FFmpeg "), std::string::npos) << r.out;
}

}  // namespace
