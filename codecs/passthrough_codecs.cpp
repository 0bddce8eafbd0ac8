#include "passthrough_codecs.h"

#include <climits>
#include <cstring>

#include "media_runtime.h"
#include "packed_picture.h"

std::atomic<int32_t> g_decodedVideoIsIyuv{0};

namespace {

// ---- Audio -----------------------------------------------------------------

int AudioEncoderInit(host::AVCodecContext* avctx) {
    // Any number of samples per call: the runtime frames the audio itself.
    avctx->frame_size = 1;
    // The writer widens the samples of these two codecs to 24 bits.
    const host::CodecID id = avctx->codec != nullptr ? avctx->codec->id : avctx->codec_id;
    const bool wide = id == CODEC_ID_WMA9X || id == CODEC_ID_WMALSL;
    avctx->block_align = avctx->channels * (wide ? 3 : 2);
    avctx->coded_frame = host::avcodec_alloc_frame();
    if (avctx->coded_frame == nullptr) return -1;
    avctx->coded_frame->key_frame = 1;
    return 0;
}

// With a frame size of 1 the host passes the number of samples (all channels
// together) in place of the output size, and an output that holds them: 16-bit
// samples, or 32-bit ones when the stream's sample format says so (sources
// finer than 16 bits, whose top 24 bits the writer keeps for the 24-bit codecs).
int AudioCopyEncode(host::AVCodecContext* avctx, uint8_t* buf, int sampleCount, void* data) {
    const int width = avctx != nullptr && avctx->sample_fmt == host::SAMPLE_FMT_S32 ? 4 : 2;
    if (buf == nullptr || data == nullptr || sampleCount < 0 || sampleCount > INT_MAX / width) return -1;
    const int bytes = sampleCount * width;
    std::memcpy(buf, data, size_t(bytes));
    return bytes;
}

int AudioEncoderClose(host::AVCodecContext* avctx) {
    host::av_freep(&avctx->coded_frame);
    return 0;
}

int AudioDecoderInit(host::AVCodecContext*) { return 0; }

int AudioDecoderClose(host::AVCodecContext*) { return 0; }

// *outdata_size holds the output capacity in bytes on entry.
int AudioCopyDecode(host::AVCodecContext*, void* outdata, int* outdata_size, const uint8_t* buf, int buf_size) {
    if (outdata_size == nullptr) return -1;
    const int capacity = *outdata_size;
    *outdata_size = 0;
    if (buf_size < 0 || buf_size > capacity || (buf_size > 0 && (buf == nullptr || outdata == nullptr))) return -1;
    if (buf_size > 0) std::memcpy(outdata, buf, size_t(buf_size));
    *outdata_size = buf_size;
    return buf_size;
}

// ---- Video -----------------------------------------------------------------

// The encoders' private data: a word kept for the layout the host allocates,
// then the picture the input is converted into.
struct VideoEncoderData {
    int32_t unused;
    host::AVPicture picture;
};

// The decoder's private data: the picture that decoded frames refer to.
struct VideoDecoderData {
    host::AVPicture picture;
};

// Copies a plane out of a picture into a packed run; answers the bytes written.
int PackPlane(uint8_t* dst, const uint8_t* src, int linesize, int width, int height) {
    for (int y = 0; y < height; ++y) std::memcpy(dst + size_t(y) * width, src + size_t(y) * linesize, size_t(width));
    return width * height;
}

// Copies a packed run into a plane of a picture; answers the bytes read.
int UnpackPlane(uint8_t* dst, int linesize, const uint8_t* src, int width, int height) {
    for (int y = 0; y < height; ++y) std::memcpy(dst + size_t(y) * linesize, src + size_t(y) * width, size_t(width));
    return width * height;
}

int VideoEncoderInit(host::AVCodecContext* avctx) {
    auto* priv = static_cast<VideoEncoderData*>(avctx->priv_data);
    if (priv == nullptr) return -1;
    if (host::avpicture_alloc(&priv->picture, host::PIX_FMT_YUV420P, avctx->width, avctx->height) < 0) {
        std::memset(&priv->picture, 0, sizeof priv->picture);
        return -1;
    }
    return 0;
}

// Converts the host's picture to planar 4:2:0 and packs it as YV12 (Y, V, U),
// which is what the writer's video input declares.
int VideoEncode(host::AVCodecContext* avctx, uint8_t* buf, int buf_size, void* data) {
    auto* priv = static_cast<VideoEncoderData*>(avctx->priv_data);
    const auto* frame = static_cast<const host::AVFrame*>(data);
    const PackedPicture layout = PackedPictureOf(avctx->width, avctx->height);
    if (priv == nullptr || priv->picture.data[0] == nullptr || frame == nullptr || buf == nullptr || layout.size == 0 ||
        buf_size < layout.size)
        return -1;

    host::AVPicture source;
    for (int i = 0; i < 4; ++i) {
        source.data[i] = frame->data[i];
        source.linesize[i] = frame->linesize[i];
    }
    host::img_convert(&priv->picture, host::PIX_FMT_YUV420P, &source, avctx->pix_fmt, layout.width, layout.height);

    const host::AVPicture& pic = priv->picture;
    uint8_t* out = buf;
    out += PackPlane(out, pic.data[0], pic.linesize[0], layout.width, layout.height);
    out += PackPlane(out, pic.data[2], pic.linesize[2], layout.chromaWidth, layout.chromaHeight);
    PackPlane(out, pic.data[1], pic.linesize[1], layout.chromaWidth, layout.chromaHeight);
    return layout.size;
}

int VideoEncoderClose(host::AVCodecContext* avctx) {
    auto* priv = static_cast<VideoEncoderData*>(avctx->priv_data);
    if (priv != nullptr) host::avpicture_free(&priv->picture);
    return 0;
}

int VideoDecoderInit(host::AVCodecContext* avctx) {
    auto* priv = static_cast<VideoDecoderData*>(avctx->priv_data);
    if (priv == nullptr) return -1;
    if (host::avpicture_alloc(&priv->picture, host::PIX_FMT_YUV420P, avctx->width, avctx->height) < 0) {
        std::memset(&priv->picture, 0, sizeof priv->picture);
        return -1;
    }
    avctx->pix_fmt = host::PIX_FMT_YUV420P;
    return 0;
}

// Whether the decoded pictures of this stream come as IYUV (U before V). The
// stream's own FourCC, when it names one of the two orders, is more precise
// than the process-wide flag, which the last reader opened decides.
bool ChromaUFirst(const host::AVCodecContext* avctx) {
    if (avctx->codec_tag == MakeFourCC('I', 'Y', 'U', 'V')) return true;
    if (avctx->codec_tag == MakeFourCC('Y', 'V', '1', '2')) return false;
    return g_decodedVideoIsIyuv.load(std::memory_order_relaxed) != 0;
}

int VideoDecode(host::AVCodecContext* avctx, void* outdata, int* got_picture, const uint8_t* buf, int buf_size) {
    if (got_picture == nullptr) return -1;
    *got_picture = 0;
    if (buf_size <= 0) return 0;
    auto* priv = static_cast<VideoDecoderData*>(avctx->priv_data);
    auto* frame = static_cast<host::AVFrame*>(outdata);
    const PackedPicture layout = PackedPictureOf(avctx->width, avctx->height);
    if (priv == nullptr || priv->picture.data[0] == nullptr || frame == nullptr || buf == nullptr || layout.size == 0 ||
        buf_size < layout.size)
        return -1;

    host::AVPicture& pic = priv->picture;
    const int firstChroma = ChromaUFirst(avctx) ? 1 : 2;
    const int secondChroma = 3 - firstChroma;
    const uint8_t* in = buf;
    in += UnpackPlane(pic.data[0], pic.linesize[0], in, layout.width, layout.height);
    in += UnpackPlane(pic.data[firstChroma], pic.linesize[firstChroma], in, layout.chromaWidth, layout.chromaHeight);
    UnpackPlane(pic.data[secondChroma], pic.linesize[secondChroma], in, layout.chromaWidth, layout.chromaHeight);

    // The frame refers to the decoder's own picture until the next decode.
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = pic.data[i];
        frame->linesize[i] = pic.linesize[i];
    }
    *got_picture = 1;
    return buf_size;
}

int VideoDecoderClose(host::AVCodecContext* avctx) {
    auto* priv = static_cast<VideoDecoderData*>(avctx->priv_data);
    if (priv != nullptr) host::avpicture_free(&priv->picture);
    return 0;
}

constexpr int kEncoderPrivSize = int(sizeof(VideoEncoderData));
constexpr int kDecoderPrivSize = int(sizeof(VideoDecoderData));

// Each record names only the fields it sets; the others are left empty (no
// capabilities, flush, frame rates, pixel formats or long name; next is linked
// by the host). GCC 12 warns about fields a designated initialiser leaves out,
// though the language defines them as zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

constexpr host::AVCodec AudioEncoder(const char* name, host::CodecID id) {
    return {.name = name,
            .type = host::CODEC_TYPE_AUDIO,
            .id = id,
            .priv_data_size = 0,
            .init = AudioEncoderInit,
            .encode = AudioCopyEncode,
            .close = AudioEncoderClose};
}

constexpr host::AVCodec VideoEncoder(const char* name, host::CodecID id) {
    return {.name = name,
            .type = host::CODEC_TYPE_VIDEO,
            .id = id,
            .priv_data_size = kEncoderPrivSize,
            .init = VideoEncoderInit,
            .encode = VideoEncode,
            .close = VideoEncoderClose};
}

}  // namespace

host::AVCodec g_wmv3xEncoder = VideoEncoder("wmv3x", CODEC_ID_WMV3X);
host::AVCodec g_wmv2xEncoder = VideoEncoder("wmv2x", CODEC_ID_WMV2X);
host::AVCodec g_wmv1xEncoder = VideoEncoder("wmv1x", CODEC_ID_WMV1X);
host::AVCodec g_wma9xEncoder = AudioEncoder("wma9x", CODEC_ID_WMA9X);
host::AVCodec g_wma8xEncoder = AudioEncoder("wma8x", CODEC_ID_WMA8X);
host::AVCodec g_wma7xEncoder = AudioEncoder("wma7x", CODEC_ID_WMA7X);
host::AVCodec g_wmalslEncoder = AudioEncoder("wmalsl", CODEC_ID_WMALSL);

host::AVCodec g_wmv3xDecoder = {.name = "wmv3x",
                                .type = host::CODEC_TYPE_VIDEO,
                                .id = CODEC_ID_WMV3X,
                                .priv_data_size = kDecoderPrivSize,
                                .init = VideoDecoderInit,
                                .close = VideoDecoderClose,
                                .decode = VideoDecode};

host::AVCodec g_wma9Decoder = {.name = "wma9",
                               .type = host::CODEC_TYPE_AUDIO,
                               .id = CODEC_ID_WMA9X,
                               .priv_data_size = 1,  // nothing uses it, but the host expects a size
                               .init = AudioDecoderInit,
                               .close = AudioDecoderClose,
                               .decode = AudioCopyDecode};

#pragma GCC diagnostic pop
