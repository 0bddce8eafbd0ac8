#include "info_command.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

#include "app_error.h"
#include "ffmpeg_error.h"
#include "host_input.h"
#include "progress.h"

namespace xwmvapp {
namespace {

void printDuration(int64_t us) {
    if (us > 0)
        std::printf("Duration:  %s (%.3f s)\n", Progress::formatTime(us).c_str(), us / 1e6);
    else
        std::printf("Duration:  unknown\n");
}

}  // namespace

int InfoCommand::run() const { return HostInput::handles(path_) ? runHost() : runFfmpeg(); }

int InfoCommand::runHost() const {
    HostInput input(path_, runtimeLoaded_);
    host::AVFormatContext* ic = input.context();
    std::printf("File:      %s\n", path_.c_str());
    std::printf("Format:    %s (%s), read through the module\n", ic->iformat->name ? ic->iformat->name : "?",
                ic->iformat->long_name ? ic->iformat->long_name : "");
    printDuration(ic->duration);
    if (ic->file_size > 0) std::printf("Size:      %lld bytes\n", static_cast<long long>(ic->file_size));
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        host::AVStream* st = ic->streams[i];
        host::AVCodecContext* cc = st->codec;
        host::AVCodec* dec = host::avcodec_find_decoder(cc->codec_id);
        const char* name = dec && dec->name ? dec->name : "?";
        std::printf("Stream #%u: ", i);
        if (cc->codec_type == host::CODEC_TYPE_VIDEO) {
            std::printf("video, codec %s (0x%08x), %dx%d", name, cc->codec_id, cc->width, cc->height);
            if (cc->time_base.num > 0 && cc->time_base.den > 0)
                std::printf(", %.3f fps (codec time base %d/%d)", double(cc->time_base.den) / cc->time_base.num,
                            cc->time_base.num, cc->time_base.den);
        } else if (cc->codec_type == host::CODEC_TYPE_AUDIO) {
            std::printf("audio, codec %s (0x%08x), %d Hz, %d channel%s, 16-bit", name, cc->codec_id, cc->sample_rate,
                        cc->channels, cc->channels == 1 ? "" : "s");
        } else {
            std::printf("other (type %d)", static_cast<int>(cc->codec_type));
        }
        if (cc->bit_rate > 0) std::printf(", %d kbit/s", cc->bit_rate / 1000);
        if (cc->codec_tag) {
            char tag[5] = {char(cc->codec_tag & 0xff), char(cc->codec_tag >> 8 & 0xff), char(cc->codec_tag >> 16 & 0xff),
                           char(cc->codec_tag >> 24 & 0xff), 0};
            bool printable = true;
            for (int k = 0; k < 4; ++k) printable &= tag[k] >= 32 && tag[k] < 127;
            if (printable) std::printf(", delivered as %s", tag);
        }
        std::printf(", time base %d/%d\n", st->time_base.num, st->time_base.den);
    }
    Metadata meta = input.metadata();
    std::printf("Metadata:%s\n", meta.empty() ? " none" : "");
    for (const auto& kv : meta) std::printf("  %s: %s\n", kv.first.c_str(), kv.second.c_str());
    std::fflush(stdout);
    return 0;
}

int InfoCommand::runFfmpeg() const {
    checkReadableFile(path_);
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, path_.c_str(), nullptr, nullptr);
    if (rc < 0) throw AppError("cannot read " + path_ + ": " + ffmpegError(rc));
    rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) {
        avformat_close_input(&fmt);
        throw AppError("cannot read " + path_ + ": " + ffmpegError(rc));
    }
    std::printf("File:      %s\n", path_.c_str());
    std::printf("Format:    %s (%s), read through FFmpeg\n", fmt->iformat->name,
                fmt->iformat->long_name ? fmt->iformat->long_name : "");
    printDuration(fmt->duration != AV_NOPTS_VALUE ? fmt->duration : 0);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const AVCodecParameters* p = st->codecpar;
        std::printf("Stream #%u: %s, codec %s", i, av_get_media_type_string(p->codec_type) ? av_get_media_type_string(p->codec_type) : "other",
                    avcodec_get_name(p->codec_id));
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
            std::printf(", %dx%d, %s", p->width, p->height, pix ? pix : "?");
            AVRational fr = av_guess_frame_rate(fmt, const_cast<AVStream*>(st), nullptr);
            if (fr.num > 0 && fr.den > 0) std::printf(", %.3f fps", av_q2d(fr));
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            std::printf(", %d Hz, %d channel%s", p->sample_rate, p->ch_layout.nb_channels,
                        p->ch_layout.nb_channels == 1 ? "" : "s");
        }
        if (p->bit_rate > 0) std::printf(", %lld kbit/s", static_cast<long long>(p->bit_rate / 1000));
        std::printf(", time base %d/%d\n", st->time_base.num, st->time_base.den);
    }
    const AVDictionaryEntry* tag = nullptr;
    bool any = false;
    while ((tag = av_dict_get(fmt->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        if (!any) std::printf("Metadata:\n");
        any = true;
        std::printf("  %s: %s\n", tag->key, tag->value);
    }
    if (!any) std::printf("Metadata: none\n");
    avformat_close_input(&fmt);
    std::fflush(stdout);
    return 0;
}

}  // namespace xwmvapp
