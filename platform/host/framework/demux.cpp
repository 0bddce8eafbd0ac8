// Reading: opening an input through its protocol, probing, and dispatching to
// the input format's callbacks.
#include <cstring>

#include "framework_internal.h"

namespace host {

namespace {

constexpr int kProbeSize = 2048;

// A context whose byte stream was never opened is still all zero here, so it is passed over.
void close_stream_if_open(AVFormatContext* s) {
    if (s->pb.buffer || s->pb.opaque) url_fclose(&s->pb);
}

// The stream shown when a seek comes in AV_TIME_BASE units: the first video
// stream, else the first stream.
int default_stream_index(const AVFormatContext* s) {
    if (s->nb_streams == 0) return -1;
    for (unsigned int i = 0; i < s->nb_streams; ++i) {
        if (s->streams[i]->codec && s->streams[i]->codec->codec_type == CODEC_TYPE_VIDEO) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace

int av_open_input_file(AVFormatContext** ic_ptr, const char* filename, AVInputFormat* fmt, int buf_size,
                       AVFormatParameters* ap) {
    (void)buf_size;  // the host's own buffer size serves every input
    if (!ic_ptr) return internal::error_code(EINVAL);
    *ic_ptr = nullptr;
    if (!filename) return internal::error_code(EINVAL);
    AVFormatContext* ic = av_alloc_format_context();
    if (!ic) return internal::error_code(ENOMEM);
    // The context comes zeroed, so copying one byte less than the array holds leaves a terminating
    // zero even when a long name is cut.
    std::strncpy(ic->filename, filename, sizeof ic->filename - 1);

    int result = 0;
    // Without a given format the file is opened in any case, since probing needs its first bytes.
    if (!fmt || !(fmt->flags & AVFMT_NOFILE)) {
        result = url_fopen(&ic->pb, filename, URL_RDONLY);
        if (result < 0) {
            av_free_format_context(ic);
            return result;
        }
    }
    if (!fmt) {
        // Zeroed throughout, so the padding after the bytes read is zero too, also when the file
        // is shorter than the probe size.
        unsigned char probe_buffer[kProbeSize + AVPROBE_PADDING_SIZE] = {};
        AVProbeData pd{filename, probe_buffer, get_buffer(&ic->pb, probe_buffer, kProbeSize)};
        int score = 0;
        fmt = av_probe_input_format2(&pd, 1, &score);
        // The probe bytes are still in the buffer: this seek reads nothing.
        if (url_fseek(&ic->pb, 0, SEEK_SET) < 0) result = internal::error_code(EIO);
        if (!fmt || score <= 0) result = internal::error_code(EINVAL);
        if (result < 0) {
            close_stream_if_open(ic);
            av_free_format_context(ic);
            return result;
        }
    }
    ic->iformat = fmt;
    if (fmt->priv_data_size > 0) {
        ic->priv_data = av_mallocz(static_cast<size_t>(fmt->priv_data_size));
        if (!ic->priv_data) {
            // Freeing the context releases its streams, metadata and private data but not the byte
            // stream, which has to be closed first.
            close_stream_if_open(ic);
            av_free_format_context(ic);
            return internal::error_code(ENOMEM);
        }
    }
    AVFormatParameters default_parameters{};
    // The format's callback can thus count on a non-null parameter block.
    if (!ap) ap = &default_parameters;
    result = fmt->read_header ? fmt->read_header(ic, ap) : 0;
    if (result < 0) {
        // A format whose header failed gets no other call: streams and
        // metadata it made are discarded here.
        close_stream_if_open(ic);
        av_free_format_context(ic);
        return result;
    }
    if (!(fmt->flags & AVFMT_NOFILE)) {
        // A stream that cannot tell its size answers with a negative error; that is stored as 0
        // and does not fail the open.
        const int64_t size = url_fsize(&ic->pb);
        ic->file_size = size > 0 ? size : 0;
    }
    *ic_ptr = ic;
    return 0;
}

void av_close_input_file(AVFormatContext* s) {
    if (!s) return;
    // The format's own close runs first, while its private data, the streams and the byte stream
    // still exist.
    if (s->iformat && s->iformat->read_close) s->iformat->read_close(s);
    if (!s->iformat || !(s->iformat->flags & AVFMT_NOFILE)) close_stream_if_open(s);
    av_free_format_context(s);
}

int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
    if (!s || !pkt || !s->iformat || !s->iformat->read_packet) return internal::error_code(EINVAL);
    av_init_packet(pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    // Taken before the format reads, so it marks where this packet's data begins; it is used below
    // only when the format set no position itself.
    const int64_t pos = url_ftell(&s->pb);
    const int result = s->iformat->read_packet(s, pkt);
    if (result < 0) {
        // The format may have attached data before it failed, so the packet is released here and
        // the caller has nothing to free after an error.
        av_free_packet(pkt);
        return result;
    }
    // This check must come before the stream array is indexed below.
    if (pkt->stream_index < 0 || static_cast<unsigned int>(pkt->stream_index) >= s->nb_streams) {
        av_free_packet(pkt);
        return internal::error_code(EINVAL);
    }
    if (pkt->pos < 0 && pos >= 0) pkt->pos = pos;
    // A packet with only a presentation time takes it as its decoding time; with neither, the
    // stream's cur_dts stays at the last known value.
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
    if (pkt->dts != AV_NOPTS_VALUE) s->streams[pkt->stream_index]->cur_dts = pkt->dts;
    return 0;
}

int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
    if (!s || !s->iformat) return internal::error_code(EINVAL);
    if (!s->iformat->read_seek) return internal::error_code(ENOSYS);
    if (stream_index < 0) {
        stream_index = default_stream_index(s);
        if (stream_index < 0) return internal::error_code(EINVAL);
        const AVRational tb = s->streams[stream_index]->time_base;
        // Only a seek without a stream is converted: 2000000 in AV_TIME_BASE units becomes 180000
        // for a time base of 1/90000. A caller that names a stream gives the timestamp in that
        // stream's own units.
        if (tb.num > 0 && tb.den > 0) timestamp = av_rescale_q(timestamp, AVRational{1, AV_TIME_BASE}, tb);
    } else if (static_cast<unsigned int>(stream_index) >= s->nb_streams) {
        return internal::error_code(EINVAL);
    }
    const int result = s->iformat->read_seek(s, stream_index, timestamp, flags);
    // A positive answer from the format is flattened to 0, so callers see just success or a
    // negative error.
    return result < 0 ? result : 0;
}

}  // namespace host
