// The converter's command line: the command, its arguments and options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xwmvapp {

enum class ProgressMode { Auto, Lines, Quiet };

struct ConvertOptions {
    std::string input;
    std::string output;
    std::vector<std::string> inputs;  // batch: every input
    std::string outputDir;            // batch when not empty
    std::string toExtension = "wmv";  // batch: the outputs' extension
    int jobs = 0;                     // 0: the default
    int threads = 0;                  // the runtime's workers; 0: the default
    bool hasStart = false;
    double startSeconds = 0;
    bool hasDuration = false;
    double durationSeconds = 0;
    bool noAudio = false;
    bool noVideo = false;
    std::string vcodec;  // empty: the default
    std::string acodec;
    int64_t vbitrate = 0;  // 0: the default
    int64_t abitrate = 0;
    std::vector<std::pair<std::string, std::string>> meta;  // in the writer's keys
    ProgressMode progress = ProgressMode::Auto;
    bool overwrite = false;
};

struct CommandLine {
    std::string command;      // list, formats, info, convert, help
    std::string helpTopic;    // for help: the command asked about (may be empty)
    std::string modulePath;   // --module, empty: beside the executable
    std::string infoFile;
    ConvertOptions convert;
};

// Parses argv; throws UsageError for anything it cannot take.
CommandLine parseCommandLine(int argc, char** argv);

// "2.5", "90", "1:30", "0:01:02.5" as seconds; false when not a time.
bool parseSeconds(const std::string& text, double& seconds);
// "128000", "128k", "2M", "1.5M" as bits per second; false when not a rate.
bool parseBitRate(const std::string& text, int64_t& bitsPerSecond);

}  // namespace xwmvapp
