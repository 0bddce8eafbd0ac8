/*
 * Checks the pass-through audio codecs by opening them through the host and calling the host's
 * encode and decode functions on small buffers with known contents. The encoders must hand raw
 * samples on unchanged, while the block alignment they set at opening describes the writer's input
 * rather than the bytes copied. The decoder must copy its input whole or refuse it. Output buffers
 * are filled with a marker value beforehand, so that a write past the expected end, or any write
 * on a refusal, shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "opened_codec.h"
#include "passthrough_codecs.h"

namespace {

// An audio codec context opened through the host.
class OpenedAudioCodec : public OpenedCodec {
public:
    // The base class runs this lambda before it opens the codec, so the encoders' init already
    // sees the channel count and rate. The captured references are used only during construction.
    OpenedAudioCodec(host::AVCodec* codec, int channels)
        : OpenedCodec(codec, [&](host::AVCodecContext* c) {
              c->codec_type = codec->type;
              c->codec_id = codec->id;
              c->channels = channels;
              c->sample_rate = 44100;
          }) {}
};

// Block alignment is channels times bytes per sample: two bytes for wma7x and wma8x, three for
// wma9x and wmalsl. Six channels thus give 12 with wma7x and 18 with wmalsl.
TEST(AudioEncoders, InitSetsFrameSizeBlockAlignmentAndAKeyFrame) {
    const struct {
        host::AVCodec* codec;
        int channels;
        int blockAlign;
    } cases[] = {
        {&g_wma8xEncoder, 2, 4}, {&g_wma7xEncoder, 2, 4},   {&g_wma8xEncoder, 1, 2},  {&g_wma9xEncoder, 2, 6},
        {&g_wma9xEncoder, 1, 3}, {&g_wmalslEncoder, 6, 18}, {&g_wmalslEncoder, 2, 6}, {&g_wma7xEncoder, 6, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec->name) + " with " + std::to_string(c.channels) + " channels");
        OpenedAudioCodec context(c.codec, c.channels);
        ASSERT_EQ(context.result(), 0);
        EXPECT_EQ(context->frame_size, 1);
        EXPECT_EQ(context->block_align, c.blockAlign);
        ASSERT_NE(context->coded_frame, nullptr);
        EXPECT_EQ(context->coded_frame->key_frame, 1);
    }
}

TEST(AudioEncoders, CopySamplesUnchanged) {
    OpenedAudioCodec context(&g_wma8xEncoder, 2);
    ASSERT_EQ(context.result(), 0);
    // 1024 values, from -512 to 511, of two bytes each make the 2048 bytes expected. The output
    // holds twice that, so byte 2048 must keep its 0xEE.
    std::vector<int16_t> samples(1024);
    std::iota(samples.begin(), samples.end(), int16_t(-512));
    std::vector<uint8_t> out(4096, 0xEE);
    // Frame size 1: the host passes the sample count in place of the size.
    EXPECT_EQ(host::avcodec_encode_audio(context.get(), out.data(), int(samples.size()), samples.data()), 2048);
    EXPECT_EQ(std::memcmp(out.data(), samples.data(), 2048), 0);
    EXPECT_EQ(out[2048], 0xEE) << "wrote past the samples";
}

// A host stream of 32-bit samples: four bytes each, the block alignment
// still that of the writer's 24-bit input.
TEST(AudioEncoders, CopyThirtyTwoBitSamplesWhenTheStreamCarriesThem) {
    for (host::AVCodec* codec : {&g_wmalslEncoder, &g_wma9xEncoder}) {
        SCOPED_TRACE(codec->name);
        OpenedAudioCodec context(codec, 2);
        ASSERT_EQ(context.result(), 0);
        EXPECT_EQ(context->block_align, 6);
        // Set only after the codec is open: the encoder has to look at the format on each encode
        // call, and the alignment of 6 chosen at opening is unaffected. 512 samples of four bytes
        // give 2048 bytes.
        context->sample_fmt = host::SAMPLE_FMT_S32;
        std::vector<int32_t> samples(512);
        std::iota(samples.begin(), samples.end(), -256 * 65536);
        std::vector<uint8_t> out(4096, 0xEE);
        EXPECT_EQ(host::avcodec_encode_audio(context.get(), out.data(), int(samples.size()),
                                             reinterpret_cast<const int16_t*>(samples.data())),
                  2048);
        EXPECT_EQ(std::memcmp(out.data(), samples.data(), 2048), 0);
        EXPECT_EQ(out[2048], 0xEE) << "wrote past the samples";
    }
}

// Works on a bare context because OpenedCodec closes and frees in its destructor, which leaves no
// moment to look at the context between the two. Closing must null coded_frame but not free the
// context itself, which stays the caller's to free.
TEST(AudioEncoders, CloseReleasesTheCodedFrame) {
    host::AVCodecContext* context = host::avcodec_alloc_context();
    context->channels = 2;
    context->codec_id = CODEC_ID_WMA9X;
    ASSERT_EQ(host::avcodec_open(context, &g_wma9xEncoder), 0);
    ASSERT_NE(context->coded_frame, nullptr);
    EXPECT_EQ(host::avcodec_close(context), 0);
    EXPECT_EQ(context->coded_frame, nullptr);
    host::av_free(context);
}

TEST(AudioDecoder, CopiesTheInputWhenItFits) {
    OpenedAudioCodec context(&g_wma9Decoder, 2);
    ASSERT_EQ(context.result(), 0);
    std::vector<uint8_t> input(8192);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7);
    std::vector<int16_t> out(8192, int16_t(0x5A5A));
    // In and out: the room in bytes on entry, here 16384, and the bytes written on return. The
    // buffer counts 16-bit values, so the first one past the 8192 copied bytes is out[4096].
    int size = int(out.size() * 2);
    EXPECT_EQ(host::avcodec_decode_audio2(context.get(), out.data(), &size, input.data(), int(input.size())), 8192);
    EXPECT_EQ(size, 8192);
    EXPECT_EQ(std::memcmp(out.data(), input.data(), 8192), 0);
    EXPECT_EQ(out[4096], int16_t(0x5A5A)) << "wrote past the input";
}

TEST(AudioDecoder, RefusesAnOutputTooSmallAndCopiesNothing) {
    OpenedAudioCodec context(&g_wma9Decoder, 2);
    ASSERT_EQ(context.result(), 0);
    std::vector<uint8_t> input(8192, 0x11);
    std::vector<int16_t> out(4095, int16_t(0x5A5A));
    // 4095 values are 8190 bytes against an input of 8192. The decoder must not copy the part that
    // fits: it returns -1, sets the size to 0 and leaves the output as it was.
    int size = int(out.size() * 2);  // two bytes short
    EXPECT_EQ(host::avcodec_decode_audio2(context.get(), out.data(), &size, input.data(), int(input.size())), -1);
    EXPECT_EQ(size, 0);
    for (int16_t v : out) ASSERT_EQ(v, int16_t(0x5A5A));
}

}  // namespace
