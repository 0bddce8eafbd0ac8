#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "macroblock_quantizer.h"
#include "vc1_test_support.h"

namespace {

// A sky of a smooth gradient over the top half, steeper in each picture,
// above a
// texture of detail in every sample that moves: flat macroblocks beside detailed ones.
TestPicture SkyOverTexture(int w, int h, int frame) {
    TestPicture picture(w, h);
    const int skyRows = h / 2;
    for (int plane = 0; plane < 3; ++plane) {
        int pw = plane == 0 ? w : (w + 1) / 2, ph = picture.PlaneHeight(plane);
        int rows = plane == 0 ? skyRows : skyRows / 2;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                uint8_t& sample = picture.Plane(plane)[y * picture.Stride(plane) + x];
                if (y >= rows) {
                    // Detail in every sample, moving by whole samples.
                    unsigned u = unsigned(x + 3 * frame) * 2654435761u ^ unsigned(y) * 40503u;
                    sample = uint8_t(60 + (u >> 13) % 120);
                    continue;
                }
                double scale = plane == 0 ? 1.0 : 2.0;
                double v = plane == 0 ? 60.0 + (1.1 + 0.15 * frame) * y * scale + 0.15 * x * scale
                                      : (plane == 1 ? 150.0 - 0.3 * y * scale : 110.0 + 0.2 * y * scale);
                sample = uint8_t(std::lround(v));
            }
        }
    }
    return picture;
}

// PSNR of the luma rows [0, rows) only.
double LumaPsnrOfRows(const TestPicture& a, const TestPicture& b, int rows) {
    double sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width; ++x) {
            double d = double(a.Plane(0)[y * a.width + x]) - double(b.Plane(0)[y * b.width + x]);
            sum += d * d;
        }
    double mse = sum / double(rows * a.width);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

vc1::EncoderSettings Settings(int w, int h, int quantizer, bool adaptive) {
    vc1::EncoderSettings s;
    s.width = w;
    s.height = h;
    s.bitRate = 1000000;
    s.frameRateNumerator = 30;
    s.fixedQuantizer = quantizer;
    s.adaptiveQuantization = adaptive;
    return s;
}

// The chooser of a 64x64 picture, its flat macroblocks measured.
struct MeasuredPicture {
    static const int kSide = 64;
    vc1::PaddedPlane luma;
    vc1::MacroblockQuantizer chooser{kSide / 16, kSide / 16};

    explicit MeasuredPicture(const TestPicture& picture) {
        luma.Allocate(kSide, kSide, 32);
        Measure(picture);
    }
    void Measure(const TestPicture& picture) {
        luma.Fill(picture.Plane(0), picture.Stride(0), kSide, kSide);
        chooser.Measure(luma);
    }
};

TEST(MacroblockQuantizerTest, FlatMacroblocksTakeTheFinerQuantizerBusyOnesThePictures) {
    const int w = MeasuredPicture::kSide, h = MeasuredPicture::kSide;
    MeasuredPicture measured(SkyOverTexture(w, h, 0));
    vc1::MacroblockQuantizer& chooser = measured.chooser;
    chooser.Choose(12);
    ASSERT_TRUE(chooser.Active());
    EXPECT_EQ(chooser.FineQuantizer(), vc1::MacroblockQuantizer::FineQuantizerAt(12));
    EXPECT_LT(chooser.FineQuantizer(), 12);
    for (int mbY = 0; mbY < 4; ++mbY)
        for (int mbX = 0; mbX < 4; ++mbX) {
            size_t mb = size_t(mbY * 4 + mbX);
            SCOPED_TRACE("macroblock " + std::to_string(mb));
            EXPECT_EQ(chooser.IsFine(mb), mbY < 2);
            EXPECT_EQ(chooser.QuantizerOf(mb, 12), mbY < 2 ? chooser.FineQuantizer() : 12);
        }
    // Fine quantizers need no finer one; a picture all flat or all busy
    // sends no quantizer per macroblock.
    chooser.Choose(3);
    EXPECT_FALSE(chooser.Active());
    TestPicture flat(w, h);
    for (uint8_t& sample : flat.bytes) sample = 100;
    TestPicture busy = NoisePicture(w, h, 5);
    for (const TestPicture* whole : {&flat, &busy}) {
        measured.Measure(*whole);
        chooser.Choose(12);
        EXPECT_FALSE(chooser.Active());
        EXPECT_EQ(chooser.QuantizerOf(0, 12), 12);
    }
}

// The header of a picture with and without a quantizer per macroblock.
TEST(MacroblockQuantizerTest, WritesThePictureHeadersFields) {
    MeasuredPicture measured(SkyOverTexture(MeasuredPicture::kSide, MeasuredPicture::kSide, 0));
    vc1::MacroblockQuantizer& chooser = measured.chooser;
    chooser.Choose(20);
    ASSERT_TRUE(chooser.Active());
    bitstream::BitWriter out;
    chooser.WriteHeader(out);
    EXPECT_EQ(out.BitCount(), size_t(chooser.HeaderBits()));
    // DQUANTFRM 1, DQPROFILE 3 (all macroblocks), DQBILEVEL 1, PQDIFF 7,
    // then ABSPQ: the finer quantizer.
    EXPECT_EQ(out.Read(0, 7), 0x7Fu);
    EXPECT_EQ(out.Read(7, 5), uint32_t(chooser.FineQuantizer()));
    chooser.Clear();
    bitstream::BitWriter none;
    chooser.WriteHeader(none);
    EXPECT_EQ(none.BitCount(), 1u);
    EXPECT_EQ(chooser.MacroblockBits(), 0);
}

// P pictures whose flat macroblocks take a finer quantizer than the busy
// ones, with the loop filter, the smaller transforms, RD quantization and
// the uniform and non-uniform reconstructions: FFmpeg decodes them without
// a word to exactly the encoder's reconstruction, and the sky comes out
// closer to its source than when every macroblock takes the picture's
// quantizer.
TEST(MacroblockQuantizerTest, FfmpegDecodesFinerFlatMacroblocksToTheReconstruction) {
    const int w = 96, h = 80;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 6; ++i) pictures.push_back(SkyOverTexture(w, h, i));
    for (int q : {5, 8, 9, 12, 16}) {
        SCOPED_TRACE("quantizer " + std::to_string(q));
        double skyPsnr[2] = {0, 0};
        for (bool adaptive : {false, true}) {
            EncodedStream stream = EncodeAll(Settings(w, h, q, adaptive), pictures, 333333);
            ASSERT_EQ(stream.header.size(), 4u);
            EXPECT_EQ((stream.header[2] >> 4) & 3, adaptive ? 1 : 0) << "DQUANT in the sequence header";
            int pictureWithFiner = 0;
            for (const vc1::EncodedPicture& p : stream.pictures) {
                EXPECT_EQ(p.quantizer, q);
                if (p.keyFrame || !adaptive) {
                    EXPECT_EQ(p.finerMacroblocks, 0) << "I pictures carry no quantizer per macroblock";
                    continue;
                }
                pictureWithFiner += p.finerMacroblocks > 0 ? 1 : 0;
            }
            if (adaptive) {
                EXPECT_GT(pictureWithFiner, 0) << "no P picture coded a macroblock finer";
            }
            DecodeResult decoded = DecodeAll(stream, w, h);
            EXPECT_FALSE(decoded.failed);
            EXPECT_EQ(decoded.log, "");
            ASSERT_EQ(decoded.pictures.size(), pictures.size());
            for (size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
                if (i > 0) skyPsnr[adaptive] += LumaPsnrOfRows(pictures[i], decoded.pictures[i], h / 2);
            }
            // The reconstruction passed the in-loop filter as the decoder's does.
            DecodeResult unfiltered = DecodeAll(stream, w, h, true);
            ASSERT_EQ(unfiltered.pictures.size(), pictures.size());
            int filtered = 0;
            for (size_t i = 0; i < pictures.size(); ++i)
                filtered += unfiltered.pictures[i].bytes != stream.reconstructions[i] ? 1 : 0;
            EXPECT_GT(filtered, 0);
        }
        EXPECT_GT(skyPsnr[1], skyPsnr[0]) << "the finer quantizer did not reach the sky";
    }
}

// Something new appears in a P picture over the sky and the texture: intra
// macroblocks, flat ones at the finer quantizer beside busy ones at the
// picture's, each predicting its DC from neighbours at the other quantizer,
// which the decoder rescales to its own DC step.
TEST(MacroblockQuantizerTest, IntraMacroblocksPredictAcrossQuantizers) {
    const int w = 96, h = 80;
    std::vector<TestPicture> pictures;
    // Held still, so that only the new part changes.
    for (int i = 0; i < 3; ++i) pictures.push_back(SkyOverTexture(w, h, 0));
    TestPicture changed = pictures.back();
    // Macroblocks in a checkerboard, flat and busy, from (32, 16) to (64, 48).
    for (int plane = 0; plane < 3; ++plane) {
        int scale = plane == 0 ? 1 : 2;
        for (int y = 16 / scale; y < 48 / scale; ++y)
            for (int x = 32 / scale; x < 64 / scale; ++x) {
                bool flat = ((x * scale / 16) + (y * scale / 16)) % 2 == 0;
                unsigned u = unsigned(x) * 2246822519u ^ unsigned(y) * 3266489917u;
                int busy = 30 + int((u >> 11) % 200);
                int smooth = plane == 0 ? 200 - y / 2 : plane == 1 ? 90 : 170;
                changed.Plane(plane)[y * changed.Stride(plane) + x] = uint8_t(flat ? smooth : busy);
            }
    }
    pictures.push_back(changed);
    pictures.push_back(changed);
    for (int q : {6, 9, 13, 20, 25, 31}) {
        SCOPED_TRACE("quantizer " + std::to_string(q));
        EncodedStream stream = EncodeAll(Settings(w, h, q, true), pictures, 333333);
        ASSERT_FALSE(stream.pictures[3].keyFrame);
        EXPECT_GE(stream.pictures[3].finerIntraMacroblocks, 1);
        DecodeResult decoded = DecodeAll(stream, w, h);
        EXPECT_FALSE(decoded.failed);
        EXPECT_EQ(decoded.log, "");
        ASSERT_EQ(decoded.pictures.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
    }
}

// The decoder's rescaled DC: the DC step ratio, rounded to nearest.
TEST(MacroblockQuantizerTest, RescalesDcToAnotherStep) {
    struct Case {
        int dc, from, to, expected;
    };
    // DC steps: 8 at 4, 9 at 6, 10 at 9, 13 at 14, 21 at 31.
    for (const Case& c : {Case{10, 9, 9, 10}, Case{10, 9, 6, 11}, Case{-10, 9, 6, -11}, Case{7, 31, 4, 18},
                          Case{100, 4, 31, 38}, Case{-3, 14, 6, -4}, Case{0, 31, 6, 0}}) {
        SCOPED_TRACE(std::to_string(c.dc) + " from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_EQ(vc1::MacroblockQuantizer::RescaleDc(c.dc, c.from, c.to), c.expected);
    }
}

}  // namespace
