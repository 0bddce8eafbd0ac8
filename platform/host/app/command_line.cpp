#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <set>

#include "app_error.h"
#include "metadata_map.h"
#include "time_range.h"

namespace xwmvapp {
namespace {

const std::set<std::string> kCommands = {"list", "formats", "info", "convert", "help"};
const std::set<std::string> kVideoCodecs = {"wmv1x", "wmv2x", "wmv3x"};
const std::set<std::string> kAudioCodecs = {"wma7x", "wma8x", "wma9x", "wmalsl"};

// Walks the arguments of one command, taking "--name value" and "--name=value".
class ArgumentCursor {
public:
    ArgumentCursor(std::vector<std::string> args, std::string topic) : args_(std::move(args)), topic_(std::move(topic)) {}

    bool done() const { return pos_ >= args_.size(); }
    const std::string& peek() const { return args_[pos_]; }

    // The current argument; splits off an "=value" part for options.
    std::string take() {
        std::string arg = args_[pos_++];
        inlineValue_.clear();
        hasInline_ = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue_ = arg.substr(eq + 1);
                hasInline_ = true;
                arg.erase(eq);
            }
        }
        return arg;
    }

    std::string value(const std::string& option) {
        if (hasInline_) {
            hasInline_ = false;
            return inlineValue_;
        }
        if (done()) throw UsageError("option " + option + " needs a value", topic_);
        return args_[pos_++];
    }

    void noValue(const std::string& option) const {
        if (hasInline_) throw UsageError("option " + option + " takes no value", topic_);
    }

    const std::string& topic() const { return topic_; }

private:
    std::vector<std::string> args_;
    std::string topic_;
    size_t pos_ = 0;
    std::string inlineValue_;
    bool hasInline_ = false;
};

[[noreturn]] void unknownOption(const std::string& option, const std::string& topic) {
    throw UsageError("unknown option " + option, topic);
}

double secondsValue(ArgumentCursor& cur, const std::string& option) {
    std::string text = cur.value(option);
    double seconds = 0;
    if (!parseSeconds(text, seconds))
        throw UsageError("option " + option + " wants seconds (e.g. 12.5 or 1:30), not '" + text + "'", cur.topic());
    return seconds;
}

int64_t bitRateValue(ArgumentCursor& cur, const std::string& option) {
    std::string text = cur.value(option);
    int64_t rate = 0;
    if (!parseBitRate(text, rate) || rate <= 0)
        throw UsageError("option " + option + " wants bits per second (e.g. 128k or 2M), not '" + text + "'",
                         cur.topic());
    return rate;
}

void parseConvert(ArgumentCursor& cur, CommandLine& cl, bool& wantsHelp) {
    ConvertOptions& o = cl.convert;
    std::vector<std::string> positional;
    bool toGiven = false;
    while (!cur.done()) {
        std::string arg = cur.take();
        if (arg == "--") {
            while (!cur.done()) positional.push_back(cur.take());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            wantsHelp = true;
        } else if (arg == "--start") {
            o.hasStart = true;
            o.startSeconds = secondsValue(cur, arg);
            checkTimeOption(arg, o.startSeconds, cur.topic());
        } else if (arg == "--duration") {
            o.hasDuration = true;
            o.durationSeconds = secondsValue(cur, arg);
            if (o.durationSeconds <= 0) throw UsageError("option --duration wants a positive time", cur.topic());
            checkTimeOption(arg, o.durationSeconds, cur.topic());
        } else if (arg == "--no-audio") {
            cur.noValue(arg);
            o.noAudio = true;
        } else if (arg == "--no-video") {
            cur.noValue(arg);
            o.noVideo = true;
        } else if (arg == "--vcodec") {
            o.vcodec = cur.value(arg);
            if (!kVideoCodecs.count(o.vcodec))
                throw UsageError("option --vcodec takes wmv1x, wmv2x or wmv3x, not '" + o.vcodec + "'", cur.topic());
        } else if (arg == "--acodec") {
            o.acodec = cur.value(arg);
            if (!kAudioCodecs.count(o.acodec))
                throw UsageError("option --acodec takes wma7x, wma8x, wma9x or wmalsl, not '" + o.acodec + "'",
                                 cur.topic());
        } else if (arg == "--vbitrate") {
            o.vbitrate = bitRateValue(cur, arg);
        } else if (arg == "--abitrate") {
            o.abitrate = bitRateValue(cur, arg);
        } else if (arg == "--meta") {
            std::string kv = cur.value(arg);
            size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("option --meta wants KEY=VALUE, not '" + kv + "'", cur.topic());
            std::string key = writerKeyFor(kv.substr(0, eq));
            if (key.empty())
                throw UsageError("option --meta: unknown key '" + kv.substr(0, eq) + "' (keys: " + writerKeyList() + ")",
                                 cur.topic());
            o.meta.emplace_back(key, kv.substr(eq + 1));
        } else if (arg == "--quiet" || arg == "-q") {
            cur.noValue(arg);
            o.progress = ProgressMode::Quiet;
        } else if (arg == "--progress") {
            cur.noValue(arg);
            if (o.progress != ProgressMode::Quiet) o.progress = ProgressMode::Lines;
        } else if (arg == "--overwrite" || arg == "-y") {
            cur.noValue(arg);
            o.overwrite = true;
        } else if (arg == "--output-dir" || arg == "-o") {
            o.outputDir = cur.value(arg);
            if (o.outputDir.empty()) throw UsageError("option --output-dir needs a directory", cur.topic());
        } else if (arg == "--to") {
            o.toExtension = cur.value(arg);
            if (!o.toExtension.empty() && o.toExtension[0] == '.') o.toExtension.erase(0, 1);
            if (o.toExtension.empty() || o.toExtension.find('/') != std::string::npos)
                throw UsageError("option --to wants an extension such as wmv, wma, wav or y4m", cur.topic());
            toGiven = true;
        } else if (arg == "--jobs" || arg == "-j") {
            std::string text = cur.value(arg);
            char* end = nullptr;
            long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 1 || n > 64)
                throw UsageError("option --jobs wants a number from 1 to 64, not '" + text + "'", cur.topic());
            o.jobs = static_cast<int>(n);
        } else if (arg == "--module") {
            cl.modulePath = cur.value(arg);
        } else {
            unknownOption(arg, cur.topic());
        }
    }
    if (wantsHelp) return;
    if (o.noAudio && o.noVideo) throw UsageError("--no-audio and --no-video together leave nothing to convert", "convert");
    if (!o.outputDir.empty()) {
        if (positional.empty()) throw UsageError("missing INPUT: --output-dir wants at least one input file", "convert");
        o.inputs = positional;
        return;
    }
    if (toGiven) throw UsageError("option --to works only with --output-dir", "convert");
    if (o.jobs) throw UsageError("option --jobs works only with --output-dir", "convert");
    if (positional.empty()) throw UsageError("missing INPUT and OUTPUT", "convert");
    if (positional.size() == 1) throw UsageError("missing OUTPUT", "convert");
    if (positional.size() > 2)
        throw UsageError("too many files: '" + positional[2] + "' (use --output-dir DIR for several inputs)", "convert");
    o.input = positional[0];
    o.output = positional[1];
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    double total = 0;
    size_t pos = 0;
    int parts = 0;
    while (true) {
        const char* begin = text.c_str() + pos;
        char* end = nullptr;
        double part = std::strtod(begin, &end);
        if (end == begin || part < 0 || !std::isfinite(part)) return false;
        // Only the last part may have a fraction; minutes and seconds stay below 60.
        pos = static_cast<size_t>(end - text.c_str());
        ++parts;
        if (parts > 3) return false;
        if (parts > 1 && part >= 60) return false;
        total = total * 60 + part;
        if (pos == text.size()) break;
        if (text[pos] != ':') return false;
        if (std::floor(part) != part) return false;
        ++pos;
    }
    seconds = total;
    return true;
}

bool parseBitRate(const std::string& text, int64_t& bitsPerSecond) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value) || value < 0) return false;
    std::string suffix(end);
    double scale = 1;
    if (suffix == "k" || suffix == "K")
        scale = 1000;
    else if (suffix == "M" || suffix == "m")
        scale = 1000000;
    else if (!suffix.empty())
        return false;
    double bits = value * scale;
    if (bits > 2e9) return false;
    bitsPerSecond = static_cast<int64_t>(std::llround(bits));
    return true;
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine cl;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    // Options before the command: --module, --help, --version.
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            cl.command = "help";
            return cl;
        }
        if (arg == "--module" || arg.rfind("--module=", 0) == 0) {
            if (arg == "--module") {
                if (i + 1 >= args.size()) throw UsageError("option --module needs a value", "");
                cl.modulePath = args[++i];
            } else {
                cl.modulePath = arg.substr(9);
            }
            continue;
        }
        if (!arg.empty() && arg[0] == '-') unknownOption(arg, "");
        break;
    }
    if (i >= args.size()) throw UsageError("missing COMMAND", "");
    cl.command = args[i++];
    if (!kCommands.count(cl.command)) throw UsageError("unknown command '" + cl.command + "'", "");

    ArgumentCursor cur(std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()), cl.command);
    bool wantsHelp = false;
    if (cl.command == "help") {
        if (!cur.done()) {
            cl.helpTopic = cur.take();
            if (!kCommands.count(cl.helpTopic)) throw UsageError("no help for unknown command '" + cl.helpTopic + "'", "");
        }
        if (!cur.done()) throw UsageError("too many arguments: '" + cur.peek() + "'", "help");
        return cl;
    }
    if (cl.command == "convert") {
        parseConvert(cur, cl, wantsHelp);
    } else {
        std::vector<std::string> positional;
        while (!cur.done()) {
            std::string arg = cur.take();
            if (arg == "--help" || arg == "-h")
                wantsHelp = true;
            else if (arg == "--module")
                cl.modulePath = cur.value(arg);
            else if (arg.size() > 1 && arg[0] == '-')
                unknownOption(arg, cl.command);
            else
                positional.push_back(arg);
        }
        if (!wantsHelp) {
            if (cl.command == "info") {
                if (positional.empty()) throw UsageError("missing FILE", "info");
                if (positional.size() > 1) throw UsageError("too many arguments: '" + positional[1] + "'", "info");
                cl.infoFile = positional[0];
            } else if (!positional.empty()) {
                throw UsageError("too many arguments: '" + positional[0] + "'", cl.command);
            }
        }
    }
    if (wantsHelp) {
        cl.helpTopic = cl.command;
        cl.command = "help";
    }
    return cl;
}

}  // namespace xwmvapp
