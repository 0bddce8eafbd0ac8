#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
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

// Unfinished files, readable from a signal handler: fixed slots, each a
// handle on the folder and the file's name in it.
constexpr int kSlots = 64;
constexpr size_t kNameMax = 4096;
char g_pending[kSlots][kNameMax];
int g_pendingDir[kSlots];
std::atomic<bool> g_used[kSlots];
std::mutex g_slotMutex;

// The permissions a new file gets, read once before any thread runs: umask()
// can only be read by setting it.
const mode_t g_newFileMode = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

int claimSlot(int dirFd, const std::string& name) {
    if (name.size() >= kNameMax) return -1;
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load()) {
            std::memcpy(g_pending[i], name.c_str(), name.size() + 1);
            g_pendingDir[i] = dirFd;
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
        if (g_used[i].load()) unlinkat(g_pendingDir[i], g_pending[i], 0);
    for (const EndingSignal& s : kEndingSignals) {
        if (s.number != sig) continue;
        size_t length = 0;
        while (s.message[length]) ++length;
        ssize_t ignored = write(ModuleOutput::userErrFd(), s.message, length);
        (void)ignored;
    }
    _exit(128 + sig);
}

// Six letters or digits, as mkstemp's: 36^6 names for each process id.
std::string randomTag() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> fallback{0};
        const unsigned n = fallback++ * 2654435761u ^ static_cast<unsigned>(getpid());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(n >> (i * 5));
    }
    std::string tag;
    for (unsigned char b : bytes) tag += kAlphabet[b % (sizeof kAlphabet - 1)];
    return tag;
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
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    finalName_ = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    dirFd_ = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) throw AppError("cannot create " + finalPath + ": " + std::strerror(errno));
    // Made exclusively under a name nobody can guess, with the same extension,
    // so that whoever looks at the name sees the same format.
    const std::string prefix = ".xwmv-" + std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        std::string name = prefix + randomTag() + "-" + finalName_;
        // The name goes into the signal handler's slot before the file exists,
        // so that the handler knows of it from its first moment.
        releaseSlot(slot_);
        slot_ = claimSlot(dirFd_, name);
        const int fd = openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The hidden file is private while it is made; the output gets
            // what any new file would.
            fchmod(fd, g_newFileMode);
            close(fd);
            tempName_ = name;
            // The sinks open the file by this name, some time later: through
            // the folder's handle it names the file wherever the folder went.
            const std::string viaHandle = "/proc/self/fd/" + std::to_string(dirFd_) + "/";
            temp_ = (faccessat(dirFd_, name.c_str(), F_OK, 0) == 0 && access(viaHandle.c_str(), F_OK) == 0 ? viaHandle
                                                                                                           : dir) +
                    name;
            return;
        }
        const int error = errno;
        if (error == EEXIST && attempt < 100) continue;
        releaseSlot(slot_);
        slot_ = -1;
        close(dirFd_);
        dirFd_ = -1;
        throw AppError("cannot create " + finalPath + ": " + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (!committed_ && !stdout_ && dirFd_ >= 0) unlinkat(dirFd_, tempName_.c_str(), 0);
    releaseSlot(slot_);
    if (dirFd_ >= 0) close(dirFd_);
}

int64_t OutputFile::size() const {
    if (stdout_) return 0;
    struct stat st {};
    const std::string& name = committed_ ? finalName_ : tempName_;
    return fstatat(dirFd_, name.c_str(), &st, 0) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void OutputFile::commit() {
    if (stdout_) {
        committed_ = true;
        return;
    }
    if (renameat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str()) != 0)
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
