#include "writer_video_encoder.h"

#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "asf_output_muxer.h"
#include "stream_config.h"

namespace {

const LONGLONG kDefaultFrameDuration = 400000;       // 25 frames per second
const LONGLONG kDefaultKeyFrameSpacing = 80000000;   // eight seconds

// The encoder may keep a picture past WriteSample: the sample stays alive
// until FFmpeg lets go of it.
void ReleaseSample(void* opaque, uint8_t* /*data*/) { static_cast<INSSBuffer*>(opaque)->Release(); }

const char* EncoderName(const GUID& subtype) {
    if (subtype == WMMEDIASUBTYPE_WMV1) return "wmv1";
    if (subtype == WMMEDIASUBTYPE_WMV2) return "wmv2";
    return nullptr;
}

}  // namespace

WriterVideoEncoder::WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                                       LONGLONG duration)
    : WriterStreamEncoder(output, codec), input(source), frameDuration(duration) {
    frame = av_frame_alloc();
}

WriterVideoEncoder::~WriterVideoEncoder() { av_frame_free(&frame); }

HRESULT WriterVideoEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   WriterStreamEncoder** created) {
    *created = nullptr;
    const char* name = EncoderName(output.MediaType().subtype);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    const WMVIDEOINFOHEADER* info = output.VideoInfo();
    if (!info) return NS_E_INVALID_OUTPUT_FORMAT;
    LONG width = info->bmiHeader.biWidth;
    LONG height = std::labs(info->bmiHeader.biHeight);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return NS_E_INVALID_OUTPUT_FORMAT;
    if (input.width != width || input.height != height) return NS_E_INVALID_INPUT_FORMAT;
    DWORD bitrate = output.Bitrate() ? output.Bitrate() : info->dwBitRate;
    if (bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    LONGLONG frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kDefaultFrameDuration;
    LONGLONG spacing = output.MaxKeyFrameSpacing() > 0 ? output.MaxKeyFrameSpacing() : kDefaultKeyFrameSpacing;

    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return E_OUTOFMEMORY;
    context->width = int(width);
    context->height = int(height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->bit_rate = bitrate;
    // The encoder counts in frames of the profile's nominal duration, which
    // is what its rate control spends the bits by.
    av_reduce(&context->time_base.num, &context->time_base.den, frameDuration, 10000000, 1 << 30);
    context->framerate = AVRational{context->time_base.den, context->time_base.num};
    int64_t gop = (spacing + frameDuration / 2) / frameDuration;
    context->gop_size = int(gop < 1 ? 1 : gop > 10000 ? 10000 : gop);
    context->max_b_frames = 0;
    // Quality 0 favours a steady rate, 100 a steady picture quality.
    context->qcompress = 0.3f + 0.4f * float(output.Quality()) / 100.0f;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS)) {
        context->thread_count = 0;  // as many as FFmpeg sees fit
    } else {
        context->thread_count = 1;  // these encoders refuse more
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return NS_E_VIDEO_CODEC_ERROR;
    }
    WriterVideoEncoder* encoder = new (std::nothrow) WriterVideoEncoder(muxer, context, input, frameDuration);
    if (!encoder) {
        avcodec_free_context(&context);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = (encoder->frame && encoder->packet) ? encoder->AttachToMuxer() : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete encoder;
        return hr;
    }
    *created = encoder;
    return S_OK;
}

HRESULT WriterVideoEncoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    size_t lumaSize = size_t(input.width) * size_t(input.height);
    int chromaWidth = int((input.width + 1) / 2);
    size_t chromaSize = size_t(chromaWidth) * size_t((input.height + 1) / 2);
    if (!bytes || length < lumaSize + 2 * chromaSize) return E_INVALIDARG;

    // The picture is encoded from the sample itself, not from a copy.
    AVBufferRef* ref = av_buffer_create(bytes, length, ReleaseSample, sample, AV_BUFFER_FLAG_READONLY);
    if (!ref) return E_OUTOFMEMORY;
    sample->AddRef();
    av_frame_unref(frame);
    frame->buf[0] = ref;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = int(input.width);
    frame->height = int(input.height);
    uint8_t* first = bytes + lumaSize;
    uint8_t* second = first + chromaSize;
    frame->data[0] = bytes;
    frame->data[1] = input.chromaUFirst ? first : second;  // U
    frame->data[2] = input.chromaUFirst ? second : first;  // V
    frame->linesize[0] = int(input.width);
    frame->linesize[1] = chromaWidth;
    frame->linesize[2] = chromaWidth;
    frame->pts = frameCount++;
    times.emplace_back(frame->pts, time);
    hr = Encode(frame);
    av_frame_unref(frame);
    return hr;
}

HRESULT WriterVideoEncoder::Drain() { return Encode(nullptr); }

void WriterVideoEncoder::Stamp(AVPacket* out) {
    // Packets come out in input order: find the sample time of this one.
    QWORD time = 0;
    while (!times.empty() && times.front().first < out->pts) times.pop_front();
    if (!times.empty() && times.front().first == out->pts) {
        time = times.front().second;
        times.pop_front();
    } else if (lastTimestamp >= 0) {
        time = QWORD(av_rescale_q(lastTimestamp + 1, muxer.TimeBase(streamIndex), AVRational{1, 10000000}));
    }
    AVRational base = muxer.TimeBase(streamIndex);
    int64_t ts = av_rescale_q(int64_t(time), AVRational{1, 10000000}, base);
    // The muxer needs strictly increasing times within a stream.
    if (ts <= lastTimestamp) ts = lastTimestamp + 1;
    lastTimestamp = ts;
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
