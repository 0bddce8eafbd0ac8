// The converter's command line: the command, its arguments and options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xwmvapp {

// Auto: a line on a terminal; Lines: plain lines (--progress); Hidden: no
// progress but the summary (-nostats); Quiet: nothing but errors.
enum class ProgressMode { Auto, Lines, Hidden, Quiet };

// An option for FFmpeg's encoder of an FFmpeg output (-preset slow, -crf:v 23).
struct EncoderOption {
    char stream = 0;  // 'v' or 'a'; 0: whichever encoder has the option
    std::string key;
    std::string value;
};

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
    int audioStream = -1;  // --audio-stream: the N-th audio stream, from 0; -1: the usual one
    std::string vcodec;    // empty: the default
    std::string acodec;
    int64_t vbitrate = 0;  // 0: the default
    int64_t abitrate = 0;
    std::vector<std::pair<std::string, std::string>> meta;  // in the writer's keys
    ProgressMode progress = ProgressMode::Auto;
    bool overwrite = false;
    bool verbose = false;      // -v: show the module's own messages as they come
    std::string outputFormat;  // -f: wmv, wma, asf or an FFmpeg muxer; empty: from the name
    // ffmpeg's habits: its log level, sizes, rates, filters and encoder options.
    int logLevel = -1;                          // FFmpeg's messages shown from this level on; -1: counted only
    bool noOverwrite = false;                   // -n: never replace an existing OUTPUT (the default anyway)
    int width = 0, height = 0;                  // -s: the pictures' size; 0: as the input (or the filters) give it
    int rateNum = 0, rateDen = 0;               // -r: the output's frame rate; 0: the input's
    int channels = 0;                           // -ac; 0: the input's (as far as the output takes them)
    int sampleRate = 0;                         // -ar; 0: the input's
    std::string videoFilter;                    // -vf: a filter graph in FFmpeg's syntax
    int64_t maxVideoFrames = 0;                 // -frames:v; 0: all
    std::vector<EncoderOption> encoderOptions;  // FFmpeg outputs only
    std::vector<std::string> metaKeysUnknownToWriter;  // --meta keys only FFmpeg's muxers take
    // A batch split across machines (with --output-dir).
    int shardIndex = 0;         // --shard: this part, from 0 ...
    int shardCount = 1;         // ... of this many; 1: the whole list
    bool skipExisting = false;  // --skip-existing: an output already there is complete, left alone
    std::string reportPath;     // --report FILE: one JSON line per input, appended
};

struct CommandLine {
    std::string command;     // list, formats, info, convert, help, version
    std::string helpTopic;   // for help: the command asked about (may be empty)
    std::string modulePath;  // --module, empty: beside the executable
    std::string infoFile;
    bool infoJson = false;    // info --json
    bool formatsRaw = false;  // formats --raw: the catalogue export's own lines
    ConvertOptions convert;
};

// Parses argv; throws UsageError for anything it cannot take.
CommandLine parseCommandLine(int argc, char** argv);

// A time in ffmpeg's syntax ("2.5", "90", "1:30", "0:01:02.5", "1500ms") as
// seconds; false when not a time or negative.
bool parseSeconds(const std::string& text, double& seconds);
// A rate in ffmpeg's syntax ("128000", "128k", "2M", "1.5M", "1Ki") as bits
// per second; false when not a rate.
bool parseBitRate(const std::string& text, int64_t& bitsPerSecond);

}  // namespace xwmvapp
