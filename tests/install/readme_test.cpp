// The README's examples of "Using xwmv", run in order in an empty folder
// with the built xwmv first on the path, as a reader would run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_process.h"
#include "temp_dir.h"

using namespace apptest;

namespace {

// The command lines of the section's indented blocks that call a program.
std::vector<std::string> exampleCommands() {
    std::ifstream in(XWMV_SOURCE_DIR "/README.md");
    std::vector<std::string> commands;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Using xwmv";
        if (!inSection || line.rfind("    ", 0) != 0) continue;
        const std::string command = line.substr(4);
        // The synopsis and the folder the test gives itself are not examples to run.
        if (command.find("COMMAND") != std::string::npos || command.rfind("export ", 0) == 0 ||
            command.rfind("mkdir ", 0) == 0)
            continue;
        for (const char* program : {"xwmv ", "ffmpeg ", "cat "})
            if (command.rfind(program, 0) == 0) commands.push_back(command);
    }
    return commands;
}

TEST(Readme, SaysWhereTheBuiltBinaryIs) {
    std::ifstream in(XWMV_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("build/bin/xwmv"), std::string::npos);
}

TEST(Readme, ExamplesRunInOrderWithoutCollisions) {
    const std::vector<std::string> commands = exampleCommands();
    ASSERT_GE(commands.size(), 20u);
    TempDir dir;
    const std::string path = std::string(XWMV_BUILD_DIR "/bin:") + (std::getenv("PATH") ? std::getenv("PATH") : "");
    RunOptions opts;
    opts.cwd = dir.path();
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // set -o pipefail: a pipe fails when either side does.
        RunResult r = run({"bash", "-o", "pipefail", "-c", "export PATH='" + path + "'; " + command}, opts);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("already exists"), std::string::npos) << r.err;
    }
}

}  // namespace
