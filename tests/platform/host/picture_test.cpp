// Picture layout and conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_framework.h"
#include "host_test_support.h"

using namespace host;

namespace {

// Checks how the host framework lays out pictures in memory and converts them between pixel
// formats. A table of expected sizes is run against both avpicture_fill, which sets up planes in a
// caller's block, and avpicture_alloc, which provides its own. The conversion tests allocate
// pictures, pass them to img_convert and compare the resulting planes: exactly when the format
// stays the same, within a tolerance from RGB to YUV. A line size of zero marks an unused plane.
struct LayoutCase {
    PixelFormat format;
    int width;
    int height;
    int size;
    int linesize[3];
    // The last plane in use has no next one; its entry is the plane's own size and is not
    // compared.
    int plane_bytes[3];  // distance from each plane to the next one
};

// Lines are packed without alignment. YUV420P at 5 x 3 takes 15 luma bytes and two chroma planes
// of 3 * 2 = 6, 27 in all; YUV422P halves only the width, so its chroma planes take 3 * 3 = 9 each
// and the total is 33.
const LayoutCase kLayouts[] = {
    {PIX_FMT_YUV420P, 4, 2, 12, {4, 2, 2}, {8, 2, 2}},
    {PIX_FMT_YUV420P, 320, 240, 115200, {320, 160, 160}, {76800, 19200, 19200}},
    {PIX_FMT_YUV420P, 5, 3, 27, {5, 3, 3}, {15, 6, 6}},  // chroma 3 x 2, rounded up
    {PIX_FMT_YUV420P, 1, 1, 3, {1, 1, 1}, {1, 1, 1}},
    {PIX_FMT_YUV422P, 5, 3, 33, {5, 3, 3}, {15, 9, 9}},
    {PIX_FMT_YUV444P, 5, 3, 45, {5, 5, 5}, {15, 15, 15}},
    {PIX_FMT_RGB24, 5, 3, 45, {15, 0, 0}, {45, 0, 0}},
    {PIX_FMT_RGB32, 5, 3, 60, {20, 0, 0}, {60, 0, 0}},
    {PIX_FMT_GRAY8, 7, 3, 21, {7, 0, 0}, {21, 0, 0}},
    {PIX_FMT_YUYV422, 6, 2, 24, {12, 0, 0}, {24, 0, 0}},
};

TEST(PictureTest, SizesAndPlanesForEvenAndOddSizes) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(::testing::Message() << c.format << " " << c.width << "x" << c.height);
        EXPECT_EQ(c.size, avpicture_get_size(c.format, c.width, c.height));
        std::vector<uint8_t> block(static_cast<size_t>(c.size));
        AVPicture pic;
        EXPECT_EQ(c.size, avpicture_fill(&pic, block.data(), c.format, c.width, c.height));
        EXPECT_EQ(block.data(), pic.data[0]);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(c.linesize[p], pic.linesize[p]) << "plane " << p;
            // Distances make sense only between two planes in use, so packed formats such as RGB24
            // skip this check.
            if (c.linesize[p] && p + 1 < 3 && c.linesize[p + 1]) {
                EXPECT_EQ(c.plane_bytes[p], pic.data[p + 1] - pic.data[p]) << "plane " << p;
            }
        }

        AVPicture alloc;
        ASSERT_EQ(0, avpicture_alloc(&alloc, c.format, c.width, c.height));
        ASSERT_NE(nullptr, alloc.data[0]);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(c.linesize[p], alloc.linesize[p]);
        std::memset(alloc.data[0], 0x11, static_cast<size_t>(c.size));  // the block covers every plane
        avpicture_free(&alloc);
        EXPECT_EQ(nullptr, alloc.data[0]);
    }
}

TEST(PictureTest, InvalidFormatsAndSizesFail) {
    AVPicture pic;
    EXPECT_LT(avpicture_get_size(PIX_FMT_NB, 4, 4), 0);
    EXPECT_LT(avpicture_get_size(PIX_FMT_YUV420P, 0, 4), 0);
    EXPECT_LT(avpicture_alloc(&pic, PIX_FMT_NONE, 4, 4), 0);
    // Since pic was not initialised, the null shows that a failed allocation still clears the
    // first plane pointer.
    EXPECT_EQ(nullptr, pic.data[0]);
    EXPECT_LT(avpicture_alloc(&pic, PIX_FMT_YUV420P, -2, 4), 0);
}

TEST(ConvertTest, SameFormatCopiesPlanesByLineSizes) {
    for (auto [w, h] : {std::pair{4, 2}, std::pair{5, 3}, std::pair{17, 9}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        // Chroma sizes round up: 5 x 3 gives 3 x 2. Plain halving would lose the last column and
        // row of odd pictures.
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        // The source has padded lines, as decoders hand them out.
        const int pad = 13;
        // With 13 extra bytes per line, a copy that treats a plane as one continuous run puts
        // every row after the first in the wrong place.
        std::vector<uint8_t> y((w + pad) * h), u((cw + pad) * ch), v((cw + pad) * ch);
        // A different seed for each plane helps to expose planes that were swapped.
        const auto py = host_test::Pattern(y.size(), 1), pu = host_test::Pattern(u.size(), 2),
                   pv = host_test::Pattern(v.size(), 3);
        y.assign(py.begin(), py.end());
        u.assign(pu.begin(), pu.end());
        v.assign(pv.begin(), pv.end());
        AVPicture src{{y.data(), u.data(), v.data(), nullptr}, {w + pad, cw + pad, cw + pad, 0}};
        AVPicture dst;
        ASSERT_EQ(0, avpicture_alloc(&dst, PIX_FMT_YUV420P, w, h));
        ASSERT_EQ(0, img_convert(&dst, PIX_FMT_YUV420P, &src, PIX_FMT_YUV420P, w, h));
        // The destination has no padding, so the two sides step differently: for 5 x 3, row 2
        // starts at byte 10 there and at 2 * 18 = 36 in the source. Only the w visible bytes are
        // compared.
        for (int row = 0; row < h; ++row) {
            EXPECT_EQ(0, std::memcmp(dst.data[0] + row * w, y.data() + row * (w + pad), w)) << "Y row " << row;
        }
        for (int row = 0; row < ch; ++row) {
            EXPECT_EQ(0, std::memcmp(dst.data[1] + row * cw, u.data() + row * (cw + pad), cw)) << "U row " << row;
            EXPECT_EQ(0, std::memcmp(dst.data[2] + row * cw, v.data() + row * (cw + pad), cw)) << "V row " << row;
        }
        avpicture_free(&dst);
    }
}

struct ColourCase {
    uint8_t r, g, b;
    int y, u, v;  // BT.601, limited range
};

// Limited range puts black at Y 16 and white at 235, with 128 as neutral chroma. Grey 128 gives 16
// + 219 * 128 / 255 = 125.9, hence 126.
const ColourCase kColours[] = {
    {255, 0, 0, 81, 90, 240},       {0, 255, 0, 145, 54, 34}, {0, 0, 255, 41, 240, 110},
    {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},  {128, 128, 128, 126, 128, 128},
};

TEST(ConvertTest, Rgb24ToYuv420pGivesKnownColours) {
    for (auto [w, h] : {std::pair{4, 4}, std::pair{5, 3}, std::pair{320, 240}}) {
        for (const ColourCase& c : kColours) {
            SCOPED_TRACE(::testing::Message()
                         << w << "x" << h << " rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b));
            AVPicture rgb;
            ASSERT_EQ(0, avpicture_alloc(&rgb, PIX_FMT_RGB24, w, h));
            // One colour fills the whole picture, so averaging chroma over neighbouring pixels
            // cannot change the expected values. The plain index relies on RGB24 lines being
            // exactly 3 * w bytes.
            for (int i = 0; i < w * h; ++i) {
                rgb.data[0][3 * i] = c.r;
                rgb.data[0][3 * i + 1] = c.g;
                rgb.data[0][3 * i + 2] = c.b;
            }
            AVPicture yuv;
            ASSERT_EQ(0, avpicture_alloc(&yuv, PIX_FMT_YUV420P, w, h));
            ASSERT_EQ(0, img_convert(&yuv, PIX_FMT_YUV420P, &rgb, PIX_FMT_RGB24, w, h));
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            // The tolerance of 2 leaves room for rounding. ASSERT stops at the first wrong sample
            // instead of reporting up to 76800 of them.
            for (int i = 0; i < w * h; ++i) ASSERT_NEAR(c.y, yuv.data[0][i], 2) << "Y " << i;
            for (int i = 0; i < cw * ch; ++i) {
                ASSERT_NEAR(c.u, yuv.data[1][i], 2) << "U " << i;
                ASSERT_NEAR(c.v, yuv.data[2][i], 2) << "V " << i;
            }
            avpicture_free(&rgb);
            avpicture_free(&yuv);
        }
    }
}

TEST(ConvertTest, UnknownFormatFails) {
    AVPicture a, b;
    ASSERT_EQ(0, avpicture_alloc(&a, PIX_FMT_YUV420P, 4, 4));
    ASSERT_EQ(0, avpicture_alloc(&b, PIX_FMT_YUV420P, 4, 4));
    // Both pictures are valid, so each failure comes from the arguments alone: a bad source
    // format, a bad destination format, then a width of zero.
    EXPECT_LT(img_convert(&b, PIX_FMT_YUV420P, &a, PIX_FMT_NB, 4, 4), 0);
    EXPECT_LT(img_convert(&b, 42, &a, PIX_FMT_YUV420P, 4, 4), 0);
    EXPECT_LT(img_convert(&b, PIX_FMT_YUV420P, &a, PIX_FMT_YUV420P, 0, 4), 0);
    avpicture_free(&a);
    avpicture_free(&b);
}

}  // namespace
