#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sequence_header.h"
#include "vc1_encoder.h"
#include "vc1_test_support.h"

namespace {

// Field by field, the header of a Windows-made Main profile file:
// post-processing hints 6 and 31, variable-size transform, implicit quantizer.
TEST(SequenceHeaderTest, PacksFieldsWhereWindowsFilesHaveThem) {
    vc1::SequenceHeader h;
    h.frameRateHint = 6;
    h.bitRateHint = 31;
    h.fastChromaMotion = false;
    h.variableTransform = true;
    h.quantizer = 0;
    EXPECT_EQ(h.Pack(), (std::vector<uint8_t>{0x4D, 0xF1, 0x08, 0x01}));
}

TEST(SequenceHeaderTest, EncoderAnnouncesMainProfileWithOnlyTheToolsItUses) {
    vc1::EncoderSettings s;
    s.width = 320;
    s.height = 240;
    s.bitRate = 2000000;
    s.frameRateNumerator = 30;
    std::vector<uint8_t> header = OpenEncoder(s)->SequenceHeader();
    ASSERT_EQ(header.size(), 4u);
    uint32_t bits = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    auto field = [&](int first, int width) { return (bits >> (32 - first - width)) & ((1u << width) - 1); };
    EXPECT_EQ(field(0, 2), 1u);   // Main profile
    EXPECT_EQ(field(2, 2), 0u);   // no old interlaced or sprite mode
    EXPECT_EQ(field(4, 3), 7u);   // frame rate hint: 30 fps
    EXPECT_EQ(field(7, 5), 30u);  // bit rate hint: 2 Mbit/s
    EXPECT_EQ(field(12, 1), 1u);  // the in-loop filter
    EXPECT_EQ(field(13, 2), 0u);  // no X8 pictures, no multi-resolution
    EXPECT_EQ(field(15, 1), 1u);  // the VC-1 transform
    EXPECT_EQ(field(16, 1), 1u);  // fast chroma motion
    EXPECT_EQ(field(17, 1), 1u);  // extended vectors: the picture is wider than their default range
    // A quantizer per macroblock in P pictures, as the encoder's setting says.
    EXPECT_EQ(field(18, 2), s.adaptiveQuantization ? 1u : 0u);
    EXPECT_EQ(field(20, 1), 1u);  // the variable-size transform
    EXPECT_EQ(field(21, 1), 0u);  // reserved
    EXPECT_EQ(field(24, 1), 0u);  // no range reduction
    EXPECT_EQ(field(25, 3), 0u);  // no B pictures
    EXPECT_EQ(field(28, 2), 1u);  // quantizer chosen per picture
    EXPECT_EQ(field(31, 1), 1u);

    // FFmpeg takes it as Main profile without B-frame delay.
    const AVCodec* codec = avcodec_find_decoder_by_name("wmv3");
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = 320;
    context->height = 240;
    context->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, header.data(), 4);
    context->extradata_size = 4;
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    EXPECT_EQ(context->profile, FF_PROFILE_VC1_MAIN);
    EXPECT_EQ(context->has_b_frames, 0);
    avcodec_free_context(&context);
}

// Extended vectors are announced only where a picture may use them: when
// asked for, and in pictures wider than 64 or taller than 32 samples.
TEST(SequenceHeaderTest, ExtendedVectorsOnlyWhereTheyCanReachFurther) {
    struct Case {
        int width, height;
        bool asked, announced;
    };
    for (Case c : {Case{320, 240, true, true}, Case{320, 240, false, false}, Case{64, 32, true, false},
                   Case{80, 32, true, true}, Case{64, 48, true, true}, Case{24, 18, true, false}}) {
        vc1::EncoderSettings s;
        s.width = c.width;
        s.height = c.height;
        s.bitRate = 500000;
        s.extendedMotion = c.asked;
        std::vector<uint8_t> header = OpenEncoder(s)->SequenceHeader();
        ASSERT_EQ(header.size(), 4u);
        EXPECT_EQ((header[2] >> 6) & 1, c.announced ? 1 : 0) << c.width << "x" << c.height << " asked " << c.asked;
    }
}

TEST(SequenceHeaderTest, HintsFollowRates) {
    struct Case {
        double fps;
        uint32_t rate;
        int frameHint, rateHint;
    };
    for (Case c :
         {Case{1, 20000, 0, 0}, Case{24, 1000000, 6, 15}, Case{29.97, 8000000, 7, 31}, Case{60, 96000, 7, 1}}) {
        vc1::SequenceHeader h;
        h.SetHints(c.fps, c.rate);
        EXPECT_EQ(h.frameRateHint, c.frameHint) << c.fps;
        EXPECT_EQ(h.bitRateHint, c.rateHint) << c.rate;
    }
}

}  // namespace
