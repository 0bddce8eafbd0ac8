/*
 * Turns argv into a CommandLine, throwing UsageError for what it cannot take. parseCommandLine
 * first finds the command's name, reads purely global options standing before it, and hands the
 * remaining arguments to parseConvert or parseOther. For convert, ffmpeg's single-dash spellings
 * are rewritten into the long options of kConvertOptions before OptionWalk runs getopt_long over
 * them, so one switch handles both styles. Values are checked as they are read; rules between
 * options, and the codec choice that depends on the output, wait until the walk has ended.
 * getopt's state is global, so one walk must end before another starts.
 */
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
#include "codec_choice.h"
#include "ffmpeg_spellings.h"
#include "batch_shard.h"
#include "metadata_map.h"
#include "name_suggestion.h"
#include "time_range.h"

namespace xwmvapp {
namespace {

// "version" is missing on purpose of the lookup: only the option --version sets that command, so
// the bare word is an unknown command.
const std::set<std::string> kCommands = {"list", "formats", "info", "convert", "help"};

// Codes start at 256 so that none equals a character: options with a short form use that character
// as their code, and OptionWalk takes codes below 256 for short flags. ClusterOptions continues
// from 512, so additions here must stay below that.
enum LongOnly {
    kOptStart = 256,
    kOptNoAudio,
    kOptNoVideo,
    kOptVcodec,
    kOptAcodec,
    kOptVbitrate,
    kOptAbitrate,
    kOptMeta,
    kOptProgress,
    kOptTo,
    kOptModule,
    kOptJson,
    kOptRaw,
    kOptVersion,
    kOptThreads,
    // ffmpeg's habits
    kOptHideBanner,
    kOptLogLevel,
    kOptStats,
    kOptNoStats,
    kOptNoOverwrite,
    kOptNoStdin,
    kOptSize,
    kOptRate,
    kOptChannels,
    kOptSampleRate,
    kOptVideoFilter,
    kOptVideoFrames,
    kOptEncoderOption,
    kOptAudioStream
};
// A batch split across machines.
enum ClusterOptions { kOptShard = 512, kOptSkipExisting, kOptReport };

// Like every option table here it ends with a null name, which getopt_long and the loops over
// o->name both need to stop.
const option kGlobalOptions[] = {
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// An entry whose code is a character shares its case in parseConvert with the short flag, so
// --jobs 4 and -j4 take the same path. A new entry also needs a case there, as the switch ignores
// codes it does not list.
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
    {"shard", required_argument, nullptr, kOptShard},
    {"skip-existing", no_argument, nullptr, kOptSkipExisting},
    {"report", required_argument, nullptr, kOptReport},
    {"input", required_argument, nullptr, 'i'},
    {"format", required_argument, nullptr, 'f'},
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, 'h'},
    // ffmpeg's habits, under the names its spellings are turned into
    {"hide-banner", no_argument, nullptr, kOptHideBanner},
    {"loglevel", required_argument, nullptr, kOptLogLevel},
    {"stats", no_argument, nullptr, kOptStats},
    {"no-stats", no_argument, nullptr, kOptNoStats},
    {"no-overwrite", no_argument, nullptr, kOptNoOverwrite},
    {"no-stdin", no_argument, nullptr, kOptNoStdin},
    {"size", required_argument, nullptr, kOptSize},
    {"rate", required_argument, nullptr, kOptRate},
    {"channels", required_argument, nullptr, kOptChannels},
    {"sample-rate", required_argument, nullptr, kOptSampleRate},
    {"vf", required_argument, nullptr, kOptVideoFilter},
    {"video-frames", required_argument, nullptr, kOptVideoFrames},
    {"encoder-option", required_argument, nullptr, kOptEncoderOption},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes getopt return ':' for a missing value instead of '?', which next() tells
// apart. A ':' after a letter means the flag takes a value. Code that looks letters up here starts
// at kConvertShort + 1 and treats ':' separately, since it is not a flag.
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

// The names come back with their dashes, the form in which users type them and in which messages
// suggest them.
std::vector<std::string> optionNames(const option* options) {
    std::vector<std::string> names;
    for (const option* o = options; o->name; ++o) names.push_back(std::string("--") + o->name);
    return names;
}

// getopt_long over one command's arguments. It keeps its position in globals,
// so every walk starts it afresh; arguments after the options come back from
// positional() in their order.
class OptionWalk {
public:
    // argv_ points into the strings of args_, the walk's own copy, and the element for the
    // program's name is there because getopt starts reading at index 1. Copying or moving a walk
    // would leave the pointers aimed at the old object's strings.
    OptionWalk(const std::vector<std::string>& args, const option* options, const char* shortOptions, std::string topic)
        : args_(args), options_(options), short_(shortOptions), topic_(std::move(topic)) {
        argv_.push_back(const_cast<char*>("xwmv"));
        for (std::string& a : args_) argv_.push_back(&a[0]);
        argv_.push_back(nullptr);
        optind = 0;  // glibc: a full reset, also of a half-read cluster
        // getopt prints nothing itself; next() turns its failures into UsageError.
        opterr = 0;
        // "-start" would read as the flags -s -t -a ...: name the long option instead.
        for (const std::string& a : args_) {
            // For "-start=5" the second comparison covers only "start". Without a '=' the length
            // wraps to a huge number and the comparison runs to the end of the token, like the
            // first one.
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
        // The count leaves out the closing null pointer. Unless the short options start with '+',
        // glibc moves non-options behind the options as it goes, so at -1 the arguments from
        // optind on are the positional ones. Stop calling at the first -1: another call would
        // append them again.
        const int c = getopt_long(static_cast<int>(argv_.size()) - 1, argv_.data(), short_, options_, nullptr);
        if (c == -1) {
            for (int i = optind; i < static_cast<int>(argv_.size()) - 1; ++i) positional_.push_back(argv_[i]);
            return -1;
        }
        if (c == ':') throw UsageError("option " + offending() + " needs a value", topic_);
        // getopt leaves the cause in optopt. For "--quiet=1" it holds 'q', a known code, so the
        // value was unwanted. For "-x" it holds the unknown letter. For an unknown long option it
        // is 0, and only then are similar names suggested.
        if (c == '?') {
            if (optopt != 0 && knows(optopt)) throw UsageError("option " + offending() + " takes no value", topic_);
            const std::string name = optopt != 0 ? std::string("-") + char(optopt) : offending();
            throw UsageError("unknown option " + name + (optopt != 0 ? "" : didYouMean(name, optionNames(options_))),
                             topic_);
        }
        // For an option with a value, optarg now points into args_, so it lasts as long as the
        // walk but changes meaning with the next call.
        return c;
    }

    const std::vector<std::string>& positional() const { return positional_; }
    const std::string& topic() const { return topic_; }

private:
    // The token that held the failing option, without any "=value".
    std::string offending() const {
        // optind has already moved past a failing long option, hence the step back by one. A short
        // flag is named from optopt instead, so "-yj" without a value is reported as -j rather
        // than as the whole cluster.
        std::string token = optind > 1 && optind <= static_cast<int>(args_.size()) + 1 ? argv_[optind - 1] : "";
        if (token.compare(0, 2, "--") == 0) return token.substr(0, token.find('='));
        if (optopt > 0 && optopt < 256) return std::string("-") + char(optopt);
        return token;
    }

    bool knows(int code) const {
        // The lower bound matters: strchr would find code 0 at the string's terminator and report
        // it as known.
        if (code > 0 && code < 256 && std::strchr(short_, code)) return true;
        for (const option* o = options_; o->name; ++o)
            if (o->val == code) return true;
        return false;
    }

    // Owns the text that argv_ and optarg point to; getopt reorders the pointers, not these
    // strings.
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    const option* options_;
    const char* short_;
    std::string topic_;
    // Filled by next() when it returns -1, so empty until the walk is over.
    std::vector<std::string> positional_;
};

// Zero passes here; parseConvert refuses it for --duration itself.
double secondsValue(const char* text, const std::string& option, const std::string& topic) {
    double seconds = 0;
    if (!parseSeconds(text, seconds))
        throw UsageError("option " + option + " wants a time (e.g. 12.5, 1:30 or 1500ms), not '" + text + "'", topic);
    return seconds;
}

// parseBitRate accepts 0, but in ConvertOptions 0 stands for the default rate, so it is refused
// here. That includes values rounding to 0, such as "0.4".
int64_t bitRateValue(const char* text, const std::string& option, const std::string& topic) {
    int64_t rate = 0;
    if (!parseBitRate(text, rate) || rate <= 0)
        throw UsageError("option " + option + " wants bits per second (e.g. 128k or 2M), not '" + text + "'", topic);
    return rate;
}

// Both limits are inclusive, and the largest limit used is INT32_MAX, so the result fits an int.
// Text left after the digits, as in "12x", is an error. An overflowing number comes back from
// strtol as LONG_MAX and fails limits such as 8 or 384000.
int countValue(const std::string& text, const std::string& option, long least, long most) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < least || n > most)
        throw UsageError("option " + option + " wants a number from " + std::to_string(least) + " to " +
                             std::to_string(most) + ", not '" + text + "'",
                         "convert");
    return static_cast<int>(n);
}

// "preset=slow", "crf:v=23": an option for FFmpeg's encoders.
EncoderOption encoderOptionValue(const std::string& text) {
    // Only the first '=' separates, so a value may hold more of them: "x=a=1" gives the key "x"
    // and the value "a=1". An empty value is accepted, an empty name is not.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("option --encoder-option wants NAME=VALUE (e.g. preset=slow), not '" + text + "'", "convert");
    EncoderOption e;
    e.key = text.substr(0, eq);
    e.value = text.substr(eq + 1);
    // Searched in the key alone, so colons in the value do not matter. "crf:v=23" gives the key
    // "crf", the stream 'v' and the value "23"; without a suffix stream stays 0.
    const size_t colon = e.key.find(':');
    if (colon != std::string::npos) {
        const std::string stream = e.key.substr(colon + 1);
        if (stream != "v" && stream != "a")
            throw UsageError("option --encoder-option: '" + stream + "' names no stream (v or a)", "convert");
        e.stream = stream[0];
        e.key.erase(colon);
    }
    return e;
}

// --audio-stream N, or what follows ffmpeg's -map (given as "map:" and its value).
int audioStreamValue(std::string value) {
    // withFfmpegSpellings puts "map:" in front of a value given to -map, so that the message can
    // speak of the option the user typed. "map:0:a:2" becomes "0:a:2" and then the number "2"; a
    // bare "2" comes from --audio-stream.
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
    // The first letter that takes a value decides, because what follows it in the token is that
    // value. In "-yj" the j is last, so the next argument is wanted; in "-j4" the 4 already
    // serves.
    for (size_t i = 1; i < cluster.size(); ++i) {
        const char* spec = cluster[i] == ':' ? nullptr : std::strchr(kConvertShort + 1, cluster[i]);
        if (spec && spec[1] == ':') return i + 1 == cluster.size();
    }
    return false;
}

// Whether a token of ours ("--size", "-yj", "--meta=x") takes the next argument as its value.
bool takesNextValue(const std::string& a) {
    // Long options are looked up by their full name in convert's table. Callers use the answer to
    // step over a value, so that one beginning with a dash is not read as an option.
    if (a.compare(0, 2, "--") == 0) {
        if (a.find('=') != std::string::npos) return false;
        for (const option* o = kConvertOptions; o->name; ++o)
            if (a.compare(2, std::string::npos, o->name) == 0) return o->has_arg == required_argument;
        return false;
    }
    return a.size() >= 2 && a[0] == '-' && clusterWantsNextValue(a);
}

// Whether "-yqj4" is a cluster of our short flags, the last of them perhaps
// with its value attached.
bool isShortCluster(const std::string& a) {
    // The check stops at the first flag with a value, as any text may follow it: "-yqj4" passes at
    // the j without looking at the 4.
    for (size_t i = 1; i < a.size(); ++i) {
        const char* spec = a[i] == ':' ? nullptr : std::strchr(kConvertShort + 1, a[i]);
        if (!spec) return false;
        if (spec[1] == ':') return true;
    }
    return true;
}

// An option of FFmpeg's encoders (-preset, -g, -q:v); our own short flags come first.
bool isEncoderOption(const std::string& a) {
    // Without this, a two-character flag such as -f or -t could be claimed as an encoder option if
    // the spelling list knew it.
    if (a.size() == 2 && std::strchr(kConvertShort + 1, a[1])) return false;
    return isEncoderOptionSpelling(a);
}

// ffmpeg's spellings as our own options; values stay as they are, and so
// does everything after "--". -v is ffmpeg's -loglevel when a level follows
// it, our --verbose otherwise.
std::vector<std::string> withFfmpegSpellings(const std::vector<std::string>& args) {
    // The order of the tests below decides what a token means: special cases first, then ffmpeg's
    // long spellings, ffmpeg-only options, encoder options, and our own flags last. A value is
    // copied together with its option, so it never goes through these tests itself.
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (a == "--") {
            out.insert(out.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        int level = 0;
        // The level is parsed only to tell the two meanings of -v apart; its text is passed on and
        // parsed again by parseConvert. In "-v in.wmv out.wmv" the next argument is no level, so
        // -v stays a flag.
        if (a == "-v" && hasNext && parseLogLevel(args[i + 1], level)) {
            out.push_back("--loglevel=" + args[++i]);
            continue;
        }
        if (a == "-map") {
            // Only the choice of one audio stream of the input: -map 0:a:N.
            out.push_back("--audio-stream");
            // If -map is the last argument, --audio-stream goes out without a value and the walk
            // reports it as missing.
            if (hasNext) out.push_back("map:" + args[++i]);
            continue;
        }
        if (const char* ours = longOptionForFfmpeg(a)) {
            out.push_back(ours);
            // A missing value is not an error here; OptionWalk finds it when it reads the
            // translated list.
            if (takesNextValue(ours) && hasNext) out.push_back(args[++i]);
            continue;
        }
        if (const char* advice = adviceForFfmpegOnly(a))
            throw UsageError("ffmpeg's option " + a + " has no counterpart in xwmv: " + advice, "convert");
        const bool single = a.size() > 2 && a[0] == '-' && a[1] != '-';
        if (isEncoderOption(a)) {
            if (!hasNext) throw UsageError("option " + a + " needs a value", "convert");
            // Joined into one token, so a value starting with a dash stays attached. "-crf:v 23"
            // becomes "--encoder-option=crf:v=23"; getopt cuts at the first '=' and
            // encoderOptionValue at the next.
            out.push_back("--encoder-option=" + a.substr(1) + "=" + args[++i]);
            continue;
        }
        if (single) {
            // "-hidebanner" or "-frames" is a mistyped option, not the flags -h -i ...
            std::vector<std::string> known = ffmpegSpellings();
            for (const std::string& name : optionNames(kConvertOptions)) known.push_back(name);
            const bool near = !nearestName(a, known).empty();
            // A single-dash word is refused if its first letter is not one of our flags, if it
            // holds '_' or ':', or if it resembles a known name and is longer than four characters
            // or no valid cluster. So "-yj4" passes whatever it resembles, while "-frames" can
            // fail although it starts with the flag -f.
            const bool flagFirst = std::strchr(kConvertShort + 1, a[1]) != nullptr && a[1] != ':';
            if (!flagFirst || a.find_first_of("_:") != std::string::npos ||
                (near && (a.size() > 4 || !isShortCluster(a))))
                throw UsageError("unknown option " + a.substr(0, a.find('=')) + didYouMean(a, known), "convert");
        }
        out.push_back(a);
        if (takesNextValue(a) && hasNext) out.push_back(args[++i]);
    }
    return out;
}

// On return either wantsHelp is set, with the checks between options skipped, or cl.convert holds
// a batch (outputDir and inputs) or a single conversion (input and output).
void parseConvert(const std::vector<std::string>& args, CommandLine& cl, bool& wantsHelp) {
    ConvertOptions& o = cl.convert;
    OptionWalk walk(withFfmpegSpellings(args), kConvertOptions, kConvertShort, "convert");
    std::vector<std::string> inputs;  // given with -i
    // toExtension has a default, so its content cannot show whether --to was typed.
    bool toGiven = false;
    bool statsGiven = false;
    std::string clusterOption;  // the last of --shard, --skip-existing, --report given
    // Help does not end the loop, so a bad value elsewhere on the line is still reported instead
    // of the help page.
    for (int c; (c = walk.next()) != -1;) {
        // optarg is null for options without a value; this copy is then empty.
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
                // Negative times already failed in parseSeconds, so this catches zero.
                if (o.durationSeconds <= 0) throw UsageError("option --duration wants a positive time", "convert");
                checkTimeOption("--duration", o.durationSeconds, "convert");
                break;
            case kOptNoAudio: o.noAudio = true; break;
            case kOptNoVideo: o.noVideo = true; break;
            case kOptAudioStream: o.audioStream = audioStreamValue(value); break;
            // Checked once the output is known: its writer decides which names mean something.
            case kOptVcodec: o.vcodec = value; break;
            case kOptAcodec: o.acodec = value; break;
            case kOptVbitrate: o.vbitrate = bitRateValue(optarg, "--vbitrate", "convert"); break;
            case kOptAbitrate: o.abitrate = bitRateValue(optarg, "--abitrate", "convert"); break;
            case kOptMeta: {
                // Only the first '=' separates: "title=a=b" gives the value "a=b". Repeated keys
                // are all kept, in the order given.
                const size_t eq = value.find('=');
                if (eq == std::string::npos || eq == 0)
                    throw UsageError("option --meta wants KEY=VALUE, not '" + value + "'", "convert");
                const std::string key = writerKeyFor(value.substr(0, eq));
                // FFmpeg's muxers take any key, as the ffmpeg command does; the
                // Windows Media writer only its own (checked with the output).
                if (key.empty()) o.metaKeysUnknownToWriter.push_back(value.substr(0, eq));
                o.meta.emplace_back(key.empty() ? value.substr(0, eq) : key, value.substr(eq + 1));
                break;
            }
            case 'q': o.progress = ProgressMode::Quiet; break;
            case kOptProgress:
                // Quiet wins over --progress and --no-stats wherever it stands on the line;
                // between those two the later one counts.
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
                // One leading dot is dropped, so ".wma" and "wma" mean the same. A slash is
                // refused because the text is meant as an extension, not a path.
                if (!o.toExtension.empty() && o.toExtension[0] == '.') o.toExtension.erase(0, 1);
                if (o.toExtension.empty() || o.toExtension.find('/') != std::string::npos)
                    throw UsageError("option --to wants an extension such as wmv, wma, wav or y4m", "convert");
                toGiven = true;
                break;
            case 'j': {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                // Zero must stay refused: the check after the loop reads a nonzero jobs as "--jobs
                // was given".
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
                // The three Windows Media names are accepted without asking FFmpeg; any other name
                // must be one for which FFmpeg finds an output format.
                if (f != "wmv" && f != "wma" && f != "asf" && !av_guess_format(f.c_str(), nullptr, nullptr))
                    throw UsageError("option --format: FFmpeg knows no format '" + value + "'", "convert");
                o.outputFormat = f;
                break;
            }
            case kOptModule: cl.modulePath = value; break;
            case kOptHideBanner:  // xwmv prints no banner
            case kOptNoStdin:     // nor reads keys from standard input
                break;
            case kOptLogLevel:
                if (!parseLogLevel(value, o.logLevel))
                    throw UsageError(
                        "option --loglevel wants quiet, panic, fatal, error, warning, info, verbose, debug "
                        "or trace, not '" +
                            value + "'",
                        "convert");
                break;
            case kOptStats: statsGiven = true; break;
            case kOptNoStats:
                if (o.progress != ProgressMode::Quiet) o.progress = ProgressMode::Hidden;
                break;
            case kOptNoOverwrite: o.noOverwrite = true; break;
            case kOptSize:
                // FFmpeg's parser writes straight into the options and also knows size names. The
                // extra tests keep out 0, which in these fields means that no size was asked for.
                if (av_parse_video_size(&o.width, &o.height, value.c_str()) < 0 || o.width <= 0 || o.height <= 0)
                    throw UsageError("option --size wants WIDTHxHEIGHT (e.g. 640x360) or a name such as hd720, not '" +
                                         value + "'",
                                     "convert");
                break;
            case kOptRate: {
                AVRational r{0, 1};
                // The rate is kept as a fraction, so 30000/1001 stays exact; only the upper limit
                // of 1000 is tested on the decimal value.
                if (av_parse_video_rate(&r, value.c_str()) < 0 || r.num <= 0 || r.den <= 0 || av_q2d(r) > 1000)
                    throw UsageError("option --rate wants frames per second (e.g. 25, 29.97 or 30000/1001), not '" +
                                         value + "'",
                                     "convert");
                o.rateNum = r.num;
                o.rateDen = r.den;
                break;
            }
            case kOptChannels: o.channels = countValue(value, "--channels", 1, 8); break;
            case kOptSampleRate: o.sampleRate = countValue(value, "--sample-rate", 1000, 384000); break;
            case kOptVideoFilter:
                if (value.empty()) throw UsageError("option --vf needs a filter graph (e.g. scale=320:-2)", "convert");
                // Repeated filters form one chain in the order given: "scale=320:-2" and then
                // "hflip" become "scale=320:-2,hflip".
                o.videoFilter = o.videoFilter.empty() ? value : o.videoFilter + "," + value;
                break;
            case kOptVideoFrames: o.maxVideoFrames = countValue(value, "--video-frames", 1, INT32_MAX); break;
            case kOptEncoderOption: o.encoderOptions.push_back(encoderOptionValue(value)); break;
            case kOptShard: {
                // parse() receives the environment as a lookup function, beside the text that was
                // typed.
                const BatchShard shard = BatchShard::parse(value, [](const char* name) { return std::getenv(name); });
                o.shardIndex = shard.index;
                o.shardCount = shard.count;
                clusterOption = "--shard";
                break;
            }
            case kOptSkipExisting:
                o.skipExisting = true;
                clusterOption = "--skip-existing";
                break;
            case kOptReport:
                if (value.empty()) throw UsageError("option --report needs a file name", "convert");
                o.reportPath = value;
                clusterOption = "--report";
                break;
            default: break;
        }
    }
    // Leaving before the checks below lets "convert --help" work without any file names.
    if (wantsHelp) return;
    if (o.noOverwrite && o.overwrite) throw UsageError("-n and -y (--overwrite) contradict each other", "convert");
    // ffmpeg's -loglevel below info hides its statistics too, unless -stats asks for them.
    if (o.logLevel >= 0 && o.logLevel < AV_LOG_INFO && o.progress == ProgressMode::Auto && !statsGiven)
        o.progress = ProgressMode::Quiet;
    // Files given with -i come first wherever they stood, so "out.wmv -i in.wmv" still yields
    // in.wmv as the input and out.wmv as the output.
    std::vector<std::string> files = inputs;
    files.insert(files.end(), walk.positional().begin(), walk.positional().end());
    if (o.noAudio && o.noVideo)
        throw UsageError("--no-audio and --no-video together leave nothing to convert", "convert");
    // With an output directory every file is an input; without one there must be exactly two,
    // input and output. This branch returns before the checks that refuse batch-only options.
    if (!o.outputDir.empty()) {
        if (files.empty()) throw UsageError("missing INPUT: --output-dir wants at least one input file", "convert");
        if (!o.outputFormat.empty())
            throw UsageError("option --format works only for one OUTPUT (use --to)", "convert");
        o.inputs = files;
        // Comes after the files and formats are stored, because the codec names are judged by the
        // output they are meant for.
        resolveCodecChoice(o);
        return;
    }
    if (toGiven) throw UsageError("option --to works only with --output-dir", "convert");
    if (o.jobs) throw UsageError("option --jobs works only with --output-dir", "convert");
    // Only the last of the three batch options was remembered, which is enough to name one of
    // them.
    if (!clusterOption.empty())
        throw UsageError("option " + clusterOption + " works only with --output-dir", "convert");
    if (files.empty()) throw UsageError("missing INPUT and OUTPUT", "convert");
    if (files.size() == 1) throw UsageError("missing OUTPUT", "convert");
    if (files.size() > 2)
        throw UsageError("too many files: '" + files[2] + "' (use --output-dir DIR for several inputs)", "convert");
    o.input = files[0];
    o.output = files[1];
    resolveCodecChoice(o);
}

// list, formats, info: a few switches and at most one file.
void parseOther(const std::vector<std::string>& args, CommandLine& cl, bool& wantsHelp) {
    // The table decides which options exist for the command, so the loop below can test every code
    // without asking for the command again.
    const option* options = cl.command == "info"      ? kInfoOptions
                            : cl.command == "formats" ? kFormatsOptions
                                                      : kPlainOptions;
    for (const std::string& a : args) {
        if (a == "--") break;
        // ffmpeg's spellings are convert's; read as flags they would name something else.
        if (a.size() > 2 && a[0] == '-' && a[1] != '-' && (longOptionForFfmpeg(a) || isEncoderOption(a)))
            throw UsageError("option " + a + " works only with convert", cl.command);
    }
    // The short options hold only h; the leading ':' keeps a missing value apart from an unknown
    // option, as in kConvertShort.
    OptionWalk walk(args, options, ":h", cl.command);
    for (int c; (c = walk.next()) != -1;) {
        if (c == 'h') wantsHelp = true;
        if (c == kOptModule) cl.modulePath = optarg;
        if (c == kOptJson) cl.infoJson = true;
        if (c == kOptRaw) cl.formatsRaw = true;
    }
    // Before the file checks, so that "info --help" needs no FILE.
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

// Options that may only stand before the command: --module, --help, --version.
bool isGlobalOnlyToken(const std::string& a) {
    // Matches the full name alone or with "=value", so both "--module" and "--module=x" count.
    for (const option* o = kGlobalOptions; o->name; ++o)
        if (a == std::string("--") + o->name || a.rfind(std::string("--") + o->name + "=", 0) == 0) return true;
    return a == "-h";
}

// True for an empty list as well, so a command standing first takes the same route as one after
// --module.
bool onlyGlobalOptions(const std::vector<std::string>& tokens) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!isGlobalOnlyToken(tokens[i])) return false;
        // The separate value is stepped over, as it would fail the test for an option.
        if (tokens[i] == "--module") ++i;
    }
    return true;
}

// Where the command's name is among the arguments: the first that is
// neither an option nor an option's value; args.size() when there is none.
size_t commandPosition(const std::vector<std::string>& args) {
    // With "--threads 2 convert in out" the option takes the 2 along, so the answer is 2, the
    // index of "convert". The first word found is not checked here; an unknown one is reported by
    // parseCommandLine.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") return i + 1;
        if (a.size() < 2 || a[0] != '-') return i;
        int level = 0;
        const char* ours = longOptionForFfmpeg(a);
        // Options of convert and ffmpeg's spellings are considered although the command is not
        // known yet. Otherwise a value such as the 2 above would be taken for the command's name.
        bool value = a == "--module" || (ours && takesNextValue(ours)) || takesNextValue(a) ||
                     (a == "-v" && i + 1 < args.size() && parseLogLevel(args[i + 1], level)) || isEncoderOption(a);
        if (value) ++i;
    }
    return args.size();
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
    // seconds is left untouched on failure. FFmpeg returns microseconds: "1:30" gives 90000000 and
    // so 90.0, "1500ms" gives 1.5.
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
    // Refuses text with no number, trailing characters, infinities, negative values and anything
    // above 2e9, leaving bitsPerSecond untouched. "128k" gives 128000 and "1Ki" gives 1024; zero
    // counts as a rate here.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0 || value > 2e9) return false;
    bitsPerSecond = static_cast<int64_t>(std::llround(value));
    return true;
}

// The result's command is one of kCommands or "version". Help asked for by option or by command
// ends in the same form, command "help" with an optional helpTopic.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine cl;
    std::vector<std::string> args(argv + 1, argv + argc);
    const size_t commandAt = commandPosition(args);
    const std::vector<std::string> before(args.begin(), args.begin() + static_cast<long>(commandAt));
    // Decides who reads the options before the command: the global walk if there are no others, or
    // else the command's own parser, whose table also has --module and --help.
    const bool onlyGlobal = onlyGlobalOptions(before);
    if (onlyGlobal) {
        // --module, --help and --version; "+" stops at the command itself.
        OptionWalk walk(before, kGlobalOptions, "+:h", "");
        for (int c; (c = walk.next()) != -1;) {
            // Help wins over --version in either order: it overwrites the command, while version
            // is set only if none is there yet.
            if (c == 'h') cl.command = "help";
            if (c == kOptVersion && cl.command.empty()) cl.command = "version";
            if (c == kOptModule) cl.modulePath = optarg;
        }
        // "xwmv -h convert" asks for convert's page.
        if (cl.command == "help" && commandAt < args.size() && kCommands.count(args[commandAt]) &&
            args[commandAt] != "help")
            cl.helpTopic = args[commandAt];
        if (!cl.command.empty()) return cl;
    }
    if (commandAt >= args.size()) {
        // Options were given but no command follows them; the message repeats the first one to
        // show where the command belongs. Lines with global options alone get the plain message.
        if (!before.empty() && !isGlobalOnlyToken(before[0]))
            throw UsageError("missing COMMAND for the options " + before[0] + " ... (e.g. xwmv " + before[0] +
                                 " ... convert INPUT OUTPUT)",
                             "");
        throw UsageError("missing COMMAND", "");
    }
    cl.command = args[commandAt];
    if (!kCommands.count(cl.command))
        throw UsageError("unknown command '" + cl.command + "'" +
                             didYouMean(cl.command, std::vector<std::string>(kCommands.begin(), kCommands.end())),
                         "");
    // A command's options may come before its name too: "xwmv --threads 2 convert ...".
    std::vector<std::string> rest;
    // Global options were already applied above, so they are not passed on a second time.
    if (!onlyGlobal) rest = before;
    rest.insert(rest.end(), args.begin() + static_cast<long>(commandAt) + 1, args.end());

    if (cl.command == "help") {
        // A lone "-" is not treated as an option here; it goes on to the lookup of command names
        // and fails there.
        if (!rest.empty() && rest[0].size() > 1 && rest[0][0] == '-')
            throw UsageError("help takes a command name, not the option " + rest[0], "");
        if (!rest.empty()) {
            cl.helpTopic = rest[0];
            if (!kCommands.count(cl.helpTopic))
                throw UsageError("no help for unknown command '" + cl.helpTopic + "'", "");
        }
        if (rest.size() > 1) throw UsageError("too many arguments: '" + rest[1] + "'", "help");
        return cl;
    }
    bool wantsHelp = false;
    if (cl.command == "convert")
        parseConvert(rest, cl, wantsHelp);
    else
        parseOther(rest, cl, wantsHelp);
    // "convert --help" becomes the same request as "help convert". The other fields may be only
    // partly filled by then.
    if (wantsHelp) {
        cl.helpTopic = cl.command;
        cl.command = "help";
    }
    return cl;
}

}  // namespace xwmvapp
