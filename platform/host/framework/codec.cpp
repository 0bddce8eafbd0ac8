// Codec contexts and the old-style encode and decode calls. The framework only
// dispatches to the registered records: the codecs (plug-ins' or the host
// application's) do the work.
#include <cstring>

#include "framework_internal.h"

namespace host {

namespace {

// A codec that still has output after its input has ended; such codecs are
// called with empty input too.
constexpr int kCodecCapDelay = 0x0020;

}  // namespace

AVCodecContext* avcodec_alloc_context() {
    auto* ctx = static_cast<AVCodecContext*>(av_mallocz(sizeof(AVCodecContext)));
    if (!ctx) return nullptr;
    // The defaults of this generation.
    ctx->bit_rate = 800 * 1000;
    ctx->time_base = AVRational{0, 1};
    ctx->pix_fmt = PIX_FMT_NONE;
    ctx->sample_fmt = SAMPLE_FMT_S16;
    ctx->codec_type = CODEC_TYPE_UNKNOWN;
    ctx->codec_id = CODEC_ID_NONE;
    ctx->gop_size = 12;
    return ctx;
}

int avcodec_open(AVCodecContext* avctx, AVCodec* codec) {
    if (!avctx || !codec) return internal::error_code(EINVAL);
    if (avctx->codec) return internal::error_code(EBUSY);
    if (codec->priv_data_size > 0) {
        avctx->priv_data = av_mallocz(static_cast<size_t>(codec->priv_data_size));
        if (!avctx->priv_data) return internal::error_code(ENOMEM);
    } else {
        avctx->priv_data = nullptr;
    }
    avctx->codec = codec;
    if (avctx->codec_id == CODEC_ID_NONE) avctx->codec_id = codec->id;
    if (avctx->codec_type == CODEC_TYPE_UNKNOWN) avctx->codec_type = codec->type;
    if (codec->init) {
        const int result = codec->init(avctx);
        if (result < 0) {
            av_freep(&avctx->priv_data);
            avctx->codec = nullptr;
            return result;
        }
    }
    return 0;
}

int avcodec_close(AVCodecContext* avctx) {
    if (!avctx || !avctx->codec) return 0;
    if (avctx->codec->close) avctx->codec->close(avctx);
    av_freep(&avctx->priv_data);
    avctx->codec = nullptr;
    return 0;
}

int avcodec_encode_audio(AVCodecContext* avctx, uint8_t* buf, int buf_size, const int16_t* samples) {
    if (!avctx || !avctx->codec || !avctx->codec->encode || !buf) return internal::error_code(EINVAL);
    if (!samples && !(avctx->codec->capabilities & kCodecCapDelay)) return 0;
    // buf_size goes through unchanged: codecs of frame size 1 read the sample
    // count from it.
    return avctx->codec->encode(avctx, buf, buf_size, const_cast<int16_t*>(samples));
}

int avcodec_encode_video(AVCodecContext* avctx, uint8_t* buf, int buf_size, const AVFrame* pict) {
    if (!avctx || !avctx->codec || !avctx->codec->encode || !buf) return internal::error_code(EINVAL);
    if (!pict && !(avctx->codec->capabilities & kCodecCapDelay)) return 0;
    return avctx->codec->encode(avctx, buf, buf_size, const_cast<AVFrame*>(pict));
}

int avcodec_decode_audio2(AVCodecContext* avctx, int16_t* samples, int* frame_size_ptr, const uint8_t* buf,
                          int buf_size) {
    if (!avctx || !avctx->codec || !avctx->codec->decode || !samples || !frame_size_ptr) {
        return internal::error_code(EINVAL);
    }
    if (buf_size <= 0 && !(avctx->codec->capabilities & kCodecCapDelay)) {
        *frame_size_ptr = 0;
        return 0;
    }
    // *frame_size_ptr holds the caller's capacity in bytes on entry.
    return avctx->codec->decode(avctx, samples, frame_size_ptr, buf, buf_size);
}

int avcodec_decode_video(AVCodecContext* avctx, AVFrame* picture, int* got_picture_ptr, const uint8_t* buf,
                         int buf_size) {
    if (!avctx || !avctx->codec || !avctx->codec->decode || !picture || !got_picture_ptr) {
        return internal::error_code(EINVAL);
    }
    *got_picture_ptr = 0;
    if (buf_size <= 0 && !(avctx->codec->capabilities & kCodecCapDelay)) return 0;
    return avctx->codec->decode(avctx, picture, got_picture_ptr, buf, buf_size);
}

AVFrame* avcodec_alloc_frame() {
    auto* frame = static_cast<AVFrame*>(av_mallocz(sizeof(AVFrame)));
    if (!frame) return nullptr;
    // This generation's frame defaults: no timestamp yet, a key frame.
    frame->pts = AV_NOPTS_VALUE;
    frame->key_frame = 1;
    return frame;
}

}  // namespace host
