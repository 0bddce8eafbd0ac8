// Standard input as a file: the readers probe, seek and read headers again,
// which a pipe cannot do, so '-' is copied to a private temporary file first,
// one without a name, reached through /proc/self/fd.
#pragma once

#include <string>

namespace xwmvapp {

class StdinSpool {
public:
    // Copies all of standard input; throws AppError when it cannot.
    StdinSpool();
    ~StdinSpool();
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace xwmvapp
