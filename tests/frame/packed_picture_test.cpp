// The size and planes of the packed 4:2:0 pictures that the reader declares
// and the pass-through video codecs copy.
#include <gtest/gtest.h>

#include <climits>

#include "packed_picture.h"

namespace {

struct PictureCase {
    int64_t width, height;
    int chromaWidth, chromaHeight, size;
};

TEST(PackedPicture, ChromaRoundsUpAndUnusableSizesGiveNone) {
    const PictureCase cases[] = {
        {320, 240, 160, 120, 320 * 240 * 3 / 2},
        {161, 121, 81, 61, 161 * 121 + 2 * 81 * 61},
        {1, 1, 1, 1, 3},
        {0, 240, 0, 0, 0},
        {320, -2, 0, 0, 0},
        // 46341 x 46341 is past INT_MAX bytes already in its Y plane.
        {46341, 46341, 0, 0, 0},
        // The largest square that fits: its chroma pushes 37837 past the limit.
        {37837, 37837, 0, 0, 0},
        {37836, 37836, 18918, 18918, 37836 * 37836 + 2 * 18918 * 18918},
        {int64_t(INT_MAX) + 1, 1, 0, 0, 0},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PackedPicture p = PackedPictureOf(c.width, c.height);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.chromaWidth, c.chromaWidth);
        EXPECT_EQ(p.chromaHeight, c.chromaHeight);
        if (c.size != 0) {
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
        }
    }
}

}  // namespace
