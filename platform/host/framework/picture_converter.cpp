#include "picture_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "framework_internal.h"

namespace host {

::AVPixelFormat to_av_pixel_format(int pix_fmt) {
    switch (pix_fmt) {
        case PIX_FMT_YUV420P: return AV_PIX_FMT_YUV420P;
        case PIX_FMT_YUYV422: return AV_PIX_FMT_YUYV422;
        case PIX_FMT_RGB24: return AV_PIX_FMT_RGB24;
        case PIX_FMT_BGR24: return AV_PIX_FMT_BGR24;
        case PIX_FMT_YUV422P: return AV_PIX_FMT_YUV422P;
        case PIX_FMT_YUV444P: return AV_PIX_FMT_YUV444P;
        // Packed 32-bit in native byte order, as this generation defined it.
        case PIX_FMT_RGB32: return AV_PIX_FMT_RGB32;
        case PIX_FMT_YUV410P: return AV_PIX_FMT_YUV410P;
        case PIX_FMT_YUV411P: return AV_PIX_FMT_YUV411P;
        case PIX_FMT_GRAY8: return AV_PIX_FMT_GRAY8;
        default: return AV_PIX_FMT_NONE;
    }
}

PictureConverter::~PictureConverter() { sws_freeContext(context_); }

PictureConverter& PictureConverter::ForThisThread() {
    thread_local PictureConverter converter;
    return converter;
}

int PictureConverter::Convert(AVPicture* dst, ::AVPixelFormat dst_format, const AVPicture* src,
                              ::AVPixelFormat src_format, int width, int height) {
    if (!dst || !src || dst_format == AV_PIX_FMT_NONE || src_format == AV_PIX_FMT_NONE || width <= 0 ||
        height <= 0) {
        return internal::error_code(EINVAL);
    }
    if (dst_format == src_format) {
        // Same layout: a plane copy by line sizes is exact and cheaper than a scaler.
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(src->data), src->linesize, src_format,
                      width, height);
        return 0;
    }
    context_ = sws_getCachedContext(context_, width, height, src_format, width, height, dst_format, SWS_BICUBIC,
                                    nullptr, nullptr, nullptr);
    if (!context_) return internal::error_code(EINVAL);
    const int lines = sws_scale(context_, src->data, src->linesize, 0, height, dst->data, dst->linesize);
    return lines > 0 ? 0 : internal::error_code(EINVAL);
}

}  // namespace host
