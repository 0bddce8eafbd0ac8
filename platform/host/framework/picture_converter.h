// Picture conversion with libswscale, one cached scaler per thread.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "framework_internal.h"

struct SwsContext;

namespace host {

// Today's pixel format for a host PixelFormat value, AV_PIX_FMT_NONE for values
// that have none.
HOST_INTERNAL ::AVPixelFormat to_av_pixel_format(int pix_fmt);

// Converts pictures between pixel formats at one size. The scaler is kept
// between calls and built again only when the formats or the size change, since
// conversion runs once per frame with the same parameters.
class HOST_INTERNAL PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Answers 0 or <0.
    int Convert(AVPicture* dst, ::AVPixelFormat dst_format, const AVPicture* src, ::AVPixelFormat src_format, int width,
                int height);

    // The converter of the calling thread.
    static PictureConverter& ForThisThread();

private:
    // libswscale writes whole SIMD blocks, past the end of a line that is not a
    // multiple of the block; in a tightly packed picture that overwrites the
    // start of the next plane. Such destinations get the conversion in scratch
    // planes with room to spare, then a copy of the visible part.
    static bool HasRoomPastLines(const AVPicture* picture, ::AVPixelFormat format, int width);
    int EnsureScratch(::AVPixelFormat format, int width, int height);

    SwsContext* context_ = nullptr;
    AVPicture scratch_{};
    ::AVPixelFormat scratch_format_ = AV_PIX_FMT_NONE;
    int scratch_width_ = 0;
    int scratch_height_ = 0;
};

}  // namespace host
