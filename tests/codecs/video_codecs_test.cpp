/*
 * Checks the pass-through video codecs, which move pictures between separate planes with line
 * sizes and one packed 4:2:0 buffer. Encoders must write Y, then V, then U without row padding,
 * and decoders must split such a buffer again, choosing the chroma order from the stream's tag or,
 * failing that, from a process-wide flag. PaddedPicture supplies both the planes and the packed
 * bytes expected of them, so one pattern serves both directions. Odd sizes matter throughout
 * because chroma dimensions round up, and buffers one byte short must be refused without output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media_runtime.h"
#include "opened_codec.h"
#include "passthrough_codecs.h"

namespace {

// A planar 4:2:0 picture of the test's own, with rows padded beyond their
// width so that copies must go by line sizes.
struct PaddedPicture {
    // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes with line sizes of 12 for Y
    // and 8 for U and V. The padding keeps 0xEE, which spoils the comparison when a copy takes the
    // line size for the width.
    PaddedPicture(int w, int h) : width(w), height(h) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        linesize[0] = w + 7;
        linesize[1] = linesize[2] = cw + 5;
        planes[0].assign(size_t(linesize[0]) * h, 0xEE);
        planes[1].assign(size_t(linesize[1]) * ch, 0xEE);
        planes[2].assign(size_t(linesize[2]) * ch, 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) planes[0][size_t(y) * linesize[0] + x] = uint8_t(x * 3 + y * 7);
        // U starts at 100 and V at 200, so swapped chroma planes cannot pass for each other.
        // Values wrap modulo 256.
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) planes[p][size_t(y) * linesize[p] + x] = uint8_t(p * 100 + x * 5 + y * 11);
    }
    // The frame only points into this object's vectors, so the picture must outlive it.
    host::AVFrame Frame() {
        host::AVFrame frame{};
        for (int i = 0; i < 3; ++i) {
            frame.data[i] = planes[i].data();
            frame.linesize[i] = linesize[i];
        }
        return frame;
    }
    // The picture packed in the given chroma order (planes 0, first, second).
    std::vector<uint8_t> Packed(int first, int second) const {
        // Takes width bytes from the start of each row and skips the padding. Packed(2, 1) yields
        // Y, V, U, the YV12 order, and Packed(1, 2) would yield Y, U, V.
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        std::vector<uint8_t> out;
        for (int y = 0; y < height; ++y)
            out.insert(out.end(), planes[0].begin() + y * linesize[0], planes[0].begin() + y * linesize[0] + width);
        for (int p : {first, second})
            for (int y = 0; y < ch; ++y)
                out.insert(out.end(), planes[p].begin() + y * linesize[p], planes[p].begin() + y * linesize[p] + cw);
        return out;
    }

    int width, height;
    int linesize[3];
    std::vector<uint8_t> planes[3];
};

// Each chroma dimension is rounded up before multiplying: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes and
// 1x1 takes 3. Computing w * h * 3 / 2 instead would give 22 and 1.
int PackedSize(int w, int h) { return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

// A video codec context opened through the host at a picture size.
class OpenedVideoCodec : public OpenedCodec {
public:
    // The format is set before the codec opens. An encoder reads its source pictures in it, and a
    // decoder's init may replace it.
    OpenedVideoCodec(host::AVCodec* codec, int w, int h, host::PixelFormat format = host::PIX_FMT_YUV420P)
        : OpenedCodec(codec, [&](host::AVCodecContext* c) {
              c->width = w;
              c->height = h;
              c->pix_fmt = format;
          }) {}
};

// Keeps the process-wide chroma order as the test found it.
class VideoDecoderTest : public ::testing::Test {
protected:
    // Tests that write g_decodedVideoIsIyuv must use this fixture, or their value would leak into
    // later tests in the same process.
    void SetUp() override { saved_ = g_decodedVideoIsIyuv; }
    void TearDown() override { g_decodedVideoIsIyuv = saved_; }
    int32_t saved_ = 0;
};

// Covers even sizes, odd width and height together and singly, and a single pixel. The test for
// short output takes the first two by index, so an even and an odd size should stay in front.
const struct { int w, h; } kSizes[] = {{4, 2}, {5, 3}, {322, 242}, {1, 1}, {2, 7}, {7, 2}};

TEST(VideoEncoders, PackYThenVThenUByLineSizes) {
    for (host::AVCodec* codec : {&g_wmv3xEncoder, &g_wmv2xEncoder, &g_wmv1xEncoder})
        for (const auto& size : kSizes) {
            SCOPED_TRACE(std::string(codec->name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
            OpenedVideoCodec context(codec, size.w, size.h);
            ASSERT_EQ(context.result(), 0);
            PaddedPicture picture(size.w, size.h);
            host::AVFrame frame = picture.Frame();
            const int expected = PackedSize(size.w, size.h);
            // Sixteen spare bytes let the encoder see more room than it needs. It must return the
            // exact picture size and leave the byte after it alone.
            std::vector<uint8_t> out(size_t(expected) + 16, 0x5A);
            EXPECT_EQ(host::avcodec_encode_video(context.get(), out.data(), int(out.size()), &frame), expected);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected), picture.Packed(2, 1));
            EXPECT_EQ(out[size_t(expected)], 0x5A) << "wrote past the picture";
        }
}

// The same layout with bytes written out by hand, independent of PaddedPicture's own packing. Rows
// have no padding here and the output has exactly the 12 bytes needed: eight of Y, then V (30,
// 31), then U (20, 21).
TEST(VideoEncoders, FourByTwoGivesTwelveBytes) {
    OpenedVideoCodec context(&g_wmv3xEncoder, 4, 2);
    ASSERT_EQ(context.result(), 0);
    uint8_t y[8] = {1, 2, 3, 4, 5, 6, 7, 8}, u[2] = {20, 21}, v[2] = {30, 31};
    host::AVFrame frame{};
    frame.data[0] = y;
    frame.data[1] = u;
    frame.data[2] = v;
    frame.linesize[0] = 4;
    frame.linesize[1] = frame.linesize[2] = 2;
    uint8_t out[12] = {};
    EXPECT_EQ(host::avcodec_encode_video(context.get(), out, 12, &frame), 12);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 20, 21};
    EXPECT_EQ(std::memcmp(out, expected, 12), 0);
}

TEST(VideoEncoders, OutputTooSmallGivesMinusOneAndWritesNothing) {
    for (const auto& size : {kSizes[0], kSizes[1]}) {
        OpenedVideoCodec context(&g_wmv2xEncoder, size.w, size.h);
        ASSERT_EQ(context.result(), 0);
        PaddedPicture picture(size.w, size.h);
        host::AVFrame frame = picture.Frame();
        const int needed = PackedSize(size.w, size.h);
        // The buffer has the full size although the encoder is told one byte less, 11 for 4x2 and
        // 26 for 5x3. An encoder that ignored the limit would therefore write into the test's own
        // memory and be caught by the loop.
        std::vector<uint8_t> out(size_t(needed), 0x5A);
        EXPECT_EQ(host::avcodec_encode_video(context.get(), out.data(), needed - 1, &frame), -1);
        for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
    }
}

TEST(VideoEncoders, ConvertFromTheContextsPixelFormat) {
    // With a format other than planar 4:2:0 the encoder has to convert first. Grey has a single
    // plane, so only data[0] is set, yet the output is a full picture of 24 luma bytes and 2 * 3 *
    // 2 = 12 chroma bytes.
    OpenedVideoCodec context(&g_wmv1xEncoder, 6, 4, host::PIX_FMT_GRAY8);
    ASSERT_EQ(context.result(), 0);
    std::vector<uint8_t> gray(6 * 4, 200);
    host::AVFrame frame{};
    frame.data[0] = gray.data();
    frame.linesize[0] = 6;
    std::vector<uint8_t> out(64, 0);
    ASSERT_EQ(host::avcodec_encode_video(context.get(), out.data(), int(out.size()), &frame), 36);
    // Full-range grey 200 is video-range luma 16 + 200 * 219 / 255 = 188, with
    // neutral chroma.
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(out[size_t(i)], 188, 2) << i;
    for (int i = 24; i < 36; ++i) EXPECT_NEAR(out[size_t(i)], 128, 2) << i;
}

TEST_F(VideoDecoderTest, InitDeclaresPlanarYuv420) {
    // Opened with no pixel format, so the value checked below can only come from the decoder's
    // init.
    OpenedVideoCodec context(&g_wmv3xDecoder, 4, 2, host::PIX_FMT_NONE);
    ASSERT_EQ(context.result(), 0);
    EXPECT_EQ(context->pix_fmt, host::PIX_FMT_YUV420P);
}

TEST_F(VideoDecoderTest, ChromaOrderFollowsTheStreamTagThenTheFlag) {
    const uint8_t input[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // An IYUV or YV12 tag decides by itself, against the flag in both rows. With any other tag, or
    // none, the flag decides. The last row shows that an I420 tag is not taken for IYUV: with flag
    // 0 its V still comes first.
    const struct {
        const char* what;
        unsigned tag;
        int32_t flag;
        bool uFirst;
    } cases[] = {
        {"no tag, flag 0 (YV12)", 0, 0, false},
        {"no tag, flag 1 (IYUV)", 0, 1, true},
        {"IYUV tag over flag 0", MakeFourCC('I', 'Y', 'U', 'V'), 0, true},
        {"YV12 tag over flag 1", MakeFourCC('Y', 'V', '1', '2'), 1, false},
        {"other tag, flag 1", MakeFourCC('W', 'M', 'V', '3'), 1, true},
        {"other tag, flag 0", MakeFourCC('I', '4', '2', '0'), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedVideoCodec context(&g_wmv3xDecoder, 4, 2);
        ASSERT_EQ(context.result(), 0);
        // Tag and flag are both set after opening, so the decoder must consult them when it
        // decodes.
        context->codec_tag = c.tag;
        g_decodedVideoIsIyuv = c.flag;
        host::AVFrame frame{};
        // Starts at a value the decoder should not leave behind, so a call that never sets it
        // fails.
        int got = -1;
        EXPECT_EQ(host::avcodec_decode_video(context.get(), &frame, &got, input, 12), 12);
        EXPECT_EQ(got, 1);
        ASSERT_NE(frame.data[0], nullptr);
        EXPECT_EQ(std::memcmp(frame.data[0], input, 4), 0);
        // The rows are compared one at a time because the decoder chooses the line size and it may
        // exceed the width of 4.
        EXPECT_EQ(std::memcmp(frame.data[0] + frame.linesize[0], input + 4, 4), 0);
        const uint8_t* u = frame.data[1];
        const uint8_t* v = frame.data[2];
        // Bytes 9 and 10 are the chroma plane that comes first in the packet, 11 and 12 the
        // second. Which of U and V that is depends on the case.
        const uint8_t* first = c.uFirst ? u : v;
        const uint8_t* second = c.uFirst ? v : u;
        EXPECT_EQ(first[0], 9);
        EXPECT_EQ(first[1], 10);
        EXPECT_EQ(second[0], 11);
        EXPECT_EQ(second[1], 12);
    }
}

TEST_F(VideoDecoderTest, OddSizesFillThePlanesByLineSizes) {
    // The contexts below get no tag from the test, so the flag is set to make V come first, as in
    // the packed input.
    g_decodedVideoIsIyuv = 0;
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        PaddedPicture source(size.w, size.h);
        const std::vector<uint8_t> input = source.Packed(2, 1);  // YV12 on the wire
        OpenedVideoCodec context(&g_wmv3xDecoder, size.w, size.h);
        ASSERT_EQ(context.result(), 0);
        host::AVFrame frame{};
        int got = 0;
        ASSERT_EQ(host::avcodec_decode_video(context.get(), &frame, &got, input.data(), int(input.size())),
                  int(input.size()));
        ASSERT_EQ(got, 1);
        const int cw = (size.w + 1) / 2, ch = (size.h + 1) / 2;
        // Only the visible part of each row is compared, and each side steps by its own line size,
        // as the decoder's padding need not match the test's.
        for (int y = 0; y < size.h; ++y)
            ASSERT_EQ(std::memcmp(frame.data[0] + y * frame.linesize[0],
                                  &source.planes[0][size_t(y) * source.linesize[0]], size_t(size.w)),
                      0)
                << "Y row " << y;
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < ch; ++y)
                ASSERT_EQ(std::memcmp(frame.data[p] + y * frame.linesize[p],
                                      &source.planes[p][size_t(y) * source.linesize[p]], size_t(cw)),
                          0)
                    << "plane " << p << " row " << y;
    }
}

TEST_F(VideoDecoderTest, EncodedPictureDecodesToTheSamePlanes) {
    PaddedPicture source(322, 242);
    host::AVFrame in = source.Frame();
    OpenedVideoCodec encoder(&g_wmv3xEncoder, 322, 242);
    OpenedVideoCodec decoder(&g_wmv3xDecoder, 322, 242);
    ASSERT_EQ(encoder.result(), 0);
    ASSERT_EQ(decoder.result(), 0);
    // Names the order the encoder writes, so the round trip does not depend on the process-wide
    // flag.
    decoder->codec_tag = MakeFourCC('Y', 'V', '1', '2');
    std::vector<uint8_t> packet(size_t(PackedSize(322, 242)));
    ASSERT_EQ(host::avcodec_encode_video(encoder.get(), packet.data(), int(packet.size()), &in), int(packet.size()));
    host::AVFrame out{};
    int got = 0;
    ASSERT_EQ(host::avcodec_decode_video(decoder.get(), &out, &got, packet.data(), int(packet.size())),
              int(packet.size()));
    ASSERT_EQ(got, 1);
    // A fresh copy of the same pattern, so the comparison would also notice an encoder that
    // altered its source planes.
    PaddedPicture check(322, 242);
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? 322 : 161, h = p == 0 ? 242 : 121;
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(out.data[p] + y * out.linesize[p], &check.planes[p][size_t(y) * check.linesize[p]],
                                  size_t(w)),
                      0)
                << "plane " << p << " row " << y;
    }
}

TEST_F(VideoDecoderTest, EmptyInputGivesNoPictureAndLeavesTheFrame) {
    OpenedVideoCodec context(&g_wmv3xDecoder, 4, 2);
    ASSERT_EQ(context.result(), 0);
    // Its address stands in for a picture already in the frame: on empty input the decoder must
    // return 0, report no picture and leave this pointer in place.
    uint8_t marker = 0;
    host::AVFrame frame{};
    frame.data[0] = &marker;
    int got = -1;
    // Straight to the codec: the host would not pass an empty input on.
    EXPECT_EQ(g_wmv3xDecoder.decode(context.get(), &frame, &got, nullptr, 0), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(frame.data[0], &marker);
    EXPECT_EQ(frame.data[1], nullptr);
}

TEST_F(VideoDecoderTest, ShortInputGivesMinusOneAndNoPicture) {
    // 4x2 needs 12 bytes and 5x3 needs 27, so 11 and 26 are each one short. 22 is what 5 * 3 * 3 /
    // 2 gives in integer arithmetic.
    const struct {
        int w, h, size;
    } cases[] = {{4, 2, 11}, {5, 3, 26}, {5, 3, 22}};  // 22: the size if chroma were rounded down
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " from " + std::to_string(c.size));
        OpenedVideoCodec context(&g_wmv3xDecoder, c.w, c.h);
        ASSERT_EQ(context.result(), 0);
        std::vector<uint8_t> input(size_t(c.size), 0x33);
        host::AVFrame frame{};
        int got = -1;
        EXPECT_EQ(host::avcodec_decode_video(context.get(), &frame, &got, input.data(), c.size), -1);
        // The decoder must set this to 0 even when it fails, and leave the frame without planes,
        // so a caller that looks only at the flag does not use a picture that was never made.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(frame.data[0], nullptr);
    }
}

}  // namespace
