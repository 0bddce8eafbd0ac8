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

    host::AVFormatContext* context() const { return ctx_; }
    // The file's metadata under the reader's host keys, in the reader's order.
    Metadata metadata() const;

private:
    host::AVFormatContext* ctx_ = nullptr;
};

// Throws AppError when path cannot be read as a file at all (missing,
// a directory, empty), naming the reason.
void checkReadableFile(const std::string& path);
std::string extensionOf(const std::string& path);  // lower case, without the dot

}  // namespace xwmvapp
