// The Debian package as cpack makes it from this build: what Debian's own
// checker (lintian) says of it, and what it holds.
#include <gtest/gtest.h>

#include "app_process.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Runs cpack once for the suite and keeps the path of the package and cpack's output in statics
// that the tests share. An empty path means there is no package, and SetUp then stops the test
// with the log. One test goes through lintian's report line by line; the other asks dpkg-deb for
// the contents and the Maintainer field.
class DebianPackage : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        RunResult r = run({XWMV_CPACK_COMMAND, "-G", "DEB", "--config", XWMV_BUILD_DIR "/CPackConfig.cmake", "-B",
                           suiteDir().file("pkg")});
        log_ = r.out + r.err;
        if (r.status == 0) deb_ = suiteDir().file("pkg/xwmv_" XWMV_PROJECT_VERSION "_amd64.deb");
        // Exit status 0 is not enough: the file must also exist under the expected name, amd64
        // included. Otherwise the path is emptied, which SetUp reports as a failure.
        if (!deb_.empty() && !exists(deb_)) deb_.clear();
    }
    void SetUp() override { ASSERT_FALSE(deb_.empty()) << log_; }

    static inline std::string deb_;
    static inline std::string log_;
};

TEST_F(DebianPackage, LintianFindsNoError) {
    // command -v is built into the shell, hence sh -c. A machine without lintian skips this test
    // instead of failing it.
    if (run({"sh", "-c", "command -v lintian"}).status != 0)
        GTEST_SKIP() << "lintian is not installed (scripts/setup.sh)";
    RunResult r = run({"lintian", "--tag-display-limit", "0", deb_});
    // The verdict comes from the report's lines, not from lintian's exit status; the listed tags
    // fail the test at whatever severity they appear.
    for (const std::string& line : lines(r.out + r.err)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        // The hardening and the private libraries are ours to get right.
        for (const char* tag : {"hardening-no-", "maintscript-calls-ldconfig", "bogus-mail-host", "no-copyright-file",
                                "no-changelog", "uncompressed-manual-page"})
            EXPECT_EQ(line.find(tag), std::string::npos) << line;
    }
}

TEST_F(DebianPackage, HoldsTheCopyrightTheChangelogAndTheCompressedManPageWithARealMaintainer) {
    RunResult contents = run({"dpkg-deb", "--contents", deb_});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const char* path : {"./usr/bin/xwmv", "./usr/share/doc/xwmv/copyright", "./usr/share/doc/xwmv/changelog.gz",
                             "./usr/share/man/man1/xwmv.1.gz", "./usr/lib/xwmv/libxwmv.so"})
        EXPECT_NE(contents.out.find(path), std::string::npos) << path << "\n" << contents.out;
    RunResult maintainer = run({"dpkg-deb", "--field", deb_, "Maintainer"});
    ASSERT_EQ(maintainer.status, 0) << maintainer.err;
    EXPECT_EQ(maintainer.out.find("localhost"), std::string::npos) << maintainer.out;
    EXPECT_NE(maintainer.out.find('@'), std::string::npos) << maintainer.out;
    // xwmv itself is built with every symbol bound at load time.
    RunResult dynamic = run({"readelf", "-d", XWMV_BUILD_DIR "/bin/xwmv"});
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
}

}  // namespace
