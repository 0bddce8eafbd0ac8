// "xwmv convert --output-dir DIR INPUT...": converts many files, several at
// once on threads of this process. Each conversion has its own source, sink
// and module objects; the host's registration lists are only read.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

namespace xwmvapp {

class BatchRunner {
public:
    BatchRunner(const ConvertOptions& options, bool runtimeLoaded);
    // Answers the exit status: 0 when every input was converted, else 1.
    int run();

    // The output name for an input: DIR/<name without extension>.<to>.
    static std::string outputFor(const std::string& input, const std::string& dir, const std::string& extension);
    static int defaultJobs();

private:
    const ConvertOptions& options_;
    bool runtimeLoaded_;
};

}  // namespace xwmvapp
