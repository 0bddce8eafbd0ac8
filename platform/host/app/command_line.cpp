#include "command_line.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/eval.h>
#include <libavutil/parseutils.h>
}

#include "app_error.h"
#include "metadata_map.h"
#include "time_range.h"

namespace xwmvapp {
namespace {

const std::set<std::string> kCommands = {"list", "formats", "info", "convert", "help"};
const std::set<std::string> kVideoCodecs = {"wmv1x", "wmv2x", "wmv3x"};
const std::set<std::string> kAudioCodecs = {"wma7x", "wma8x", "wma9x", "wmalsl"};
// FFmpeg's names of the same codecs, for users who type ffmpeg's -c:v and -c:a.
const std::map<std::string, std::string> kFfmpegCodecNames = {
    {"wmv1", "wmv1x"},  {"wmv2", "wmv2x"},  {"wmv3", "wmv3x"},      {"wmav1", "wma7x"},
    {"wmav2", "wma8x"}, {"wmapro", "wma9x"}, {"wmalossless", "wmalsl"},
};
// ffmpeg spellings that mean the same as one of our options.
const std::map<std::string, std::string> kFfmpegAliases = {
    {"-ss", "--start"},    {"-b:v", "--vbitrate"}, {"-b:a", "--abitrate"}, {"-c:v", "--vcodec"},
    {"-c:a", "--acodec"},  {"-vcodec", "--vcodec"}, {"-acodec", "--acodec"}, {"-an", "--no-audio"},
    {"-vn", "--no-video"},
};
// ffmpeg options that have no counterpart here; named in the error rather
// than half-understood as clustered short flags.
const std::set<std::string> kFfmpegOnly = {"-vf", "-af", "-filter", "-filter_complex", "-r", "-s", "-ar",
                                           "-ac", "-crf", "-preset", "-codec", "-c", "-b", "-to", "-q:v", "-q:a"};

enum LongOnly { kOptStart = 256, kOptNoAudio, kOptNoVideo, kOptVcodec, kOptAcodec, kOptVbitrate, kOptAbitrate,
                kOptMeta, kOptProgress, kOptTo, kOptModule, kOptJson, kOptRaw, kOptVersion, kOptThreads,
                kOptAudioStream };

const option kGlobalOptions[] = {
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

const option kConvertOptions[] = {
    {"start", required_argument, nullptr, kOptStart},
    {"duration", required_argument, nullptr, 't'},
    {"no-audio", no_argument, nullptr, kOptNoAudio},
    {"no-video", no_argument, nullptr, kOptNoVideo},
    {"audio-stream", required_argument, nullptr, kOptAudioStream},
    {"vcodec", required_argument, nullptr, kOptVcodec},
    {"acodec", required_argument, nullptr, kOptAcodec},
    {"vbitrate", required_argument, nullptr, kOptVbitrate},
    {"abitrate", required_argument, nullptr, kOptAbitrate},
    {"meta", required_argument, nullptr, kOptMeta},
    {"quiet", no_argument, nullptr, 'q'},
    {"progress", no_argument, nullptr, kOptProgress},
    {"verbose", no_argument, nullptr, 'v'},
    {"overwrite", no_argument, nullptr, 'y'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"to", required_argument, nullptr, kOptTo},
    {"jobs", required_argument, nullptr, 'j'},
    {"threads", required_argument, nullptr, kOptThreads},
    {"input", required_argument, nullptr, 'i'},
    {"format", required_argument, nullptr, 'f'},
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
const char kConvertShort[] = ":hqvyo:j:i:f:t:";

const option kInfoOptions[] = {
    {"json", no_argument, nullptr, kOptJson},
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
const option kFormatsOptions[] = {
    {"raw", no_argument, nullptr, kOptRaw},
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
const option kPlainOptions[] = {
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// getopt_long over one command's arguments. It keeps its position in globals,
// so every walk starts it afresh; arguments after the options come back from
// positional() in their order.
class OptionWalk {
public:
    OptionWalk(const std::vector<std::string>& args, const option* options, const char* shortOptions,
               std::string topic)
        : args_(args), options_(options), short_(shortOptions), topic_(std::move(topic)) {
        argv_.push_back(const_cast<char*>("xwmv"));
        for (std::string& a : args_) argv_.push_back(&a[0]);
        argv_.push_back(nullptr);
        optind = 0;  // glibc: a full reset, also of a half-read cluster
        opterr = 0;
        // "-start" would read as the flags -s -t -a ...: name the long option instead.
        for (const std::string& a : args_) {
            if (a == "--") break;
            if (a.size() > 2 && a[0] == '-' && a[1] != '-')
                for (const option* o = options_; o->name; ++o)
                    if (a.compare(1, std::string::npos, o->name) == 0 || a.compare(1, a.find('=') - 1, o->name) == 0)
                        throw UsageError("unknown option " + a.substr(0, a.find('=')) + " (did you mean --" + o->name +
                                             "?)",
                                         topic_);
        }
    }

    // The next option's code, or -1 after the last. Throws UsageError for an
    // option it does not know and for a missing or unwanted value.
    int next() {
        const int c = getopt_long(static_cast<int>(argv_.size()) - 1, argv_.data(), short_, options_, nullptr);
        if (c == -1) {
            for (int i = optind; i < static_cast<int>(argv_.size()) - 1; ++i) positional_.push_back(argv_[i]);
            return -1;
        }
        if (c == ':') throw UsageError("option " + offending() + " needs a value", topic_);
        if (c == '?') {
            if (optopt != 0 && knows(optopt)) throw UsageError("option " + offending() + " takes no value", topic_);
            const std::string name = optopt != 0 ? std::string("-") + char(optopt) : offending();
            throw UsageError("unknown option " + name, topic_);
        }
        return c;
    }

    const std::vector<std::string>& positional() const { return positional_; }
    const std::string& topic() const { return topic_; }

private:
    // The token that held the failing option, without any "=value".
    std::string offending() const {
        std::string token = optind > 1 && optind <= static_cast<int>(args_.size()) + 1 ? argv_[optind - 1] : "";
        if (token.compare(0, 2, "--") == 0) return token.substr(0, token.find('='));
        if (optopt > 0 && optopt < 256) return std::string("-") + char(optopt);
        return token;
    }

    bool knows(int code) const {
        if (code > 0 && code < 256 && std::strchr(short_, code)) return true;
        for (const option* o = options_; o->name; ++o)
            if (o->val == code) return true;
        return false;
    }

    std::vector<std::string> args_;
    std::vector<char*> argv_;
    const option* options_;
    const char* short_;
    std::string topic_;
    std::vector<std::string> positional_;
};

double secondsValue(const char* text, const std::string& option, const std::string& topic) {
    double seconds = 0;
    if (!parseSeconds(text, seconds))
        throw UsageError("option " + option + " wants a time (e.g. 12.5, 1:30 or 1500ms), not '" + text + "'", topic);
    return seconds;
}

int64_t bitRateValue(const char* text, const std::string& option, const std::string& topic) {
    int64_t rate = 0;
    if (!parseBitRate(text, rate) || rate <= 0)
        throw UsageError("option " + option + " wants bits per second (e.g. 128k or 2M), not '" + text + "'", topic);
    return rate;
}

std::string codecValue(std::string name, const std::set<std::string>& known, const std::string& option,
                       const std::string& choices) {
    auto alias = kFfmpegCodecNames.find(name);
    if (alias != kFfmpegCodecNames.end()) name = alias->second;
    if (!known.count(name)) throw UsageError("option " + option + " takes " + choices + ", not '" + name + "'", "convert");
    return name;
}

// --audio-stream N, or what follows ffmpeg's -map (given as "map:" and its value).
int audioStreamValue(std::string value) {
    const bool map = value.compare(0, 4, "map:") == 0;
    if (map) value = value.substr(4);
    if (map && value.compare(0, 4, "0:a:") != 0)
        throw UsageError("ffmpeg's option -map works here only as -map 0:a:N (the N-th audio stream), not '" + value +
                             "'",
                         "convert");
    const std::string number = map ? value.substr(4) : value;
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || n < 0 || n > 126)
        throw UsageError("option --audio-stream wants a stream number from 0 (the first audio stream), not '" + value +
                             "'",
                         "convert");
    return static_cast<int>(n);
}

// Whether a cluster of short flags ("-yqj") ends in one whose value is the
// next argument; "-j4" carries its value itself.
bool clusterWantsNextValue(const std::string& cluster) {
    for (size_t i = 1; i < cluster.size(); ++i) {
        const char* spec = cluster[i] == ':' ? nullptr : std::strchr(kConvertShort + 1, cluster[i]);
        if (spec && spec[1] == ':') return i + 1 == cluster.size();
    }
    return false;
}

// The ffmpeg spellings as our own options; everything after "--" stays as it is.
std::vector<std::string> withFfmpegAliases(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    bool ended = false;
    bool valueNext = false;  // the argument is the value of the option before it
    bool mapValueNext = false;  // ... and that option is ffmpeg's -map
    for (const std::string& a : args) {
        if (ended || valueNext) {
            out.push_back(mapValueNext ? "map:" + a : a);
            valueNext = mapValueNext = false;
            continue;
        }
        if (a == "--") ended = true;
        auto alias = kFfmpegAliases.find(a);
        if (alias != kFfmpegAliases.end()) {
            out.push_back(alias->second);
            valueNext = alias->second.compare(0, 5, "--no-") != 0;
            continue;
        }
        if (kFfmpegOnly.count(a))
            throw UsageError("ffmpeg's option " + a + " has no counterpart in xwmv", "convert");
        if (a == "-map") {
            // Only the choice of one audio stream of the input: -map 0:a:N.
            out.push_back("--audio-stream");
            valueNext = mapValueNext = true;
            continue;
        }
        // A value given apart from its option is never read as an option.
        if (a.compare(0, 2, "--") == 0 && a.find('=') == std::string::npos) {
            const std::string name = a.substr(2);
            for (const option* o = kConvertOptions; o->name; ++o)
                if (name == o->name) valueNext = o->has_arg == required_argument;
        } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
            valueNext = clusterWantsNextValue(a);
        }
        out.push_back(a);
    }
    return out;
}

void parseConvert(const std::vector<std::string>& args, CommandLine& cl, bool& wantsHelp) {
    ConvertOptions& o = cl.convert;
    OptionWalk walk(withFfmpegAliases(args), kConvertOptions, kConvertShort, "convert");
    std::vector<std::string> inputs;  // given with -i
    bool toGiven = false;
    for (int c; (c = walk.next()) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
            case 'h': wantsHelp = true; break;
            case kOptStart:
                o.hasStart = true;
                o.startSeconds = secondsValue(optarg, "--start", "convert");
                checkTimeOption("--start", o.startSeconds, "convert");
                break;
            case 't':
                o.hasDuration = true;
                o.durationSeconds = secondsValue(optarg, "--duration", "convert");
                if (o.durationSeconds <= 0) throw UsageError("option --duration wants a positive time", "convert");
                checkTimeOption("--duration", o.durationSeconds, "convert");
                break;
            case kOptNoAudio: o.noAudio = true; break;
            case kOptNoVideo: o.noVideo = true; break;
            case kOptAudioStream: o.audioStream = audioStreamValue(value); break;
            case kOptVcodec: o.vcodec = codecValue(value, kVideoCodecs, "--vcodec", "wmv1x, wmv2x or wmv3x"); break;
            case kOptAcodec:
                o.acodec = codecValue(value, kAudioCodecs, "--acodec", "wma7x, wma8x, wma9x or wmalsl");
                break;
            case kOptVbitrate: o.vbitrate = bitRateValue(optarg, "--vbitrate", "convert"); break;
            case kOptAbitrate: o.abitrate = bitRateValue(optarg, "--abitrate", "convert"); break;
            case kOptMeta: {
                const size_t eq = value.find('=');
                if (eq == std::string::npos || eq == 0)
                    throw UsageError("option --meta wants KEY=VALUE, not '" + value + "'", "convert");
                const std::string key = writerKeyFor(value.substr(0, eq));
                if (key.empty())
                    throw UsageError("option --meta: unknown key '" + value.substr(0, eq) + "' (keys: " +
                                         writerKeyList() + ")",
                                     "convert");
                o.meta.emplace_back(key, value.substr(eq + 1));
                break;
            }
            case 'q': o.progress = ProgressMode::Quiet; break;
            case kOptProgress:
                if (o.progress != ProgressMode::Quiet) o.progress = ProgressMode::Lines;
                break;
            case 'v': o.verbose = true; break;
            case 'y': o.overwrite = true; break;
            case 'o':
                o.outputDir = value;
                if (o.outputDir.empty()) throw UsageError("option --output-dir needs a directory", "convert");
                break;
            case kOptTo:
                o.toExtension = value;
                if (!o.toExtension.empty() && o.toExtension[0] == '.') o.toExtension.erase(0, 1);
                if (o.toExtension.empty() || o.toExtension.find('/') != std::string::npos)
                    throw UsageError("option --to wants an extension such as wmv, wma, wav or y4m", "convert");
                toGiven = true;
                break;
            case 'j': {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 64)
                    throw UsageError("option --jobs wants a number from 1 to 64, not '" + value + "'", "convert");
                o.jobs = static_cast<int>(n);
                break;
            }
            case kOptThreads: {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 256)
                    throw UsageError("option --threads wants a number from 1 to 256, not '" + value + "'", "convert");
                o.threads = static_cast<int>(n);
                break;
            }
            case 'i':
                if (value.empty()) throw UsageError("option -i needs a file name", "convert");
                inputs.push_back(value);
                break;
            case 'f': {
                std::string f = value;
                if (!f.empty() && f[0] == '.') f.erase(0, 1);
                if (f != "wmv" && f != "wma" && f != "asf" && !av_guess_format(f.c_str(), nullptr, nullptr))
                    throw UsageError("option --format: FFmpeg knows no format '" + value + "'", "convert");
                o.outputFormat = f;
                break;
            }
            case kOptModule: cl.modulePath = value; break;
            default: break;
        }
    }
    if (wantsHelp) return;
    std::vector<std::string> files = inputs;
    files.insert(files.end(), walk.positional().begin(), walk.positional().end());
    if (o.noAudio && o.noVideo) throw UsageError("--no-audio and --no-video together leave nothing to convert", "convert");
    if (!o.outputDir.empty()) {
        if (files.empty()) throw UsageError("missing INPUT: --output-dir wants at least one input file", "convert");
        if (!o.outputFormat.empty()) throw UsageError("option --format works only for one OUTPUT (use --to)", "convert");
        o.inputs = files;
        return;
    }
    if (toGiven) throw UsageError("option --to works only with --output-dir", "convert");
    if (o.jobs) throw UsageError("option --jobs works only with --output-dir", "convert");
    if (files.empty()) throw UsageError("missing INPUT and OUTPUT", "convert");
    if (files.size() == 1) throw UsageError("missing OUTPUT", "convert");
    if (files.size() > 2)
        throw UsageError("too many files: '" + files[2] + "' (use --output-dir DIR for several inputs)", "convert");
    o.input = files[0];
    o.output = files[1];
}

// list, formats, info: a few switches and at most one file.
void parseOther(const std::vector<std::string>& args, CommandLine& cl, bool& wantsHelp) {
    const option* options = cl.command == "info" ? kInfoOptions : cl.command == "formats" ? kFormatsOptions : kPlainOptions;
    OptionWalk walk(args, options, ":h", cl.command);
    for (int c; (c = walk.next()) != -1;) {
        if (c == 'h') wantsHelp = true;
        if (c == kOptModule) cl.modulePath = optarg;
        if (c == kOptJson) cl.infoJson = true;
        if (c == kOptRaw) cl.formatsRaw = true;
    }
    if (wantsHelp) return;
    const std::vector<std::string>& positional = walk.positional();
    if (cl.command == "info") {
        if (positional.empty()) throw UsageError("missing FILE", "info");
        if (positional.size() > 1) throw UsageError("too many arguments: '" + positional[1] + "'", "info");
        cl.infoFile = positional[0];
    } else if (!positional.empty()) {
        throw UsageError("too many arguments: '" + positional[0] + "'", cl.command);
    }
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text[0] == '-') return false;
    int64_t us = 0;
    // ffmpeg's duration syntax: [HH:]MM:SS[.m...] or S+[.m...][s|ms|us].
    if (av_parse_time(&us, text.c_str(), 1) < 0 || us < 0) return false;
    seconds = us / 1e6;
    return true;
}

bool parseBitRate(const std::string& text, int64_t& bitsPerSecond) {
    if (text.empty()) return false;
    char* end = nullptr;
    // The SI and binary prefixes of ffmpeg's options (k, M, G, Ki, Mi, ...).
    const double value = av_strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0 || value > 2e9) return false;
    bitsPerSecond = static_cast<int64_t>(std::llround(value));
    return true;
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine cl;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Options before the command; "+" stops at the command itself.
    size_t commandAt = 0;
    {
        OptionWalk walk(args, kGlobalOptions, "+:h", "");
        for (int c; (c = walk.next()) != -1;) {
            if (c == 'h') cl.command = "help";
            if (c == kOptVersion && cl.command.empty()) cl.command = "version";
            if (c == kOptModule) cl.modulePath = optarg;
        }
        if (!cl.command.empty()) return cl;
        commandAt = args.size() - walk.positional().size();
    }
    if (commandAt >= args.size()) throw UsageError("missing COMMAND", "");
    cl.command = args[commandAt];
    if (!kCommands.count(cl.command)) throw UsageError("unknown command '" + cl.command + "'", "");
    const std::vector<std::string> rest(args.begin() + static_cast<long>(commandAt) + 1, args.end());

    if (cl.command == "help") {
        if (!rest.empty()) {
            cl.helpTopic = rest[0];
            if (!kCommands.count(cl.helpTopic)) throw UsageError("no help for unknown command '" + cl.helpTopic + "'", "");
        }
        if (rest.size() > 1) throw UsageError("too many arguments: '" + rest[1] + "'", "help");
        return cl;
    }
    bool wantsHelp = false;
    if (cl.command == "convert")
        parseConvert(rest, cl, wantsHelp);
    else
        parseOther(rest, cl, wantsHelp);
    if (wantsHelp) {
        cl.helpTopic = cl.command;
        cl.command = "help";
    }
    return cl;
}

}  // namespace xwmvapp
