/*
 * Lays the three planes back to back in the caller's buffer, chroma rounded up in both directions:
 * 5x3 takes 15 + 6 + 6 = 27 bytes.
 */
#include "writer/packed_picture.h"

size_t PackedPicture::Size(int width, int height) {
    return size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
}

PackedPicture::PackedPicture(uint8_t* bytes, int width, int height)
    : widths{width, (width + 1) / 2, (width + 1) / 2}, heights{height, (height + 1) / 2, (height + 1) / 2} {
    planes[0] = bytes;
    planes[1] = planes[0] + size_t(widths[0]) * size_t(heights[0]);
    planes[2] = planes[1] + size_t(widths[1]) * size_t(heights[1]);
}
