/*
 * Checks the codec names in the options against the kind of output and replaces them with the
 * names the writer in question uses. resolveCodecChoice asks writesWindowsMedia first, then sends
 * both names either through a fixed table of Windows Media codecs or through libavcodec's own
 * lookup. An empty name stays empty on both paths, and one that does not fit throws UsageError.
 */
#include "codec_choice.h"

#include <map>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app_error.h"
#include "host_input.h"
#include "metadata_map.h"

namespace xwmvapp {
namespace {

// These sets serve both paths: they list what a Windows Media output accepts and what an FFmpeg
// output refuses, so a new entry changes both.
const std::set<std::string> kVideoCodecs = {"wmv1x", "wmv2x", "wmv3x"};
const std::set<std::string> kAudioCodecs = {"wma7x", "wma8x", "wma9x", "wmalsl"};
// FFmpeg's names of the same codecs, for users who type ffmpeg's -c:v and -c:a.
const std::map<std::string, std::string> kFfmpegCodecNames = {
    {"wmv1", "wmv1x"},  {"wmv2", "wmv2x"},   {"wmv3", "wmv3x"},
    {"wmav2", "wma8x"}, {"wmapro", "wma9x"}, {"wmalossless", "wmalsl"},
};

std::string windowsMediaCodec(const std::string& typed, bool video) {
    if (typed.empty()) return typed;
    const std::string option = video ? "--vcodec" : "--acodec";
    if (typed == "copy")
        throw UsageError("option " + option + ": streams are always encoded afresh here; leave " + option +
                             " out for the default codec",
                         "convert");
    if (!video && typed == "wmav1")
        throw UsageError(
            "option --acodec: the module writes WMA 2 and later only, not WMA 1 (wmav1); use wmav2 "
            "(wma8x), wmapro (wma9x) or wmalossless (wmalsl)",
            "convert");
    // "wmv2" becomes "wmv2x", while names outside the table pass unchanged to the check below.
    // That check follows the mapping, so "wmav2" given to --vcodec becomes "wma8x" and is refused
    // as no video codec.
    auto alias = kFfmpegCodecNames.find(typed);
    const std::string name = alias != kFfmpegCodecNames.end() ? alias->second : typed;
    const std::set<std::string>& known = video ? kVideoCodecs : kAudioCodecs;
    if (!known.count(name))
        throw UsageError("option " + option + " takes " +
                             (video ? "wmv1x, wmv2x or wmv3x" : "wma7x, wma8x, wma9x or wmalsl") +
                             " for a Windows Media output, not '" + typed + "'",
                         "convert");
    return name;
}

std::string ffmpegEncoder(const std::string& typed, bool video) {
    if (typed.empty()) return typed;
    const std::string option = video ? "--vcodec" : "--acodec";
    if (typed == "copy")
        throw UsageError("option " + option + ": streams are always encoded afresh here; name an encoder or leave " +
                             option + " out for the format's default",
                         "convert");
    // Comes before the lookup so that a Windows Media name gets advice about the output's
    // extension, not just word of an unknown encoder.
    if ((video ? kVideoCodecs : kAudioCodecs).count(typed))
        throw UsageError("option " + option + ": " + typed +
                             " writes Windows Media; name the output .wmv, .wma or "
                             ".asf, or give one of FFmpeg's encoders",
                         "convert");
    const AVCodec* codec = avcodec_find_encoder_by_name(typed.c_str());
    if (!codec) {
        const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(typed.c_str());
        // A codec's name is accepted as well as an encoder's: "h264" names a codec, and this picks
        // the encoder that the linked libavcodec prefers for it.
        if (d) codec = avcodec_find_encoder(d->id);
    }
    const AVMediaType type = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    // The lookups ignore the media type, so "aac" given to --vcodec is found but refused here.
    if (!codec || codec->type != type)
        throw UsageError("option " + option + ": FFmpeg has no " + (video ? "video" : "audio") + " encoder '" + typed +
                             "' (ffmpeg -encoders lists them)",
                         "convert");
    // The encoder's own name, which may differ from the typed one when that was a codec's name.
    return codec->name;
}

}  // namespace

bool writesWindowsMedia(const ConvertOptions& o) {
    std::string f = o.outputFormat;
    // An explicit format wins. Otherwise a single output goes by its extension and a batch by
    // toExtension, since its output names are not made yet.
    if (f.empty()) f = o.outputDir.empty() ? extensionOf(o.output) : o.toExtension;
    return f == "wmv" || f == "wma" || f == "asf";
}

void resolveCodecChoice(ConvertOptions& o) {
    if (writesWindowsMedia(o)) {
        o.vcodec = windowsMediaCodec(o.vcodec, true);
        o.acodec = windowsMediaCodec(o.acodec, false);
        // Keys the writer does not know are an error only on this path; for other outputs they are
        // left in the options untouched.
        if (!o.metaKeysUnknownToWriter.empty())
            throw UsageError("option --meta: unknown key '" + o.metaKeysUnknownToWriter[0] +
                                 "' for a Windows Media output (keys: " + writerKeyList() + ")",
                             "convert");
        if (!o.encoderOptions.empty())
            throw UsageError("option -" + o.encoderOptions[0].key +
                                 " is for FFmpeg's encoders; a Windows Media output is made at a bit rate: give "
                                 "-b:v (--vbitrate) and -b:a (--abitrate)",
                             "convert");
        return;
    }
    o.vcodec = ffmpegEncoder(o.vcodec, true);
    o.acodec = ffmpegEncoder(o.acodec, false);
}

}  // namespace xwmvapp
