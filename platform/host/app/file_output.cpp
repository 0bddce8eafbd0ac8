#include "file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "app_error.h"

namespace xwmvapp {
namespace {

// For raw pictures 1 MiB blocks write fastest: smaller ones cost more calls
// into the kernel, larger ones no longer stay in the cache while it copies them.
constexpr int kBlockBytes = 1 << 20;

}  // namespace

FileOutput::FileOutput(const std::string& path, const std::string& name) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw AppError("cannot create " + name + ": " + std::strerror(errno));
    // An empty file is left as it is: truncating one makes the file system
    // write it out at the close, which a new file has no need for.
    struct stat st {};
    if (fstat(fd_, &st) != 0 || (st.st_size > 0 && ftruncate(fd_, 0) != 0)) {
        const int error = errno;
        release();
        throw AppError("cannot create " + name + ": " + std::strerror(error));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBlockBytes));
    if (buffer) io_ = avio_alloc_context(buffer, kBlockBytes, 1, this, nullptr, &FileOutput::write, &FileOutput::seek);
    if (!io_) {
        av_free(buffer);
        release();
        throw AppError("out of memory");
    }
    if (S_ISREG(st.st_mode))
        io_->seekable = AVIO_SEEKABLE_NORMAL;
    else
        io_->seekable = 0;
}

FileOutput::~FileOutput() { release(); }

void FileOutput::release() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileOutput::close() {
    int error = 0;
    if (io_) {
        avio_flush(io_);
        error = io_->error;
    }
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && error == 0) error = AVERROR(errno);
    release();
    return error;
}

int FileOutput::write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<FileOutput*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->fd_, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        done += int(n);
    }
    return done;
}

int64_t FileOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FileOutput*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(self->fd_, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace xwmvapp
