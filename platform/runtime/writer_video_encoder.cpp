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
                                       const VideoParameters& videoParameters, LONGLONG duration)
    : WriterStreamEncoder(output, codec), input(source), parameters(videoParameters), frameDuration(duration) {
    frame = av_frame_alloc();
}

WriterVideoEncoder::~WriterVideoEncoder() {
    if (held) held->Release();
    av_frame_free(&frame);
}

// Opens FFmpeg's encoder for pictures of frameDuration (100-ns units): its
// rate control spends bit rate / frame rate on each picture, and counts the
// key-frame spacing in pictures.
AVCodecContext* WriterVideoEncoder::OpenContext(const VideoParameters& p, LONGLONG frameDuration) {
    AVCodecContext* context = avcodec_alloc_context3(p.codec);
    if (!context) return nullptr;
    context->width = int(p.width);
    context->height = int(p.height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->bit_rate = p.bitrate;
    av_reduce(&context->time_base.num, &context->time_base.den, frameDuration, 10000000, 1 << 30);
    context->framerate = AVRational{context->time_base.den, context->time_base.num};
    int64_t gop = (p.keyFrameSpacing + frameDuration / 2) / frameDuration;
    context->gop_size = int(gop < 1 ? 1 : gop > 10000 ? 10000 : gop);
    context->max_b_frames = 0;
    // Quality 0 favours a steady rate, 100 a steady picture quality.
    context->qcompress = 0.3f + 0.4f * float(p.quality) / 100.0f;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (p.codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS)) {
        context->thread_count = 0;  // as many as FFmpeg sees fit
    } else {
        context->thread_count = 1;  // these encoders refuse more
    }
    if (avcodec_open2(context, p.codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

HRESULT WriterVideoEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   WriterStreamEncoder** created) {
    *created = nullptr;
    const char* name = EncoderName(output.MediaType().subtype);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    const WMVIDEOINFOHEADER* info = output.VideoInfo();
    if (!info) return NS_E_INVALID_OUTPUT_FORMAT;
    VideoParameters p;
    p.codec = codec;
    p.width = info->bmiHeader.biWidth;
    p.height = std::labs(info->bmiHeader.biHeight);
    if (p.width <= 0 || p.height <= 0 || p.width > 8192 || p.height > 8192) return NS_E_INVALID_OUTPUT_FORMAT;
    if (input.width != p.width || input.height != p.height) return NS_E_INVALID_INPUT_FORMAT;
    p.bitrate = output.Bitrate() ? output.Bitrate() : info->dwBitRate;
    if (p.bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    p.keyFrameSpacing = output.MaxKeyFrameSpacing() > 0 ? output.MaxKeyFrameSpacing() : kDefaultKeyFrameSpacing;
    p.quality = output.Quality();
    LONGLONG frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kDefaultFrameDuration;

    // Opened at the nominal rate for the stream's codec data; reopened at
    // the samples' own rate once the first two tell it.
    AVCodecContext* context = OpenContext(p, frameDuration);
    if (!context) return NS_E_VIDEO_CODEC_ERROR;
    WriterVideoEncoder* encoder = new (std::nothrow) WriterVideoEncoder(muxer, context, input, p, frameDuration);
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
    HRESULT hr = CheckSample(sample);
    if (FAILED(hr)) return hr;
    if (frameCount == 0 && !held) {
        // The first picture waits for the second, whose time gives the rate.
        held = sample;
        held->AddRef();
        heldTime = time;
        return S_OK;
    }
    if (held) {
        if (time > heldTime) Retime(LONGLONG(time - heldTime));
        hr = EncodeHeld();
        if (FAILED(hr)) return hr;
    }
    return EncodeSample(time, sample);
}

void WriterVideoEncoder::Retime(LONGLONG measured) {
    LONGLONG difference = measured > frameDuration ? measured - frameDuration : frameDuration - measured;
    if (difference * 100 <= frameDuration) return;
    AVCodecContext* reopened = OpenContext(parameters, measured);
    if (!reopened) return;  // the nominal rate still works
    avcodec_free_context(&context);
    context = reopened;
    frameDuration = measured;
}

HRESULT WriterVideoEncoder::EncodeHeld() {
    INSSBuffer* sample = held;
    held = nullptr;
    HRESULT hr = EncodeSample(heldTime, sample);
    sample->Release();
    return hr;
}

HRESULT WriterVideoEncoder::CheckSample(INSSBuffer* sample) const {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    return bytes && length >= input.PictureSize() ? S_OK : E_INVALIDARG;
}

HRESULT WriterVideoEncoder::EncodeSample(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    size_t lumaSize = size_t(input.width) * size_t(input.height);
    int chromaWidth = int((input.width + 1) / 2);
    size_t chromaSize = size_t(chromaWidth) * size_t((input.height + 1) / 2);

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

HRESULT WriterVideoEncoder::Drain() {
    if (held) {
        HRESULT hr = EncodeHeld();
        if (FAILED(hr)) return hr;
    }
    return Encode(nullptr);
}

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
    int64_t ts = MuxingTimestamp(time);
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
