// What the module and the runtime print while xwmv works, kept off the
// user's standard output. Between begin() and end() the process's standard
// output and standard error both feed a pipe; each line read from it becomes
// an "xwmv: module: ..." line, shown at once when verbose and otherwise kept
// for showKept() (after a failure). xwmv's own messages go to userErr(), the
// real standard error, and media written to '-' to mediaStdout().
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace xwmvapp {

class ModuleOutput {
public:
    // Process-wide; not nested. Throws AppError when the pipe cannot be made.
    static void begin(bool verbose);
    // Restores both streams and waits for the last line.
    static void end();
    // Prints the kept lines to userErr() and forgets them.
    static void showKept();
    // Forgets the kept lines.
    static void dropKept();
    static std::vector<std::string> kept();
    // Whether a line the module printed since begin() holds text, counting
    // every line printed before this call (shown at once or kept alike).
    static bool printed(const std::string& text);

    // The real standard error (stderr when nothing is captured).
    static FILE* userErr();
    // A file descriptor on the real standard error, for signal handlers.
    static int userErrFd();
    // The real standard output (stdout when nothing is captured), for the
    // reports of info and formats.
    static FILE* userOut();
    // A file descriptor on the real standard output.
    static int mediaStdout();
};

// Captures for the life of a scope.
class ModuleOutputScope {
public:
    explicit ModuleOutputScope(bool verbose) { ModuleOutput::begin(verbose); }
    ~ModuleOutputScope() { ModuleOutput::end(); }
    ModuleOutputScope(const ModuleOutputScope&) = delete;
    ModuleOutputScope& operator=(const ModuleOutputScope&) = delete;
};

}  // namespace xwmvapp
