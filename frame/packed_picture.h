// The packed planar 4:2:0 picture that crosses between the host and the
// runtime: the Y plane, then two chroma planes of half the width and height
// rounded up, without row padding.
#pragma once

#include <cstdint>

struct PackedPicture {
    int width = 0, height = 0;
    int chromaWidth = 0, chromaHeight = 0;
    // Total bytes; 0 when a dimension is not positive or the picture would not
    // fit in one host packet (whose size is an int).
    int size = 0;
};

PackedPicture PackedPictureOf(int64_t width, int64_t height);
