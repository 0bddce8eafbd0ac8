#include "writer/ffmpeg_video_segment_codec.h"

#include "writer/block_mean_picture.h"
#include "writer/packed_picture.h"
#include "writer/picture_measure.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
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
    // Every picture at the quantizer the writer's rate control gives it.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = 8 * FF_QP2LAMBDA;
    context->qmin = 1;
    context->qmax = 31;
    // No key frames of the encoder's own choosing: one the buffer cannot
    // take could not be taken back (and noise looked like a cut to it at
    // every picture). The segments start with theirs.
    av_opt_set_int(context, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Each picture's error: what a key frame's quantizer is chosen by.
    context->flags |= AV_CODEC_FLAG_PSNR;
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
    return [settings](const SegmentRatePlan& plan, std::unique_ptr<VideoSegmentCodec>* made) -> HRESULT {
        AVCodecContext* opened = OpenContext(settings);
        if (!opened) return NS_E_VIDEO_CODEC_ERROR;
        FfmpegVideoSegmentCodec* codec = new (std::nothrow) FfmpegVideoSegmentCodec(opened, settings, plan);
        if (!codec) {
            avcodec_free_context(&opened);
            return E_OUTOFMEMORY;
        }
        made->reset(codec);
        return codec->frame ? S_OK : E_OUTOFMEMORY;
    };
}

VideoRateModel FfmpegVideoSegmentCodec::Model(const FfmpegVideoSettings& settings) {
    // Every macroblock says that it is skipped: about three bits.
    return FootageRateModel(settings.width, settings.height, 3.0);
}

FfmpegVideoSegmentCodec::FfmpegVideoSegmentCodec(AVCodecContext* opened, const FfmpegVideoSettings& given,
                                                 const SegmentRatePlan& plan)
    : context(opened), settings(given), rate(plan) {
    frame = av_frame_alloc();
}

FfmpegVideoSegmentCodec::~FfmpegVideoSegmentCodec() {
    av_frame_free(&frame);
    avcodec_free_context(&context);
}

namespace {

// The model's guess may be short by this much: a picture is coded only
// when the guess, so enlarged, fits the buffer.
const double kGuessMargin = 1.3;

size_t PacketBits(const std::vector<AVPacket*>& out, size_t from) {
    size_t bits = 0;
    for (size_t i = from; i < out.size(); ++i) bits += size_t(out[i]->size) * 8;
    return bits;
}

}  // namespace

HRESULT FfmpegVideoSegmentCodec::Encode(const VideoSegmentPicture& picture, bool keyFrame,
                                        std::vector<AVPacket*>& out) {
    const double measure = keyFrame ? picture.activity : picture.change;
    int q = rate.Quantizer(keyFrame, measure);
    if (!keyFrame) {
        const double room = rate.Room(picture.duration);
        // A picture that changed as much as it has detail may come out as
        // dear as an I picture of it.
        auto guess = [&](int quantizer) {
            double bits = rate.Expected(false, measure, quantizer);
            if (picture.change >= 0.5 * picture.activity)
                bits = std::max(bits, rate.Expected(true, picture.activity, quantizer));
            return kGuessMargin * bits;
        };
        while (q < SegmentRateControl::kMaxQuantizer && guess(q) > room) ++q;
        const double share = rate.Share(picture.duration);
        // A picture the same as the one before has no change to lose.
        if (q == SegmentRateControl::kMaxQuantizer && picture.change >= SegmentRateControl::kUnchanged &&
            guess(q) > kGuessMargin * share)
            return EncodeLessChange(picture, share, out);
        // Not even the coarsest quantizer fits the buffer: the picture
        // before stays on screen instead.
        if (guess(q) > rate.BufferRoom(picture.duration)) {
            rate.Update(false, q, 0, measure, picture.duration, true);
            return S_OK;
        }
    }
    const size_t first = out.size();
    HRESULT hr = EncodeAt(picture, keyFrame, q, out);
    if (FAILED(hr)) return hr;
    size_t bits = PacketBits(out, first);
    double fullDetailBits = -1;  // of a key frame that had to lose detail
    if (keyFrame) {
        // The first picture sets the segment's quality: once more, on a
        // fresh encoder, when what it took says another quantizer fits.
        const int better = rate.KeyRetry(measure, q, double(bits));
        if (better > 0) {
            q = better;
            hr = EncodeKeyAgain(picture, q, first, out, &bits);
            if (FAILED(hr)) return hr;
        }
        // At the finest quantizer FFmpeg's intra pictures may come out worse
        // than at the next (on flat pictures): the better of the two.
        if (q == 1) {
            const double finest = PacketPsnr(out, first);
            hr = EncodeKeyAgain(picture, 2, first, out, &bits);
            if (FAILED(hr)) return hr;
            q = 2;
            if (PacketPsnr(out, first) < finest) {
                q = 1;
                hr = EncodeKeyAgain(picture, q, first, out, &bits);
                if (FAILED(hr)) return hr;
            }
        }
        // Too big for the buffer: the coarsest quantizer, then less and
        // less of the picture's detail.
        const double room = rate.BufferRoom(picture.duration), reducedRoom = rate.Room(picture.duration, true);
        VideoSegmentPicture reduced = picture;
        keyBlock = 1;
        for (int block = 1; double(bits) > (block <= 2 ? room : reducedRoom) && block <= 8; block *= 2) {
            if (block > 1) BlockMeanPicture(picture, settings.width, settings.height, block, smoothed, &reduced);
            if (block == 1 && q == SegmentRateControl::kMaxQuantizer) continue;
            if (block == 2) fullDetailBits = double(bits);
            q = SegmentRateControl::kMaxQuantizer;
            hr = EncodeKeyAgain(reduced, q, first, out, &bits);
            if (FAILED(hr)) return hr;
            keyBlock = block;
        }
        KeepHanded(reduced);
    } else {
        KeepHanded(picture);
    }
    const bool intra = out.size() > first && (out.back()->flags & AV_PKT_FLAG_KEY);
    rate.Update(intra, q, double(bits), intra ? picture.activity : picture.change, picture.duration, false,
                fullDetailBits);
    // A key frame without its detail says nothing of how key frames look,
    // nor a picture the same as the one before of how its quantizer does.
    if (fullDetailBits < 0 && (intra || picture.change >= SegmentRateControl::kUnchanged))
        rate.RecordQuality(PacketPsnr(out, first));
    return S_OK;
}

HRESULT FfmpegVideoSegmentCodec::EncodeLessChange(const VideoSegmentPicture& picture, double share,
                                                  std::vector<AVPacket*>& out) {
    const int width = settings.width, height = settings.height;
    VideoSegmentPicture source = picture;
    if (keyBlock > 1) BlockMeanPicture(picture, width, height, keyBlock, smoothed, &source);
    const double difference = MeanDifference(source.planes[0], source.strides[0], handed.data(), width, width, height);
    // In 256ths, so that the blend is exact integer arithmetic; the guess
    // may be short, so the buffer takes it only with the margin.
    const double bits = std::min(share, rate.BufferRoom(picture.duration) / kGuessMargin);
    const int kept = int(256.0 * rate.ChangeThatFits(bits, difference));
    if (kept <= 0) {
        // Not even a little of the change fits: the picture before stays
        // on screen, which costs nothing.
        rate.Update(false, SegmentRateControl::kMaxQuantizer, 0, picture.change, picture.duration, true);
        return S_OK;
    }
    // The picture handed over moves from the one before by kept/256 of the
    // way; what the encoder predicts from is close to the one before.
    uint8_t* to = handed.data();
    const PackedPicture layout(to, width, height);
    for (int p = 0; p < 3; ++p) {
        const int w = layout.widths[p];
        for (int y = 0; y < layout.heights[p]; ++y, to += w) {
            const uint8_t* from = source.planes[p] + intptr_t(y) * source.strides[p];
            for (int x = 0; x < w; ++x) to[x] = uint8_t(to[x] + (((int(from[x]) - int(to[x])) * kept + 128) >> 8));
        }
    }
    AVBufferRef* owner = av_buffer_alloc(handed.size());
    if (!owner) return E_OUTOFMEMORY;
    std::memcpy(owner->data, handed.data(), handed.size());
    const PackedPicture copy(owner->data, width, height);
    VideoSegmentPicture blended = picture;
    for (int p = 0; p < 3; ++p) {
        blended.planes[p] = copy.planes[p];
        blended.strides[p] = copy.widths[p];
    }
    const size_t first = out.size();
    HRESULT hr = EncodeAt(blended, false, SegmentRateControl::kMaxQuantizer, out, owner);
    if (FAILED(hr)) return hr;
    rate.UpdateReduced(double(PacketBits(out, first)), picture.change, difference * kept / 256.0, picture.duration);
    return S_OK;
}

void FfmpegVideoSegmentCodec::KeepHanded(const VideoSegmentPicture& picture) {
    handed.resize(PackedPicture::Size(settings.width, settings.height));
    uint8_t* to = handed.data();
    const PackedPicture layout(to, settings.width, settings.height);
    for (int p = 0; p < 3; ++p) {
        const int w = layout.widths[p];
        for (int y = 0; y < layout.heights[p]; ++y, to += w)
            std::memcpy(to, picture.planes[p] + intptr_t(y) * picture.strides[p], size_t(w));
    }
}

double FfmpegVideoSegmentCodec::PacketPsnr(const std::vector<AVPacket*>& out, size_t from) const {
    const double samples = double(settings.width) * double(settings.height);
    for (size_t i = from; i < out.size(); ++i) {
        size_t size = 0;
        const uint8_t* stats = av_packet_get_side_data(out[i], AV_PKT_DATA_QUALITY_STATS, &size);
        // quality (32 bits), picture type, error count, two reserved, then
        // each plane's sum of squared errors (64 bits).
        if (!stats || size < 16 || stats[5] < 1) continue;
        const double error = double(AV_RL64(stats + 8)) / samples;
        return 10.0 * std::log10(255.0 * 255.0 / std::max(error, 1e-3));
    }
    return 0;
}

HRESULT FfmpegVideoSegmentCodec::EncodeKeyAgain(const VideoSegmentPicture& picture, int quantizer, size_t first,
                                                std::vector<AVPacket*>& out, size_t* bits) {
    // The old encoder goes first: two at once would double a worker's memory.
    avcodec_free_context(&context);
    context = OpenContext(settings);
    if (!context) return NS_E_VIDEO_CODEC_ERROR;
    indices.clear();
    for (size_t i = first; i < out.size(); ++i) av_packet_free(&out[i]);
    out.resize(first);
    HRESULT hr = EncodeAt(picture, true, quantizer, out);
    *bits = PacketBits(out, first);
    return hr;
}

HRESULT FfmpegVideoSegmentCodec::EncodeAt(const VideoSegmentPicture& picture, bool keyFrame, int quantizer,
                                          std::vector<AVPacket*>& out, AVBufferRef* owner) {
    AVBufferRef* ref = owner;
    if (!ref) {
        BYTE* bytes = nullptr;
        DWORD length = 0;
        if (FAILED(picture.sample->GetBufferAndLength(&bytes, &length))) return NS_E_VIDEO_CODEC_ERROR;
        ref = av_buffer_create(bytes, length, ReleaseSample, picture.sample, AV_BUFFER_FLAG_READONLY);
        if (!ref) return E_OUTOFMEMORY;
        picture.sample->AddRef();
    }
    av_frame_unref(frame);
    frame->buf[0] = ref;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = context->width;
    frame->height = context->height;
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = const_cast<uint8_t*>(picture.planes[i]);
        frame->linesize[i] = picture.strides[i];
    }
    // The encoder counts its pictures from its first; the packets get the
    // stream's own numbers back.
    try {
        indices.push_back(picture.index);
    } catch (const std::bad_alloc&) {
        av_frame_unref(frame);
        return E_OUTOFMEMORY;
    }
    frame->pts = int64_t(indices.size()) - 1;
    frame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->quality = quantizer * FF_QP2LAMBDA;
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
