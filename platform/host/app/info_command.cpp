#include "info_command.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "app_error.h"
#include "codec_names.h"
#include "cut_short.h"
#include "ffmpeg_error.h"
#include "host_input.h"
#include "module_output.h"
#include "progress.h"
#include "stdin_spool.h"

namespace xwmvapp {
namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// What the file itself says of a stream, by its ASF stream number.
struct FileStream {
    int codecId = AV_CODEC_ID_NONE;
    std::string language;
};

// The file's streams as FFmpeg's demuxer finds them, by ASF stream number (the
// module's host streams carry it as their id). Attached pictures are no ASF
// streams, and of a number described twice the last description holds.
std::map<int, FileStream> fileStreams(const std::string& path) {
    std::map<int, FileStream> streams;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("asf"), nullptr) < 0) return streams;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        FileStream& f = streams[st->id];
        f.codecId = st->codecpar->codec_id;
        const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
        f.language = language && language->value ? language->value : "";
    }
    avformat_close_input(&fmt);
    return streams;
}

std::string fourcc(unsigned tag) {
    char t[5] = {char(tag & 0xff), char(tag >> 8 & 0xff), char(tag >> 16 & 0xff), char(tag >> 24 & 0xff), 0};
    for (int k = 0; k < 4; ++k)
        if (t[k] < 32 || t[k] >= 127) return {};
    return t;
}

}  // namespace

InfoReport InfoCommand::collect() const {
    if (path_ == "-") {
        // Standard input, kept in a file: the readers seek.
        StdinSpool spool;
        InfoCommand spooled(spool.path(), runtimeLoaded_);
        spooled.shownPath_ = "-";
        InfoReport r = spooled.collect();
        r.file = "-";
        return r;
    }
    return HostInput::holdsAsf(path_) ? collectHost() : collectFfmpeg();
}

InfoReport InfoCommand::collectHost() const {
    HostInput input(path_, runtimeLoaded_);
    warnIfCutShort(path_, shownPath_.empty() ? path_ : shownPath_);
    host::AVFormatContext* ic = input.context();
    InfoReport r;
    r.file = path_;
    r.format = std::string(ic->iformat->name ? ic->iformat->name : "?") + " (" +
               (ic->iformat->long_name ? ic->iformat->long_name : "") + ")";
    r.readBy = "module";
    r.durationUs = input.durationUs();
    r.size = ic->file_size > 0 ? ic->file_size : 0;
    const std::map<int, FileStream> described = fileStreams(path_);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        host::AVCodecContext* cc = ic->streams[i]->codec;
        host::AVCodec* dec = host::avcodec_find_decoder(cc->codec_id);
        StreamReport s;
        s.delivered = dec && dec->name ? dec->name : "?";
        const auto file = described.find(ic->streams[i]->id);
        const int id = file != described.end() ? file->second.codecId : AV_CODEC_ID_NONE;
        if (file != described.end()) s.language = file->second.language;
        s.codec = codecDisplayName(id);
        s.codecId = id != AV_CODEC_ID_NONE ? avcodec_get_name(static_cast<AVCodecID>(id)) : "unknown";
        if (cc->codec_type == host::CODEC_TYPE_VIDEO) {
            s.type = "video";
            s.width = cc->width;
            s.height = cc->height;
            // The codec time base is one frame's duration.
            if (cc->time_base.num > 0 && cc->time_base.den > 0)
                s.rate = snapFrameRate(FrameRate{cc->time_base.den, cc->time_base.num});
            const std::string tag = fourcc(cc->codec_tag);
            if (!tag.empty()) s.delivered += ", " + tag + " pictures";
        } else if (cc->codec_type == host::CODEC_TYPE_AUDIO) {
            s.type = "audio";
            s.sampleRate = cc->sample_rate;
            s.channels = cc->channels;
        } else {
            s.type = "other";
        }
        s.bitRate = cc->bit_rate > 0 ? cc->bit_rate : 0;
        r.streams.push_back(s);
    }
    r.metadata = input.metadata();
    return r;
}

InfoReport InfoCommand::collectFfmpeg() const {
    checkReadableFile(path_);
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, path_.c_str(), nullptr, nullptr);
    if (rc < 0) throw AppError(unreadableMessage(path_, ffmpegError(rc)));
    rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) {
        avformat_close_input(&fmt);
        throw AppError(unreadableMessage(path_, ffmpegError(rc)));
    }
    InfoReport r;
    r.file = path_;
    r.format = std::string(fmt->iformat->name) + " (" + (fmt->iformat->long_name ? fmt->iformat->long_name : "") + ")";
    r.readBy = "FFmpeg";
    r.durationUs = fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 ? fmt->duration : 0;
    struct stat file {};
    r.size = stat(path_.c_str(), &file) == 0 ? file.st_size : 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* p = st->codecpar;
        StreamReport s;
        const char* type = av_get_media_type_string(p->codec_type);
        s.type = p->codec_type == AVMEDIA_TYPE_VIDEO || p->codec_type == AVMEDIA_TYPE_AUDIO ? type : "other";
        s.codec = codecDisplayName(p->codec_id);
        s.codecId = avcodec_get_name(p->codec_id);
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.width = p->width;
            s.height = p->height;
            const AVRational fr = av_guess_frame_rate(fmt, st, nullptr);
            if (fr.num > 0 && fr.den > 0) s.rate = FrameRate{fr.num, fr.den};
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.sampleRate = p->sample_rate;
            s.channels = p->ch_layout.nb_channels;
        }
        s.bitRate = p->bit_rate > 0 ? p->bit_rate : 0;
        const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
        if (language && language->value) s.language = language->value;
        r.streams.push_back(s);
    }
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(fmt->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) r.metadata.emplace_back(tag->key, tag->value);
    avformat_close_input(&fmt);
    return r;
}

int InfoCommand::run() const {
    const InfoReport r = collect();
    FILE* out = ModuleOutput::userOut();
    std::fprintf(out, "File:      %s\n", r.file.c_str());
    std::fprintf(out, "Format:    %s, read through %s\n", r.format.c_str(),
                 r.readBy == "module" ? "the module" : r.readBy.c_str());
    if (r.durationUs > 0)
        std::fprintf(out, "Duration:  %s (%.3f s)\n", Progress::formatTime(r.durationUs).c_str(), r.durationUs / 1e6);
    else
        std::fprintf(out, "Duration:  unknown\n");
    if (r.size > 0) std::fprintf(out, "Size:      %lld bytes\n", static_cast<long long>(r.size));
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamReport& s = r.streams[i];
        std::fprintf(out, "Stream #%zu: %s, %s", i, s.type.c_str(), s.codec.c_str());
        if (s.type == "video") {
            char rate[32];
            std::fprintf(out, ", %dx%d, %s fps", s.width, s.height, frameRateText(s.rate, rate, sizeof rate));
        } else if (s.type == "audio") {
            std::fprintf(out, ", %d Hz, %d channel%s", s.sampleRate, s.channels, s.channels == 1 ? "" : "s");
        }
        if (s.bitRate > 0) std::fprintf(out, ", %lld kbit/s", static_cast<long long>(s.bitRate / 1000));
        if (!s.language.empty()) std::fprintf(out, ", language %s", s.language.c_str());
        if (!s.delivered.empty()) std::fprintf(out, " (the module delivers it as %s)", s.delivered.c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "Metadata:%s\n", r.metadata.empty() ? " none" : "");
    for (const auto& kv : r.metadata) std::fprintf(out, "  %s: %s\n", kv.first.c_str(), kv.second.c_str());
    std::fflush(out);
    return 0;
}

int InfoCommand::runJson() const {
    const InfoReport r = collect();
    std::string j = "{\"file\": " + jsonString(r.file) + ", \"format\": " + jsonString(r.format) +
                    ", \"read_by\": " + jsonString(r.readBy) + ", \"duration\": ";
    char num[64];
    if (r.durationUs > 0) {
        std::snprintf(num, sizeof num, "%.6f", r.durationUs / 1e6);
        j += num;
    } else {
        j += "null";
    }
    j += ", \"size\": " + std::to_string(r.size) + ", \"streams\": [";
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamReport& s = r.streams[i];
        if (i) j += ", ";
        j += "{\"index\": " + std::to_string(i) + ", \"type\": " + jsonString(s.type) +
             ", \"codec\": " + jsonString(s.codec) + ", \"codec_id\": " + jsonString(s.codecId);
        if (!s.delivered.empty()) j += ", \"delivered_as\": " + jsonString(s.delivered);
        if (s.type == "video") {
            j += ", \"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height) +
                 ", \"frame_rate\": ";
            if (s.rate.num > 0 && s.rate.den > 0) {
                std::snprintf(num, sizeof num, "%.6g", double(s.rate.num) / s.rate.den);
                j += std::string(num) + ", \"frame_rate_fraction\": \"" + std::to_string(s.rate.num) + "/" +
                     std::to_string(s.rate.den) + "\"";
            } else {
                j += "null";
            }
        } else if (s.type == "audio") {
            j += ", \"sample_rate\": " + std::to_string(s.sampleRate) + ", \"channels\": " + std::to_string(s.channels);
        }
        j += ", \"bit_rate\": " + std::to_string(s.bitRate);
        if (!s.language.empty()) j += ", \"language\": " + jsonString(s.language);
        j += "}";
    }
    j += "], \"metadata\": {";
    for (size_t i = 0; i < r.metadata.size(); ++i)
        j += (i ? ", " : "") + jsonString(r.metadata[i].first) + ": " + jsonString(r.metadata[i].second);
    j += "}}\n";
    FILE* out = ModuleOutput::userOut();
    std::fputs(j.c_str(), out);
    std::fflush(out);
    return 0;
}

}  // namespace xwmvapp
