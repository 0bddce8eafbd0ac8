#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app_error.h"
#include "module_output.h"

namespace xwmvapp {
namespace {

// Unfinished files, readable from a signal handler: fixed slots of names.
constexpr int kSlots = 64;
constexpr size_t kNameMax = 4096;
char g_pending[kSlots][kNameMax];
std::atomic<bool> g_used[kSlots];
std::mutex g_slotMutex;

// The permissions a new file gets, read once before any thread runs: umask()
// can only be read by setting it.
const mode_t g_newFileMode = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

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
        ssize_t ignored = write(ModuleOutput::userErrFd(), s.message, length);
        (void)ignored;
    }
    _exit(128 + sig);
}

}  // namespace

OutputFile::OutputFile(const std::string& finalPath, bool overwrite, const std::string& input) : final_(finalPath) {
    if (finalPath == "-") {
        stdout_ = true;
        temp_ = "pipe:" + std::to_string(ModuleOutput::mediaStdout());
        return;
    }
    struct stat st {};
    const bool exists = stat(finalPath.c_str(), &st) == 0;
    struct stat in {};
    if (exists && !input.empty() && input != "-" && stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev &&
        in.st_ino == st.st_ino)
        throw AppError("cannot write " + finalPath + ": it is the input file " + input + " itself");
    struct stat link {};
    if (lstat(finalPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The link stays; the file it names is what gets replaced.
        char target[PATH_MAX];
        if (!exists || !realpath(finalPath.c_str(), target))
            throw AppError("cannot write " + finalPath + ": it is a symbolic link to a file that does not exist");
        final_ = target;
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) throw AppError("cannot write " + finalPath + ": it is a directory");
        if (!overwrite) throw AppError(finalPath + " already exists (use --overwrite or -y to replace it)");
    }
    size_t slash = final_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    // Made exclusively under a name nobody can guess, with the same extension,
    // so that whoever looks at the name sees the same format.
    std::string name = dir + ".xwmv-" + std::to_string(getpid()) + "-XXXXXX-" + base;
    // The name is made in the signal handler's own slot, so that the file is
    // known to the handler from the moment it exists: mkstemp writes each name
    // it tries before it creates the file.
    slot_ = claimSlot(name);
    char* made = slot_ >= 0 ? g_pending[slot_] : &name[0];
    const int fd = mkostemps(made, static_cast<int>(base.size() + 1), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        releaseSlot(slot_);
        slot_ = -1;
        throw AppError("cannot create " + finalPath + ": " + std::strerror(error));
    }
    // mkstemp's file is private to its owner; the output gets what any new file would.
    fchmod(fd, g_newFileMode);
    close(fd);
    temp_ = made;
}

OutputFile::~OutputFile() {
    if (!committed_ && !stdout_) unlink(temp_.c_str());
    releaseSlot(slot_);
}

int64_t OutputFile::size() const {
    if (stdout_) return 0;
    struct stat st {};
    const std::string& path = committed_ ? final_ : temp_;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void OutputFile::commit() {
    if (stdout_) {
        committed_ = true;
        return;
    }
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
