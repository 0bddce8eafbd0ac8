// Pictures: planes laid out by libavutil with no padding between lines, so that
// line sizes equal plane widths and a planar 4:2:0 picture of even size is three
// contiguous runs.
extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>

#include "framework_internal.h"
#include "picture_converter.h"

namespace host {

int avpicture_get_size(int pix_fmt, int width, int height) {
    const ::AVPixelFormat format = to_av_pixel_format(pix_fmt);
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) return internal::error_code(EINVAL);
    // Align 1 packs the lines; chroma sizes round up, so 4:2:0 at 5x3 takes 15 + 6 + 6 = 27 bytes.
    return av_image_get_buffer_size(format, width, height, 1);
}

int avpicture_fill(AVPicture* picture, uint8_t* ptr, int pix_fmt, int width, int height) {
    if (!picture) return internal::error_code(EINVAL);
    const ::AVPixelFormat format = to_av_pixel_format(pix_fmt);
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) {
        // Cleared so that no stale plane pointers survive a refused format or size.
        std::memset(picture, 0, sizeof *picture);
        return internal::error_code(EINVAL);
    }
    // Only points the planes into ptr, which stays the caller's; the result is the byte count.
    const int size = av_image_fill_arrays(picture->data, picture->linesize, ptr, format, width, height, 1);
    if (size < 0) std::memset(picture, 0, sizeof *picture);
    return size;
}

int avpicture_alloc(AVPicture* picture, int pix_fmt, int width, int height) {
    if (!picture) return internal::error_code(EINVAL);
    // Cleared before the first failure return, so avpicture_free after a failed call frees a null
    // pointer.
    std::memset(picture, 0, sizeof *picture);
    const int size = avpicture_get_size(pix_fmt, width, height);
    if (size < 0) return size;
    auto* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
    if (!buffer) return internal::error_code(ENOMEM);
    const int filled = avpicture_fill(picture, buffer, pix_fmt, width, height);
    if (filled < 0) {
        // avpicture_fill has already cleared the picture when it fails, leaving just the buffer to
        // release.
        av_free(buffer);
        return filled;
    }
    return 0;
}

void avpicture_free(AVPicture* picture) {
    if (!picture) return;
    // The first plane starts the single buffer that holds all planes, so this one call releases
    // them. A picture filled over memory that av_malloc did not supply must not come here.
    av_free(picture->data[0]);
    std::memset(picture, 0, sizeof *picture);
}

int img_convert(AVPicture* dst, int dst_pix_fmt, const AVPicture* src, int src_pix_fmt, int width, int height) {
    // Formats without a counterpart arrive as AV_PIX_FMT_NONE, which Convert refuses.
    return PictureConverter::ForThisThread().Convert(dst, to_av_pixel_format(dst_pix_fmt), src,
                                                     to_av_pixel_format(src_pix_fmt), width, height);
}

}  // namespace host
