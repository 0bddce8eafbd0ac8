#include "output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app_error.h"

namespace xwmvapp {
namespace {

// Unfinished files, readable from a signal handler: fixed slots of names.
constexpr int kSlots = 64;
constexpr size_t kNameMax = 4096;
char g_pending[kSlots][kNameMax];
std::atomic<bool> g_used[kSlots];
std::mutex g_slotMutex;
std::atomic<unsigned> g_counter{0};

int claimSlot(const std::string& name) {
    if (name.size() >= kNameMax) return -1;
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load()) {
            std::memcpy(g_pending[i], name.c_str(), name.size() + 1);
            g_used[i].store(true);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) g_used[slot].store(false);
}

// The signals whose default action ends the process and that a user, a shell
// or a limit sends: each still ends it, but without leaving a hidden file.
struct EndingSignal {
    int number;
    const char* message;
};
constexpr EndingSignal kEndingSignals[] = {
    {SIGINT, "\nxwmv: interrupted; unfinished outputs removed\n"},
    {SIGTERM, "\nxwmv: terminated; unfinished outputs removed\n"},
    {SIGHUP, "\nxwmv: hung up; unfinished outputs removed\n"},
    {SIGQUIT, "\nxwmv: quit; unfinished outputs removed\n"},
    {SIGUSR1, "\nxwmv: stopped by SIGUSR1; unfinished outputs removed\n"},
    {SIGUSR2, "\nxwmv: stopped by SIGUSR2; unfinished outputs removed\n"},
    {SIGALRM, "\nxwmv: alarm clock; unfinished outputs removed\n"},
    {SIGVTALRM, "\nxwmv: virtual timer expired; unfinished outputs removed\n"},
    {SIGPROF, "\nxwmv: profiling timer expired; unfinished outputs removed\n"},
    {SIGXCPU, "\nxwmv: CPU time limit exceeded; unfinished outputs removed\n"},
    {SIGXFSZ, "\nxwmv: file size limit exceeded; unfinished outputs removed\n"},
};

extern "C" void onEndingSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i].load()) unlink(g_pending[i]);
    for (const EndingSignal& s : kEndingSignals) {
        if (s.number != sig) continue;
        size_t length = 0;
        while (s.message[length]) ++length;
        ssize_t ignored = write(2, s.message, length);
        (void)ignored;
    }
    _exit(128 + sig);
}

}  // namespace

OutputFile::OutputFile(const std::string& finalPath, bool overwrite) : final_(finalPath) {
    struct stat st {};
    if (stat(finalPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw AppError("cannot write " + finalPath + ": it is a directory");
        if (!overwrite) throw AppError(finalPath + " already exists (use --overwrite or -y to replace it)");
    }
    size_t slash = finalPath.rfind('/');
    std::string dir = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    // The same extension, so that whoever looks at the name sees the same format.
    temp_ = dir + ".xwmv-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++) + "-" + base;
    slot_ = claimSlot(temp_);
}

OutputFile::~OutputFile() {
    if (!committed_) unlink(temp_.c_str());
    releaseSlot(slot_);
}

int64_t OutputFile::size() const {
    struct stat st {};
    const std::string& path = committed_ ? final_ : temp_;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void OutputFile::commit() {
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw AppError("cannot write " + final_ + ": " + std::strerror(errno));
    committed_ = true;
    releaseSlot(slot_);
    slot_ = -1;
}

void OutputFile::installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (const EndingSignal& s : kEndingSignals) sigaddset(&sa.sa_mask, s.number);
    for (const EndingSignal& s : kEndingSignals) {
        // A signal ignored by whoever started us stays ignored (nohup, or a
        // caller that wants EFBIG from writes past a file size limit).
        struct sigaction current {};
        if (sigaction(s.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &sa, nullptr);
    }
    // A closed pipe on standard output or error (xwmv ... | head) makes those
    // writes fail instead of ending the process: a finished output is kept.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace xwmvapp
