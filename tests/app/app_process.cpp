/*
 * Runs programs as child processes and reduces the way each one ends to a single integer. Every
 * start forks and ends in execChild, which applies the options in the child and never returns,
 * while the parent later reaps the child and hands its wait status to decode. Output is captured
 * through files in a temporary directory, read from a pseudo-terminal, or discarded. A child that
 * is started without waiting has to be reaped by one later waitFor call, and signalOnceWriting is
 * built on that pair.
 */
#include "app_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace apptest {
namespace {

// Leaves through _exit, since the forked copy of the test must not run exit handlers or flush
// buffers it shares with the parent. 126 means the setup failed and 127 that the program could not
// be started.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& o) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    if (o.defaultSignal) signal(o.defaultSignal, SIG_DFL);
    if (o.fileSizeLimit > 0) {
        // Writes past the limit fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {};
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(o.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    // Under the sanitizers the leak checker's own interception of
    // __tls_get_addr is off: with the many TLS-using libraries loaded here it
    // records a bogus dynamic TLS block and crashes while scanning it
    // ("Tracer caught signal 11").
    std::string lsan = "intercept_tls_get_addr=0";
    // A caller's own options stay in front: "verbosity=1" becomes
    // "verbosity=1:intercept_tls_get_addr=0".
    if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Death by SIGTERM (15) gives 143 with signaled true; a plain exit(143) gives the same number with
// signaled false, so only the flag tells them apart.
int decode(int wstatus, bool& signaled) {
    signaled = WIFSIGNALED(wstatus);
    if (signaled) return 128 + WTERMSIG(wstatus);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Drains the terminal before waiting, because a child that fills the terminal's buffer would block
// and never exit.
RunResult runInTerminal(const std::vector<std::string>& argv, const RunOptions& o) {
    RunResult r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) execChild(argv, o);
    char buf[4096];
    while (true) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            r.err.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed the terminal
    }
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = decode(ws, r.signaled);
    return r;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& o) {
    if (o.terminal) return runInTerminal(argv, o);
    // Files instead of pipes: neither stream can fill up and stall the child. They are regular
    // files, so fileSizeLimit caps the captured output too.
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execChild(argv, o);
    }
    int ws = 0;
    struct rusage usage {};
    // wait4 also reports the resource usage of this one child, which gives maxRssKb.
    while (wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.status = decode(ws, r.signaled);
    r.maxRssKb = usage.ru_maxrss;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

int spawn(const std::vector<std::string>& argv, const RunOptions& o) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execChild(argv, o);
    }
    return pid;
}

int waitFor(int pid, bool& signaled) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return decode(ws, signaled);
}

// Polls up to 20000 times with 1 ms pauses, so for at least 20 s before giving up. The signal is
// sent even then. A program that has already exited stays unreaped until waitFor, so its pid
// cannot have passed to another process.
int signalOnceWriting(const std::vector<std::string>& argv, const TempDir& watchDir, int sig, bool& wroteFirst) {
    RunOptions options;
    options.defaultSignal = sig;
    const int pid = spawn(argv, options);
    wroteFirst = false;
    for (int i = 0; i < 20000 && !wroteFirst; ++i) {
        wroteFirst = !watchDir.entries().empty();
        if (!wroteFirst) usleep(1000);
    }
    kill(pid, sig);
    bool signaled = false;
    return waitFor(pid, signaled);
}

std::string xwmvPath() { return std::string(XWMV_BIN_DIR) + "/xwmv"; }

RunResult xwmv(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{xwmvPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A missing file reads as an empty string, just like an empty one; exists tells them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A final newline adds no empty line: "a\n" gives one line and "" gives none. Carriage returns
// stay in the text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace apptest
