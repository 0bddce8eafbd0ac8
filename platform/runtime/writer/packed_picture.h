// A packed 4:2:0 picture: Y, then U, then V, each plane's rows as wide as
// the plane. The segment codecs keep the pictures they make in this layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct PackedPicture {
    // Bytes of a packed picture of width x height luma samples.
    static size_t Size(int width, int height);

    // The planes of the packed picture at `bytes` (Size() of them).
    PackedPicture(uint8_t* bytes, int width, int height);

    uint8_t* planes[3];
    int widths[3];  // also each plane's stride
    int heights[3];
};
