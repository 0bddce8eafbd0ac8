// Picture conversion with libswscale, one cached scaler per thread.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "host_framework.h"

struct SwsContext;

namespace host {

// Today's pixel format for a host PixelFormat value, AV_PIX_FMT_NONE for values
// that have none.
::AVPixelFormat to_av_pixel_format(int pix_fmt);

// Converts pictures between pixel formats at one size. The scaler is kept
// between calls and built again only when the formats or the size change, since
// conversion runs once per frame with the same parameters.
class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Answers 0 or <0.
    int Convert(AVPicture* dst, ::AVPixelFormat dst_format, const AVPicture* src, ::AVPixelFormat src_format,
                int width, int height);

    // The converter of the calling thread.
    static PictureConverter& ForThisThread();

private:
    SwsContext* context_ = nullptr;
};

}  // namespace host
