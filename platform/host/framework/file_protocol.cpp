/*
 * Serves URL contexts from POSIX descriptors. Opening stores a small state record in priv_data,
 * which reading, writing and seeking go through and closing frees. Failures come back as negative
 * codes made from errno.
 */
#include "file_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "framework_internal.h"

namespace host {

namespace {

// Offsets are cast from int64_t to off_t, and a narrower type would cut positions in large files.
static_assert(sizeof(off_t) == 8, "the file protocol needs 64-bit file offsets");

struct FileState {
    int fd;
};

int fd_of(URLContext* h) { return static_cast<FileState*>(h->priv_data)->fd; }

int file_open(URLContext* h, const char* filename, int flags) {
    if (std::strncmp(filename, "file:", 5) == 0) filename += 5;
    int mode;
    if (flags & URL_RDWR) {
        // Opening for both reading and writing keeps what the file holds, whereas write-only
        // empties it.
        mode = O_RDWR | O_CREAT;
    } else if (flags & URL_WRONLY) {
        mode = O_WRONLY | O_CREAT | O_TRUNC;
    } else {
        mode = O_RDONLY;
    }
    // Allocated before the open, so that running out of memory leaves no descriptor to close and
    // no file created or emptied.
    auto* state = static_cast<FileState*>(av_mallocz(sizeof(FileState)));
    if (!state) return internal::error_code(ENOMEM);
    const int fd = ::open(filename, mode | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        av_free(state);
        return internal::error_code(err);
    }
    state->fd = fd;
    h->priv_data = state;
    struct stat st;
    // Pipes and terminals cannot seek: the buffered layer must not try.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) h->is_streamed = 1;
    return 0;
}

// Answers the count read, which may be less than size, and 0 at the end; a read broken off by a
// signal is tried again.
int file_read(URLContext* h, unsigned char* buf, int size) {
    for (;;) {
        const ssize_t n = ::read(fd_of(h), buf, static_cast<size_t>(size));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return internal::error_code(errno);
    }
}

// Writes everything it can: a short count only when the descriptor refuses
// more after some bytes went through; an error when none did.
int file_write(URLContext* h, unsigned char* buf, int size) {
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_of(h), buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : internal::error_code(errno);
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

// The size query leaves the file position where it was. Anything but a regular file answers
// ENOSYS, and url_fsize then tries seeking to the end.
int64_t file_seek(URLContext* h, int64_t pos, int whence) {
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        if (::fstat(fd_of(h), &st) < 0) return internal::error_code(errno);
        if (!S_ISREG(st.st_mode)) return internal::error_code(ENOSYS);
        return st.st_size;
    }
    const off_t result = ::lseek(fd_of(h), static_cast<off_t>(pos), whence);
    return result < 0 ? internal::error_code(errno) : static_cast<int64_t>(result);
}

int file_close(URLContext* h) {
    auto* state = static_cast<FileState*>(h->priv_data);
    if (!state) return 0;
    const int result = ::close(state->fd);
    // Saved before av_free, which could change errno.
    const int err = errno;
    av_free(state);
    // Cleared so that a second close finds no state and returns 0 without touching a descriptor
    // number that may be in use again.
    h->priv_data = nullptr;
    return result < 0 ? internal::error_code(err) : 0;
}

URLProtocol g_file_protocol = {"file", file_open, file_read, file_write, file_seek, file_close, nullptr};

}  // namespace

URLProtocol* file_protocol() { return &g_file_protocol; }

}  // namespace host
