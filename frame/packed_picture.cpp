/*
 * Works in 64 bits and fills the result only once the limits hold, so a refused picture stays all
 * zero.
 */
#include "packed_picture.h"

#include <climits>

PackedPicture PackedPictureOf(int64_t width, int64_t height) {
    PackedPicture picture;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return picture;
    const int64_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    // 5 x 3 has 3 x 2 chroma planes: 15 + 2 * 6 = 27 bytes.
    const int64_t size = width * height + 2 * chromaWidth * chromaHeight;
    if (size > INT_MAX) return picture;
    picture.width = int(width);
    picture.height = int(height);
    picture.chromaWidth = int(chromaWidth);
    picture.chromaHeight = int(chromaHeight);
    picture.size = int(size);
    return picture;
}
