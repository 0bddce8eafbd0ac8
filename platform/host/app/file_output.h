// An FFmpeg byte stream over a file, written in large blocks. FFmpeg's own
// file output writes 32 KiB at a time, and for outputs of raw pictures (a
// 768x576 .y4m is 650 KB a picture) the kernel's cost of each small write
// adds up on the thread that encodes and muxes.
#pragma once

#include <cstdint>
#include <string>

struct AVIOContext;

namespace xwmvapp {

class FileOutput {
public:
    // Opens path for writing, emptied; throws AppError saying that name
    // cannot be created.
    FileOutput(const std::string& path, const std::string& name);
    ~FileOutput();  // closes without flushing what is buffered
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    AVIOContext* context() const { return io_; }
    // Writes out what is buffered and closes the file: 0, or FFmpeg's error
    // code of the first write or the close that failed.
    int close();

private:
    static int write(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void release();

    AVIOContext* io_ = nullptr;
    int fd_ = -1;
};

}  // namespace xwmvapp
