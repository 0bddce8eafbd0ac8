/*
 * Captures what the process prints by pointing descriptors 1 and 2 at a pipe, which a reader
 * thread splits into lines. emit() records each line for printed() and then either shows it or
 * keeps it for showKept(). Duplicates of the real streams, made in begin(), carry the converter's
 * own messages meanwhile. end() must restore the descriptors before it joins the thread, because
 * the reader stops only when the pipe has no writer left.
 */
#include "module_output.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "app_error.h"

namespace xwmvapp {
namespace {

// Guards the kept and printed lines and the marks, which the reader thread shares with the
// callers. g_verbose is read without it, as begin() sets it before the thread starts.
std::mutex g_mutex;
std::vector<std::string> g_kept;
std::thread g_reader;
bool g_active = false;
bool g_verbose = false;
int g_savedOut = -1;
int g_savedErr = -1;
// Opened once and reused by later captures. Each sits on its own duplicate, so closing the saved
// descriptors in end() leaves it usable.
FILE* g_userErr = nullptr;
FILE* g_userOut = nullptr;
// Atomic, since signal handlers may read the descriptor at any moment.
std::atomic<int> g_userErrFd{STDERR_FILENO};
std::atomic<int> g_mediaOut{STDOUT_FILENO};

// What the module printed since begin(), whether shown or kept, and the
// marks that tell printed() the reader thread has caught up.
std::vector<std::string> g_printed;
std::condition_variable g_caughtUp;
unsigned g_marksSent = 0;
std::set<unsigned> g_marksSeen;
const char kMark[] = "\x01xwmv-mark ";
// Enough for the lines around one failure; a long verbose run stays small.
constexpr size_t kPrintedLines = 64;

// Takes one line without its newline. Marks end here and never reach the user or the lists.
void emit(const std::string& line) {
    if (line.empty()) return;
    if (line.compare(0, sizeof kMark - 1, kMark) == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Marks of several threads may come in any order; each waits for its own.
        g_marksSeen.insert(unsigned(std::strtoul(line.c_str() + sizeof kMark - 1, nullptr, 10)));
        g_caughtUp.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // At 64 lines the oldest makes room for the new one.
        if (g_printed.size() == kPrintedLines) g_printed.erase(g_printed.begin());
        g_printed.push_back(line);
    }
    if (g_verbose) {
        std::fprintf(ModuleOutput::userErr(), "xwmv: module: %s\n", line.c_str());
        std::fflush(ModuleOutput::userErr());
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept.push_back(line);
}

// Runs on the reader thread and owns fd. A read may end inside a line: after "ab\ncd", "ab" is
// emitted and "cd" waits in pending for the rest.
void readLines(int fd) {
    std::string pending;
    char buf[4096];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            emit(line);
            pending.erase(0, nl + 1);
        }
    }
    // The last text may lack a newline; emit() ignores it when empty.
    emit(pending);
    close(fd);
}

}  // namespace

void ModuleOutput::begin(bool verbose) {
    if (g_active) return;
    // Text still buffered belongs to the user's streams and would otherwise come out in the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) throw AppError(std::string("cannot capture the module's messages: ") + std::strerror(errno));
    g_savedOut = dup(STDOUT_FILENO);
    g_savedErr = dup(STDERR_FILENO);
    if (g_savedOut < 0 || g_savedErr < 0) {
        close(fds[0]);
        close(fds[1]);
        throw AppError(std::string("cannot capture the module's messages: ") + std::strerror(errno));
    }
    if (!g_userErr) {
        g_userErr = fdopen(dup(g_savedErr), "w");
        if (g_userErr) setvbuf(g_userErr, nullptr, _IONBF, 0);
    }
    if (!g_userOut) g_userOut = fdopen(dup(g_savedOut), "w");
    g_userErrFd = g_savedErr;
    g_mediaOut = g_savedOut;
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // Descriptors 1 and 2 now hold the write end. This extra one would keep the reader from ever
    // seeing the end.
    close(fds[1]);
    // Lines as they come, and in the order the two streams wrote them.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_verbose = verbose;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_printed.clear();
        g_marksSent = 0;
        g_marksSeen.clear();
    }
    g_active = true;
    g_reader = std::thread(readLines, fds[0]);
}

void ModuleOutput::end() {
    if (!g_active) return;
    // Unlike g_userErr, this stream is buffered.
    if (g_userOut) std::fflush(g_userOut);
    // Pushes the module's remaining text into the pipe while 1 and 2 still lead there.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(g_savedOut, STDOUT_FILENO);
    dup2(g_savedErr, STDERR_FILENO);
    // The pipe's last writer is gone: the reader sees its end.
    g_reader.join();
    // Switched before the saved descriptors are closed, so a handler does not pick up a closed
    // one.
    g_userErrFd = STDERR_FILENO;
    g_mediaOut = STDOUT_FILENO;
    close(g_savedOut);
    close(g_savedErr);
    g_savedOut = g_savedErr = -1;
    g_active = false;
}

void ModuleOutput::showKept() {
    // kept() returns a copy, so the lock is not held while printing.
    for (const std::string& line : kept()) std::fprintf(userErr(), "xwmv: module: %s\n", line.c_str());
    std::fflush(userErr());
    dropKept();
}

bool ModuleOutput::printed(const std::string& text) {
    if (g_active) {
        // A mark through the same pipe: once it is read, so is everything before it.
        unsigned mark;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            mark = ++g_marksSent;
        }
        std::fflush(stdout);
        std::printf("%s%u\n", kMark, mark);
        std::fflush(stdout);
        std::unique_lock<std::mutex> lock(g_mutex);
        // The reader may have seen the mark before this wait begins; the predicate then returns at
        // once.
        g_caughtUp.wait(lock, [mark] { return g_marksSeen.count(mark) > 0; });
        g_marksSeen.erase(mark);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& line : g_printed)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void ModuleOutput::dropKept() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept.clear();
}

std::vector<std::string> ModuleOutput::kept() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_kept;
}

// Falls back to stderr when nothing is captured or the duplicate stream could not be opened.
FILE* ModuleOutput::userErr() { return g_active && g_userErr ? g_userErr : stderr; }

FILE* ModuleOutput::userOut() { return g_active && g_userOut ? g_userOut : stdout; }

int ModuleOutput::userErrFd() { return g_userErrFd; }

int ModuleOutput::mediaStdout() { return g_mediaOut; }

}  // namespace xwmvapp
