// plugin_open run by a probe program copied into a directory of the test's own,
// with or without a runtime beside it: the log "velk.log" in the current
// directory records each failed load, and nothing is logged when the runtime
// loads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kFailureLine[] = "Load library wmvcore.dll failed!\n";

class PluginLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        fs::copy_file(FRAME_PLUGIN_PROBE, dir_ / "probe");
        fs::permissions(dir_ / "probe", fs::perms::owner_all, fs::perm_options::add);
    }
    void PutRuntimeBeside() { fs::copy_file(FRAME_FAKE_RUNTIME_DIR "/libwmvcore.so", dir_ / "libwmvcore.so"); }

    // Runs the probe in its directory, out of reach of any library path the
    // test itself was given; answers its output.
    std::string RunProbe(int calls) { return RunInDirectory("./probe " + std::to_string(calls)); }

    // Runs a command line in the test's directory without LD_LIBRARY_PATH;
    // answers its output and error output.
    std::string RunInDirectory(const std::string& commandLine) {
        const support::CommandResult r = support::RunCommand("cd " + support::ShellQuoted(dir_.string()) +
                                                             " && env -u LD_LIBRARY_PATH " + commandLine + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }

    std::string ReadLog() {
        std::ifstream in(dir_ / "velk.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string Repeat(const std::string& line, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += line;
        return text;
    }

    TempDir temp_{"xwmv_frame_plugin"};
    fs::path dir_;
};

const char kOpenedWithoutRuntime[] = "open=0 close=1 handle=1 loaded=0 symbol=0 codecs=9 formats=2 none=1\n";

TEST_F(PluginLogTest, MissingRuntimeAppendsOneLinePerOpenAndKeepsEarlierContent) {
    {
        std::ofstream earlier(dir_ / "velk.log", std::ios::binary);
        earlier << "earlier line\n";
    }
    EXPECT_EQ(RunProbe(2), Repeat(kOpenedWithoutRuntime, 2) + "closed loaded=0 symbol=0\n");
    EXPECT_EQ(ReadLog(), "earlier line\n" + Repeat(kFailureLine, 2));
    RunProbe(1);
    EXPECT_EQ(ReadLog(), "earlier line\n" + Repeat(kFailureLine, 3));
}

TEST_F(PluginLogTest, MissingRuntimeCreatesTheLog) {
    EXPECT_EQ(RunProbe(1), std::string(kOpenedWithoutRuntime) + "closed loaded=0 symbol=0\n");
    EXPECT_EQ(ReadLog(), kFailureLine);
}

TEST_F(PluginLogTest, AFolderNobodyMayWriteSendsTheLogToTheUsersStateFolder) {
    // Even root may not create files in /sys.
    const fs::path state = dir_ / "state";
    const support::CommandResult r =
        support::RunCommand("cd /sys && env -u LD_LIBRARY_PATH XDG_STATE_HOME=" + support::ShellQuoted(state.string()) +
                            " " + support::ShellQuoted((dir_ / "probe").string()) + " 1 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kOpenedWithoutRuntime) + "closed loaded=0 symbol=0\n");
    std::ifstream in(state / "xwmv" / "velk.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), kFailureLine);
}

TEST_F(PluginLogTest, UnwritableLogDoesNotStopTheStartUp) {
    fs::create_directory(dir_ / "velk.log");
    EXPECT_EQ(RunProbe(1), std::string(kOpenedWithoutRuntime) + "closed loaded=0 symbol=0\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "velk.log"));
}

TEST_F(PluginLogTest, ARuntimeCutShortIsLoggedAsAFailedLoad) {
    PutRuntimeBeside();
    fs::resize_file(dir_ / "libwmvcore.so", fs::file_size(dir_ / "libwmvcore.so") / 2);
    EXPECT_EQ(RunProbe(1), std::string(kOpenedWithoutRuntime) + "closed loaded=0 symbol=0\n");
    EXPECT_EQ(ReadLog(), kFailureLine);
}

TEST_F(PluginLogTest, RuntimeBesideTheModuleLoadsAndNothingIsLogged) {
    PutRuntimeBeside();
    EXPECT_EQ(RunProbe(1),
              "open=0 close=1 handle=1 loaded=1 symbol=1 codecs=9 formats=2 none=1\n"
              "closed loaded=0 symbol=0\n");
    EXPECT_FALSE(fs::exists(dir_ / "velk.log"));
}

// The built module itself, loaded by path the way the host application loads
// it: it finds the runtime beside itself, wherever the program is.
class BuiltModuleTest : public PluginLogTest {
protected:
    std::string RunModuleProbe(const fs::path& module) {
        return RunInDirectory(support::ShellQuoted(FRAME_MODULE_PROBE) + " " + support::ShellQuoted(module.string()));
    }
};

const char kModuleOpened[] = "open=0 close=1 handle=1 codecs=9 formats=2 none=1\n";

TEST_F(BuiltModuleTest, FindsTheRuntimeBesideItself) {
    ASSERT_EQ(fs::path(FRAME_MODULE).parent_path(), fs::path(FRAME_RUNTIME).parent_path());
    EXPECT_EQ(RunModuleProbe(FRAME_MODULE),
              std::string(kModuleOpened) + "runtime=" + fs::canonical(FRAME_RUNTIME).string() + "\nclosed=0\n");
    EXPECT_FALSE(fs::exists(dir_ / "velk.log"));
}

TEST_F(BuiltModuleTest, RuntimeBesideTheModuleComesBeforeTheLibraryPath) {
    // The module's own library path also names the directory of the real
    // runtime; the copy beside the module must win.
    const fs::path moduleDir = fs::canonical(dir_) / "module";
    fs::create_directory(moduleDir);
    fs::copy_file(FRAME_MODULE, moduleDir / "libxwmv.so");
    fs::copy_file(FRAME_FAKE_RUNTIME_DIR "/libwmvcore.so", moduleDir / "libwmvcore.so");
    EXPECT_EQ(RunModuleProbe(moduleDir / "libxwmv.so"),
              std::string(kModuleOpened) + "runtime=" + (moduleDir / "libwmvcore.so").string() + "\nclosed=0\n");
    EXPECT_FALSE(fs::exists(dir_ / "velk.log"));
}

}  // namespace
