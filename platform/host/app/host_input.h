// One input file opened through the host framework, that is through the
// module's input format "xwmv".
#pragma once

#include <string>

#include "media_types.h"
#include "host_framework.h"

namespace xwmvapp {

class HostInput {
public:
    // Opens and reads the header; throws AppError with a clear reason.
    HostInput(const std::string& path, bool runtimeLoaded);
    ~HostInput();
    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    // Whether the name says Windows Media (.wmv, .wma, .asf in any case).
    static bool handles(const std::string& path);
    // Whether the file begins with an ASF header object, whatever its name.
    static bool holdsAsf(const std::string& path);

    host::AVFormatContext* context() const { return ctx_; }
    // The file's metadata under the reader's host keys, in the reader's order.
    Metadata metadata() const;
    // The header's duration; 0 when the file gives none.
    int64_t durationUs() const;

private:
    host::AVFormatContext* ctx_ = nullptr;
};

// Throws AppError when path cannot be read as a file at all (missing,
// a directory, empty), naming the reason.
void checkReadableFile(const std::string& path);
std::string extensionOf(const std::string& path);  // lower case, without the dot
// "cannot read PATH: ..." for a file FFmpeg could not read either; it says
// "not a Windows Media file" when the name claimed one.
std::string unreadableMessage(const std::string& path, const std::string& ffmpegReason);
// What --audio-stream N names in a file with only count audio streams.
std::string noSuchAudioStream(const std::string& path, int wanted, int count);

}  // namespace xwmvapp
