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

namespace {

// Line lengths that are a multiple of this never get bytes written past them.
constexpr int kScalerBlock = 64;

}  // namespace

PictureConverter::~PictureConverter() {
    sws_freeContext(context_);
    av_freep(&scratch_.data[0]);
}

bool PictureConverter::HasRoomPastLines(const AVPicture* picture, ::AVPixelFormat format, int width) {
    int widths[4] = {};
    if (av_image_fill_linesizes(widths, format, width) < 0) return false;
    for (int p = 0; p < 4; ++p) {
        if (widths[p] == 0) continue;
        const int room = picture->linesize[p];
        if (room % kScalerBlock != 0 && room - widths[p] < kScalerBlock) return false;
    }
    return true;
}

int PictureConverter::EnsureScratch(::AVPixelFormat format, int width, int height) {
    if (scratch_.data[0] && scratch_format_ == format && scratch_width_ == width && scratch_height_ == height) {
        return 0;
    }
    av_freep(&scratch_.data[0]);
    scratch_format_ = AV_PIX_FMT_NONE;
    // Lines padded to whole blocks, and a block of spare room after the last one.
    const int padded_width = (width + kScalerBlock - 1) / kScalerBlock * kScalerBlock;
    if (av_image_alloc(scratch_.data, scratch_.linesize, padded_width, height + 1, format, kScalerBlock) < 0) {
        scratch_ = AVPicture{};
        return internal::error_code(ENOMEM);
    }
    scratch_format_ = format;
    scratch_width_ = width;
    scratch_height_ = height;
    return 0;
}

PictureConverter& PictureConverter::ForThisThread() {
    thread_local PictureConverter converter;
    return converter;
}

int PictureConverter::Convert(AVPicture* dst, ::AVPixelFormat dst_format, const AVPicture* src,
                              ::AVPixelFormat src_format, int width, int height) {
    if (!dst || !src || dst_format == AV_PIX_FMT_NONE || src_format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) {
        return internal::error_code(EINVAL);
    }
    if (dst_format == src_format) {
        // Same layout: a plane copy by line sizes is exact and cheaper than a scaler.
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(src->data), src->linesize, src_format,
                      width, height);
        return 0;
    }
    // At an odd width the scaler's half-width chroma input pairs the last
    // column with one that does not exist and draws the edge towards grey;
    // full-width chroma input keeps it right, at some cost, so only then.
    const int flags = SWS_BICUBIC | ((width & 1) ? SWS_FULL_CHR_H_INP : 0);
    context_ = sws_getCachedContext(context_, width, height, src_format, width, height, dst_format, flags, nullptr,
                                    nullptr, nullptr);
    if (!context_) return internal::error_code(EINVAL);
    if (HasRoomPastLines(dst, dst_format, width)) {
        const int lines = sws_scale(context_, src->data, src->linesize, 0, height, dst->data, dst->linesize);
        return lines > 0 ? 0 : internal::error_code(EINVAL);
    }
    const int ready = EnsureScratch(dst_format, width, height);
    if (ready < 0) return ready;
    const int lines = sws_scale(context_, src->data, src->linesize, 0, height, scratch_.data, scratch_.linesize);
    if (lines <= 0) return internal::error_code(EINVAL);
    av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(scratch_.data), scratch_.linesize, dst_format,
                  width, height);
    return 0;
}

}  // namespace host
