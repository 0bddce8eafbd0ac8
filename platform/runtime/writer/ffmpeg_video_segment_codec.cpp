#include "writer/ffmpeg_video_segment_codec.h"

#include <algorithm>
#include <climits>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

// The encoder may keep a picture past Encode: the sample stays alive until
// FFmpeg lets go of it.
void ReleaseSample(void* opaque, uint8_t* /*data*/) { static_cast<INSSBuffer*>(opaque)->Release(); }

}  // namespace

AVCodecContext* FfmpegVideoSegmentCodec::OpenContext(const FfmpegVideoSettings& settings) {
    AVCodecContext* context = settings.codec ? avcodec_alloc_context3(settings.codec) : nullptr;
    if (!context) return nullptr;
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->bit_rate = settings.bitRate;
    context->time_base = AVRational{settings.timeBaseNum, settings.timeBaseDen};
    context->framerate = AVRational{settings.timeBaseDen, settings.timeBaseNum};
    context->gop_size = settings.gopSize;
    context->max_b_frames = 0;
    context->qcompress = settings.qcompress;
    // A segment's encoder has no past to spread the bits over: the buffer
    // the profile asks for keeps each one near the bit rate.
    if (settings.bufferBits > 0) {
        context->rc_max_rate = settings.bitRate;
        context->rc_buffer_size = int(std::min<int64_t>(settings.bufferBits, INT_MAX));
    }
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The writer runs segments side by side; one thread each.
    context->thread_count = 1;
    // The rate control's complaints ("rc buffer underflow", once a picture
    // at low rates) are the encoder talking to itself: a runtime reports
    // through its results, and the host's log shows them only when verbose.
    context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_ERROR;
    if (avcodec_open2(context, settings.codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

VideoSegmentCodecFactory FfmpegVideoSegmentCodec::Factory(const FfmpegVideoSettings& settings) {
    return [settings](std::unique_ptr<VideoSegmentCodec>* made) -> HRESULT {
        AVCodecContext* opened = OpenContext(settings);
        if (!opened) return NS_E_VIDEO_CODEC_ERROR;
        FfmpegVideoSegmentCodec* codec = new (std::nothrow) FfmpegVideoSegmentCodec(opened);
        if (!codec) {
            avcodec_free_context(&opened);
            return E_OUTOFMEMORY;
        }
        made->reset(codec);
        return codec->frame ? S_OK : E_OUTOFMEMORY;
    };
}

FfmpegVideoSegmentCodec::FfmpegVideoSegmentCodec(AVCodecContext* opened) : context(opened) {
    frame = av_frame_alloc();
}

FfmpegVideoSegmentCodec::~FfmpegVideoSegmentCodec() {
    av_frame_free(&frame);
    avcodec_free_context(&context);
}

HRESULT FfmpegVideoSegmentCodec::Encode(const VideoSegmentPicture& picture, bool keyFrame,
                                        std::vector<AVPacket*>& out) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(picture.sample->GetBufferAndLength(&bytes, &length))) return NS_E_VIDEO_CODEC_ERROR;
    AVBufferRef* ref = av_buffer_create(bytes, length, ReleaseSample, picture.sample, AV_BUFFER_FLAG_READONLY);
    if (!ref) return E_OUTOFMEMORY;
    picture.sample->AddRef();
    av_frame_unref(frame);
    frame->buf[0] = ref;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = context->width;
    frame->height = context->height;
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = const_cast<uint8_t*>(picture.planes[i]);
        frame->linesize[i] = picture.strides[i];
    }
    // FFmpeg's one-pass rate control takes a picture's pts as the time since
    // the encoder began and owes the bit rate for all of it: the stream's own
    // index would make a later segment's encoder think it were seconds behind
    // and spend several times the rate. It counts from its first picture.
    try {
        indices.push_back(picture.index);
    } catch (const std::bad_alloc&) {
        av_frame_unref(frame);
        return E_OUTOFMEMORY;
    }
    frame->pts = int64_t(indices.size()) - 1;
    frame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    HRESULT hr = Send(frame, out);
    av_frame_unref(frame);
    return hr;
}

HRESULT FfmpegVideoSegmentCodec::Finish(std::vector<AVPacket*>& out) { return Send(nullptr, out); }

HRESULT FfmpegVideoSegmentCodec::Send(AVFrame* picture, std::vector<AVPacket*>& out) {
    int ret = avcodec_send_frame(context, picture);
    if (ret < 0 && !(picture == nullptr && ret == AVERROR_EOF)) return NS_E_VIDEO_CODEC_ERROR;
    for (;;) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) return E_OUTOFMEMORY;
        ret = avcodec_receive_packet(context, packet);
        if (ret < 0) {
            av_packet_free(&packet);
            return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? S_OK : NS_E_VIDEO_CODEC_ERROR;
        }
        if (packet->pts >= 0 && packet->pts < int64_t(indices.size())) packet->pts = indices[size_t(packet->pts)];
        packet->dts = packet->pts;
        try {
            out.push_back(packet);
        } catch (const std::bad_alloc&) {
            av_packet_free(&packet);
            return E_OUTOFMEMORY;
        }
    }
}
