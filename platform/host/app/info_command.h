// "xwmv info FILE": the format, duration, streams and metadata of a file, as
// the module's reader declares them to the host (other files: as FFmpeg sees
// them).
#pragma once

#include <string>

namespace xwmvapp {

class InfoCommand {
public:
    InfoCommand(const std::string& path, bool runtimeLoaded) : path_(path), runtimeLoaded_(runtimeLoaded) {}
    int run() const;

private:
    int runHost() const;
    int runFfmpeg() const;

    std::string path_;
    bool runtimeLoaded_;
};

}  // namespace xwmvapp
