// Format contexts and their streams.
#include <cstring>

extern "C" {
#include <libavutil/rational.h>
}

#include "framework_internal.h"

namespace host {

AVFormatContext* av_alloc_format_context() {
    // Zeroed: no format, no streams, the byte stream not opened, metadata not
    // copied into outputs unless the caller asks for it.
    auto* s = static_cast<AVFormatContext*>(av_mallocz(sizeof(AVFormatContext)));
    if (!s) return nullptr;
    s->write_metadata = 0;
    return s;
}

void av_free_format_context(AVFormatContext* s) {
    if (!s) return;
    for (unsigned int i = 0; i < s->nb_streams && i < static_cast<unsigned int>(MAX_STREAMS); ++i) {
        AVStream* st = s->streams[i];
        if (!st) continue;
        if (st->codec) {
            av_freep(&st->codec->extradata);
            av_freep(&st->codec->priv_data);
            av_free(st->codec);
        }
        av_free(st->priv_data);
        av_metadata_free(&st->metadata);
        av_free(st);
        s->streams[i] = nullptr;
    }
    s->nb_streams = 0;
    av_metadata_free(&s->metadata);
    av_freep(&s->priv_data);
    av_free(s);
}

AVStream* av_new_stream(AVFormatContext* s, int id) {
    if (!s || s->nb_streams >= static_cast<unsigned int>(MAX_STREAMS)) return nullptr;
    auto* st = static_cast<AVStream*>(av_mallocz(sizeof(AVStream)));
    if (!st) return nullptr;
    st->codec = avcodec_alloc_context();
    if (!st->codec) {
        av_free(st);
        return nullptr;
    }
    st->index = static_cast<int>(s->nb_streams);
    st->id = id;
    st->start_time = AV_NOPTS_VALUE;
    st->duration = AV_NOPTS_VALUE;
    st->cur_dts = 0;
    // The MPEG default until the format says otherwise.
    av_set_pts_info(st, 33, 1, 90000);
    s->streams[s->nb_streams++] = st;
    return st;
}

void av_set_pts_info(AVStream* s, int pts_wrap_bits, int pts_num, int pts_den) {
    if (!s) return;
    s->pts_wrap_bits = pts_wrap_bits;
    int num = 0;
    int den = 0;
    ::av_reduce(&num, &den, pts_num, pts_den, INT32_MAX);
    // A time base of zero or with a negative part would break every rescale
    // later: such a request leaves the old one.
    if (num > 0 && den > 0) s->time_base = AVRational{num, den};
}

}  // namespace host
