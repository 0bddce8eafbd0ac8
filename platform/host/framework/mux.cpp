// Writing: the caller opens the byte stream (url_fopen on the context's pb)
// unless the format has AVFMT_NOFILE, and closes it after the trailer.
#include "framework_internal.h"

namespace host {

int av_write_header(AVFormatContext* s) {
    if (!s || !s->oformat) return internal::error_code(EINVAL);
    if (!s->priv_data && s->oformat->priv_data_size > 0) {
        s->priv_data = av_mallocz(static_cast<size_t>(s->oformat->priv_data_size));
        if (!s->priv_data) return internal::error_code(ENOMEM);
    }
    // Only the format's answer: bytes lost on the way show in url_ferror, which
    // the packet and trailer calls report, so that a caller can tell a full
    // disk from a format that refused the streams.
    return s->oformat->write_header ? s->oformat->write_header(s) : 0;
}

int av_write_frame(AVFormatContext* s, AVPacket* pkt) {
    if (!s || !s->oformat || !pkt) return internal::error_code(EINVAL);
    if (pkt->stream_index < 0 || static_cast<unsigned int>(pkt->stream_index) >= s->nb_streams) {
        return internal::error_code(EINVAL);
    }
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
    if (!s->oformat->write_packet) return 0;
    const int result = s->oformat->write_packet(s, pkt);
    if (result < 0) return result;
    // Bytes lost on the way to the file count as a failed write.
    return url_ferror(&s->pb);
}

int av_write_trailer(AVFormatContext* s) {
    if (!s || !s->oformat) return internal::error_code(EINVAL);
    int result = s->oformat->write_trailer ? s->oformat->write_trailer(s) : 0;
    if (result >= 0) result = url_ferror(&s->pb);
    av_freep(&s->priv_data);
    return result;
}

}  // namespace host
