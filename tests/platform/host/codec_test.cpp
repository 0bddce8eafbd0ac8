// Codec contexts: opening, closing, and what the encode and decode calls hand
// to the codec records. The records are used directly, not registered, so the
// registration tests see only their own.
#include <gtest/gtest.h>

#include <cstring>

#include "host_framework.h"

using namespace host;

namespace {

// Opens codec contexts with hand-made codec records and checks what the host hands to the records'
// functions. Init, Close, Encode and Decode note their calls and arguments in the one g_seen, and
// the tests compare those notes with what the caller got back. CodecTest resets g_seen and
// allocates a new context for each of its tests, and MakeCodec builds the record. A test that
// opens the context closes it itself, before TearDown frees it.
struct Seen {
    int inits = 0;
    int closes = 0;
    int encodes = 0;
    int decodes = 0;
    bool priv_zeroed_at_init = false;
    // -1 means not called yet, since 0 could be a real size.
    int buf_size = -1;
    int capacity_on_entry = -1;
    const void* data = nullptr;
    // An input, not a note: a test sets it before opening to make Init fail.
    int init_result = 0;
};
// Global because the records hold plain function pointers, which cannot carry a fixture with them.
Seen g_seen;

constexpr int kPrivSize = 48;

int Init(AVCodecContext* ctx) {
    ++g_seen.inits;
    g_seen.priv_zeroed_at_init = ctx->priv_data != nullptr;
    // Each byte can only turn the flag off, so one non-zero byte anywhere settles it. Without
    // private data the loop does not run and the flag stays false.
    for (int i = 0; i < kPrivSize && ctx->priv_data; ++i) {
        g_seen.priv_zeroed_at_init = g_seen.priv_zeroed_at_init && static_cast<uint8_t*>(ctx->priv_data)[i] == 0;
    }
    // Dirties the block, so that one handed out again without clearing fails the zero check.
    if (ctx->priv_data) std::memset(ctx->priv_data, 0xAB, kPrivSize);
    return g_seen.init_result;
}
int Close(AVCodecContext*) {
    ++g_seen.closes;
    return 0;
}
int Encode(AVCodecContext*, uint8_t* buf, int buf_size, void* data) {
    ++g_seen.encodes;
    g_seen.buf_size = buf_size;
    g_seen.data = data;
    // A recognisable byte that shows the caller's own buffer was passed through; the result 1 is
    // its length.
    buf[0] = 0x5A;
    return 1;
}
int Decode(AVCodecContext*, void* out, int* out_size, const uint8_t*, int buf_size) {
    ++g_seen.decodes;
    // out_size goes both ways, so the capacity has to be noted before the output size replaces it.
    g_seen.capacity_on_entry = *out_size;
    g_seen.data = out;
    *out_size = buf_size;
    return buf_size;
}

// Sets only the function for the chosen direction; the other stays null. An open context points at
// the record, so the record must outlive it.
AVCodec MakeCodec(CodecType type, bool encoder) {
    AVCodec c{};
    c.name = encoder ? "codectest_enc" : "codectest_dec";
    c.type = type;
    c.id = 0x7E57C0DE;
    c.priv_data_size = kPrivSize;
    c.init = Init;
    c.close = Close;
    if (encoder) {
        c.encode = Encode;
    } else {
        c.decode = Decode;
    }
    return c;
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = Seen{};
        ctx_ = avcodec_alloc_context();
        ASSERT_NE(nullptr, ctx_);
    }
    void TearDown() override { av_free(ctx_); }
    AVCodecContext* ctx_ = nullptr;
};

TEST_F(CodecTest, AllocatedContextHasDefaults) {
    EXPECT_EQ(CODEC_TYPE_UNKNOWN, ctx_->codec_type);
    EXPECT_EQ(CODEC_ID_NONE, ctx_->codec_id);
    EXPECT_EQ(PIX_FMT_NONE, ctx_->pix_fmt);
    EXPECT_EQ(nullptr, ctx_->codec);
    EXPECT_EQ(nullptr, ctx_->priv_data);
    EXPECT_EQ(0, ctx_->width);
    EXPECT_EQ(nullptr, ctx_->coded_frame);
}

TEST_F(CodecTest, OpenAllocatesZeroedPrivateDataAndFillsIdentity) {
    AVCodec codec = MakeCodec(CODEC_TYPE_AUDIO, true);
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    EXPECT_EQ(1, g_seen.inits);
    EXPECT_TRUE(g_seen.priv_zeroed_at_init);
    EXPECT_EQ(&codec, ctx_->codec);
    EXPECT_EQ(codec.id, ctx_->codec_id);
    EXPECT_EQ(CODEC_TYPE_AUDIO, ctx_->codec_type);
    // The refused second open must not disturb the first: the close below still reaches the codec
    // exactly once.
    EXPECT_LT(avcodec_open(ctx_, &codec), 0);  // already open
    EXPECT_EQ(0, avcodec_close(ctx_));
    EXPECT_EQ(1, g_seen.closes);
    EXPECT_EQ(nullptr, ctx_->codec);
    EXPECT_EQ(nullptr, ctx_->priv_data);
    EXPECT_EQ(0, avcodec_close(ctx_));  // closing twice calls nothing
    EXPECT_EQ(1, g_seen.closes);
}

// The record's id and type only fill fields that are still unset; values chosen by the caller
// beforehand win.
TEST_F(CodecTest, OpenKeepsIdAndTypeTheCallerSet) {
    AVCodec codec = MakeCodec(CODEC_TYPE_AUDIO, true);
    ctx_->codec_id = 0x12345678;
    ctx_->codec_type = CODEC_TYPE_DATA;
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    EXPECT_EQ(0x12345678u, ctx_->codec_id);
    EXPECT_EQ(CODEC_TYPE_DATA, ctx_->codec_type);
    avcodec_close(ctx_);
}

TEST_F(CodecTest, FailedInitLeavesContextClosed) {
    AVCodec codec = MakeCodec(CODEC_TYPE_VIDEO, true);
    g_seen.init_result = -22;
    // Init's own error code comes back unchanged.
    EXPECT_EQ(-22, avcodec_open(ctx_, &codec));
    EXPECT_EQ(nullptr, ctx_->codec);
    EXPECT_EQ(nullptr, ctx_->priv_data);
    // Close is not called for a codec whose Init failed, so an Init must clean up after itself.
    EXPECT_EQ(0, g_seen.closes);
}

TEST_F(CodecTest, AudioEncodePassesSampleCountInBufSize) {
    AVCodec codec = MakeCodec(CODEC_TYPE_AUDIO, true);
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    int16_t samples[2048] = {};
    uint8_t out[16];
    // The third argument counts samples here, not bytes of out. It may therefore exceed the 16
    // bytes of out, of which Encode writes one.
    EXPECT_EQ(1, avcodec_encode_audio(ctx_, out, 2048, samples));
    EXPECT_EQ(2048, g_seen.buf_size);
    EXPECT_EQ(samples, g_seen.data);
    EXPECT_EQ(0x5A, out[0]);
    // Null samples ask for delayed output. The host answers 0 by itself, and the encode count
    // stays at 1.
    EXPECT_EQ(0, avcodec_encode_audio(ctx_, out, 16, nullptr));  // nothing left to drain
    EXPECT_EQ(1, g_seen.encodes);
    avcodec_close(ctx_);
}

TEST_F(CodecTest, VideoEncodeHandsTheFrame) {
    AVCodec codec = MakeCodec(CODEC_TYPE_VIDEO, true);
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    AVFrame* frame = avcodec_alloc_frame();
    uint8_t out[64];
    EXPECT_EQ(1, avcodec_encode_video(ctx_, out, sizeof out, frame));
    // For video the size is the capacity of out in bytes, unlike the sample count for audio.
    EXPECT_EQ(64, g_seen.buf_size);
    EXPECT_EQ(frame, g_seen.data);
    av_free(frame);
    avcodec_close(ctx_);
}

TEST_F(CodecTest, EncodeOnDecoderAndDecodeOnEncoderFail) {
    AVCodec decoder = MakeCodec(CODEC_TYPE_AUDIO, false);
    ASSERT_EQ(0, avcodec_open(ctx_, &decoder));
    uint8_t out[8];
    int16_t samples[4] = {};
    EXPECT_LT(avcodec_encode_audio(ctx_, out, 4, samples), 0);
    avcodec_close(ctx_);
    // The same context is opened again with the opposite record, so a close has to leave it
    // reusable.
    AVCodec encoder = MakeCodec(CODEC_TYPE_AUDIO, true);
    ASSERT_EQ(0, avcodec_open(ctx_, &encoder));
    int size = sizeof samples;
    EXPECT_LT(avcodec_decode_audio2(ctx_, samples, &size, out, 8), 0);
    avcodec_close(ctx_);
}

TEST_F(CodecTest, AudioDecodeSeesCapacityOnEntry) {
    AVCodec codec = MakeCodec(CODEC_TYPE_AUDIO, false);
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    int16_t samples[4096];
    uint8_t input[100] = {};
    // In bytes, not samples: 4096 samples of 2 bytes make 8192 on entry, and Decode leaves 100.
    int size = sizeof samples;
    EXPECT_EQ(100, avcodec_decode_audio2(ctx_, samples, &size, input, 100));
    EXPECT_EQ(static_cast<int>(sizeof samples), g_seen.capacity_on_entry);
    EXPECT_EQ(100, size);
    size = sizeof samples;
    // Empty input is answered without calling the codec, yet size must still be set to 0 or the
    // caller would take old samples for new ones.
    EXPECT_EQ(0, avcodec_decode_audio2(ctx_, samples, &size, input, 0));
    EXPECT_EQ(0, size);
    EXPECT_EQ(1, g_seen.decodes);
    avcodec_close(ctx_);
}

TEST_F(CodecTest, VideoDecodeOfEmptyInputGivesNoPicture) {
    AVCodec codec = MakeCodec(CODEC_TYPE_VIDEO, false);
    ASSERT_EQ(0, avcodec_open(ctx_, &codec));
    AVFrame* frame = avcodec_alloc_frame();
    uint8_t input[12] = {};
    // Starts non-zero so that the host has to clear it.
    int got = 7;
    EXPECT_EQ(0, avcodec_decode_video(ctx_, frame, &got, input, 0));
    EXPECT_EQ(0, got);
    EXPECT_EQ(0, g_seen.decodes);
    EXPECT_EQ(12, avcodec_decode_video(ctx_, frame, &got, input, 12));
    EXPECT_EQ(frame, g_seen.data);
    av_free(frame);
    avcodec_close(ctx_);
}

TEST(FrameTest, NewFrameIsEmptyKeyFrameWithoutTimestamp) {
    AVFrame* frame = avcodec_alloc_frame();
    ASSERT_NE(nullptr, frame);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(nullptr, frame->data[i]);
        EXPECT_EQ(0, frame->linesize[i]);
    }
    // A missing time needs its own value, because 0 is a valid timestamp.
    EXPECT_EQ(AV_NOPTS_VALUE, frame->pts);
    EXPECT_EQ(1, frame->key_frame);
    // Takes the address of the pointer so that it can set it to null after freeing.
    av_freep(&frame);
    EXPECT_EQ(nullptr, frame);
}

}  // namespace
