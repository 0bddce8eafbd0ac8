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

extern "C" void onInterrupt(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i].load()) unlink(g_pending[i]);
    static const char msg[] = "\nxwmv: interrupted; unfinished outputs removed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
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
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace xwmvapp
