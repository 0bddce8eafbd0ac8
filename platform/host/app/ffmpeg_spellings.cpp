/*
 * Sorts the options an ffmpeg user may type into those that rename one of our long options, those
 * that get advice instead, and those FFmpeg's encoders define. The first two come from fixed
 * tables, the third from a set of names gathered from the linked libavcodec on first use. The
 * lookups do not consult each other and can overlap: "-b:v" is an alias, yet its bare name "b" is
 * also an encoding option of the codec context. A caller that wants the alias or the advice has to
 * ask for those before isEncoderOptionSpelling.
 */
#include "ffmpeg_spellings.h"

#include <cstdlib>
#include <map>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace xwmvapp {
namespace {

// ffmpeg spellings that mean the same as one of our options.
const std::map<std::string, const char*> kAliases = {
    {"-ss", "--start"},
    {"-b:v", "--vbitrate"},
    {"-b:a", "--abitrate"},
    {"-c:v", "--vcodec"},
    {"-c:a", "--acodec"},
    {"-codec:v", "--vcodec"},
    {"-codec:a", "--acodec"},
    {"-vcodec", "--vcodec"},
    {"-acodec", "--acodec"},
    {"-an", "--no-audio"},
    {"-vn", "--no-video"},
    {"-hide_banner", "--hide-banner"},
    {"-loglevel", "--loglevel"},
    {"-stats", "--stats"},
    {"-nostats", "--no-stats"},
    {"-n", "--no-overwrite"},
    {"-nostdin", "--no-stdin"},
    {"-metadata", "--meta"},
    {"-s", "--size"},
    {"-s:v", "--size"},
    {"-r", "--rate"},
    {"-r:v", "--rate"},
    {"-ac", "--channels"},
    {"-ar", "--sample-rate"},
    {"-vf", "--vf"},
    {"-filter:v", "--vf"},
    {"-frames:v", "--video-frames"},
    {"-vframes", "--video-frames"},
    {"-threads", "--threads"},
};

// ffmpeg options that have no counterpart here, with what to use instead;
// named in the error rather than half-understood as clustered short flags.
const std::map<std::string, const char*> kFfmpegOnly = {
    {"-af", "audio filters are not applied here (-ac and -ar set the channels and the sample rate)"},
    {"-filter:a", "audio filters are not applied here (-ac and -ar set the channels and the sample rate)"},
    {"-filter", "name the stream: -vf (-filter:v) for video; audio filters are not applied here"},
    {"-filter_complex", "one chain of video filters is taken, with -vf"},
    {"-lavfi", "one chain of video filters is taken, with -vf"},
    {"-codec", "name the stream: -c:v or -c:a"},
    {"-c", "name the stream: -c:v or -c:a"},
    {"-b", "name the stream: -b:v or -b:a"},
    {"-to", "give the length to convert with -t (--duration), after -ss (--start)"},
    {"-frames:a", "give the length to convert with -t (--duration)"},
    {"-aframes", "give the length to convert with -t (--duration)"},
    {"-vsync", "the output's frame rate is constant; -r sets it"},
    {"-fps_mode", "the output's frame rate is constant; -r sets it"},
    {"-pix_fmt", "pictures are written in YUV 4:2:0, which every encoder here takes"},
    {"-report", "-v shows FFmpeg's and the module's messages on standard error"},
};

// One log level by name; parseLogLevel compares the name exactly, so "Info" is not a level.
struct LogLevelName {
    const char* name;
    int level;
};
const LogLevelName kLogLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

// The names of every encoding option of FFmpeg's codec contexts and of its
// encoders' own classes, found once.
const std::set<std::string>& encoderOptionNames() {
    // Built once, at the first call, under the language's guard for local statics, and only read
    // afterwards, so threads may share it.
    static const std::set<std::string> names = [] {
        std::set<std::string> found;
        // av_opt_next expects an object whose first member is a pointer to its AVClass; the
        // address of cls passes for one, so no codec context has to be created. Encoders without
        // options of their own have a null class. Entries of type CONST are named values of an
        // option, not options, and would let a value's name pass as "-NAME".
        auto add = [&found](const AVClass* cls) {
            if (!cls) return;
            for (const AVOption* o = nullptr; (o = av_opt_next(&cls, o));)
                if (o->flags & AV_OPT_FLAG_ENCODING_PARAM && o->type != AV_OPT_TYPE_CONST) found.insert(o->name);
        };
        add(avcodec_get_class());
        void* it = nullptr;
        // The iteration covers decoders as well, and its position is kept in it, which has to
        // start as null.
        for (const AVCodec* c; (c = av_codec_iterate(&it));)
            if (av_codec_is_encoder(c)) add(c->priv_class);
        // ffmpeg's -q / -qscale: a fixed quantizer, which it hands the encoder as its global quality.
        found.insert("q");
        found.insert("qscale");
        return found;
    }();
    return names;
}

}  // namespace

// Needs the whole spelling, stream suffix included: "-s:v" is found, "-s:a" is not. The result
// points to a string literal and is never freed.
const char* longOptionForFfmpeg(const std::string& spelling) {
    auto it = kAliases.find(spelling);
    return it == kAliases.end() ? nullptr : it->second;
}

const char* adviceForFfmpegOnly(const std::string& spelling) {
    auto it = kFfmpegOnly.find(spelling);
    return it == kFfmpegOnly.end() ? nullptr : it->second;
}

bool isEncoderOptionSpelling(const std::string& spelling) {
    // Turns away "-" alone, plain words and our own "--" options before the set of names is built.
    if (spelling.size() < 2 || spelling[0] != '-' || spelling[1] == '-') return false;
    std::string name = spelling.substr(1);
    const size_t colon = name.find(':');
    // Only a suffix of exactly v or a is taken off: "-crf:v" is looked up as "crf", while
    // "-crf:v:0" leaves "v:0" and "-crf:" leaves nothing, and both are refused.
    if (colon != std::string::npos) {
        const std::string stream = name.substr(colon + 1);
        if (stream != "v" && stream != "a") return false;
        name.erase(colon);
    }
    return encoderOptionNames().count(name) > 0;
}

bool parseLogLevel(const std::string& text, int& level) {
    for (const LogLevelName& l : kLogLevels)
        if (text == l.name) {
            level = l.level;
            return true;
        }
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // An empty text also ends at its terminator and would otherwise pass as level 0. Numbers
    // between the named levels are accepted, trailing characters as in "16x" are not, and an
    // overflowing number is clamped by strtol to a value outside the range. level is left alone on
    // failure.
    if (text.empty() || *end != '\0' || n < AV_LOG_QUIET || n > AV_LOG_TRACE) return false;
    level = static_cast<int>(n);
    return true;
}

std::vector<std::string> ffmpegSpellings() {
    std::vector<std::string> all;
    for (const auto& a : kAliases) all.push_back(a.first);
    // Spellings taken without an alias; one added to kAliases later must leave this list, or it
    // would be suggested twice.
    for (const char* s : {"-y", "-i", "-t", "-f", "-map", "-preset", "-crf", "-q:v", "-q:a", "-tune", "-profile:v"})
        all.push_back(s);
    return all;
}

}  // namespace xwmvapp
