/*
 * Drains standard input to its end while the object is being built, then keeps only the descriptor
 * of the copy. The path leads through that descriptor, so it works only within this process and
 * while the object lives.
 */
#include "stdin_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_error.h"

namespace xwmvapp {

StdinSpool::StdinSpool() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/xwmv-stdin-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) throw AppError("cannot keep standard input: " + std::string(std::strerror(errno)));
    // Nameless from the start, so that nothing is left behind however the
    // process ends; the readers open it through the descriptor's link.
    unlink(name.c_str());
    fd_ = fd;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    char buf[1 << 16];
    while (true) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The errno value is saved first because close may change it. A constructor that
            // throws gets no destructor call, so the descriptor is closed here.
            const int e = errno;
            close(fd);
            throw AppError("cannot read standard input: " + std::string(std::strerror(e)));
        }
        if (n == 0) break;
        // A write may take less than asked: if 40000 of 65536 bytes go out, the next pass sends
        // the other 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int e = errno;
                close(fd);
                throw AppError("cannot keep standard input in " + name + ": " + std::strerror(e));
            }
            done += w;
        }
    }
}

StdinSpool::~StdinSpool() { close(fd_); }

}  // namespace xwmvapp
