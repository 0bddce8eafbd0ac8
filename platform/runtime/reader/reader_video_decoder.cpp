#include "reader/reader_video_decoder.h"

#include <algorithm>
#include <new>

#include "common/picture_memory_budget.h"
#include "reader/reader_parallel_video_decoder.h"
#include "reader/reader_stream_header.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// What a stream's pool keeps for reuse: as many blocks as the stream may
// hold pictures at once (its read-ahead and the runs' decoders), so that a
// block is made once and then comes back, instead of being freed and made
// again, a page fault for every 4 KiB each time, for every picture past what
// the pool kept. The blocks the pool keeps never number more than the most
// the stream held at once.
size_t SparePictureBytes() {
    return std::min(ReaderParallelVideoDecoder::kPictureBudgetBytes, PictureMemoryBudget::Process()->TotalBytes());
}

}  // namespace

ReaderVideoDecoder::ReaderVideoDecoder(int typeWidth, int typeHeight, int64_t duration)
    : width(typeWidth), height(typeHeight), frameDuration(duration) {
    const uint32_t size = PackedPictureSize(width, height);
    if (size == 0) return;
    try {
        pictures = std::make_shared<SampleBufferPool>(size, SparePictureBytes());
    } catch (const std::bad_alloc&) {
        // Each picture then gets a buffer of its own.
    }
}

ReaderVideoDecoder::~ReaderVideoDecoder() { sws_freeContext(sws); }

std::unique_ptr<ReaderVideoDecoder> ReaderVideoDecoder::SingleThreadedCopy() const {
    std::unique_ptr<ReaderVideoDecoder> copy(new (std::nothrow) ReaderVideoDecoder(width, height, frameDuration));
    if (copy) {
        copy->layout = layout;
        copy->ownThreads = false;
        copy->pictures = pictures;
    }
    return copy;
}

void ReaderVideoDecoder::Configure(AVCodecContext* ctx) {
    if (!ownThreads) {
        ctx->thread_count = 1;
        return;
    }
    // Let FFmpeg pick the thread count; frame threads where the codec has them.
    ctx->thread_count = 0;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

HRESULT ReaderVideoDecoder::Convert(AVFrame* decoded, std::deque<ReaderSample>& out) {
    if (decoded->width <= 0 || decoded->height <= 0) return S_OK;
    // The declared size when it is usable, else the decoded one.
    int w = width, h = height;
    if (PackedPictureSize(w, h) == 0) {
        w = decoded->width;
        h = decoded->height;
    }
    uint32_t size = PackedPictureSize(w, h);
    if (size == 0) return S_OK;
    MediaBuffer* buffer = pictures && pictures->BlockSize() == size ? MediaBuffer::Create(pictures)
                                                                    : MediaBuffer::Create(size);
    if (!buffer) return E_OUTOFMEMORY;

    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* y = buffer->Data();
    uint8_t* first = y + size_t(w) * h;
    uint8_t* second = first + size_t(cw) * ch;
    uint8_t* planes[4] = {y, nullptr, nullptr, nullptr};
    if (layout == ReaderPictureLayout::YV12) {
        planes[1] = second;  // U
        planes[2] = first;   // V
    } else {
        planes[1] = first;
        planes[2] = second;
    }
    int strides[4] = {w, cw, cw, 0};

    bool plain = (decoded->format == AV_PIX_FMT_YUV420P || decoded->format == AV_PIX_FMT_YUVJ420P) &&
                 decoded->width == w && decoded->height == h;
    if (plain) {
        av_image_copy_plane(planes[0], strides[0], decoded->data[0], decoded->linesize[0], w, h);
        av_image_copy_plane(planes[1], strides[1], decoded->data[1], decoded->linesize[1], cw, ch);
        av_image_copy_plane(planes[2], strides[2], decoded->data[2], decoded->linesize[2], cw, ch);
    } else {
        sws = sws_getCachedContext(sws, decoded->width, decoded->height, AVPixelFormat(decoded->format), w, h,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) {
            ReleaseSampleBuffer(buffer);
            return NS_E_VIDEO_CODEC_ERROR;
        }
        sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
    }

    int64_t time = FrameTime(decoded);
    if (time == AV_NOPTS_VALUE) time = nextTime;
    int64_t duration = decoded->pkt_duration > 0 ? ToTime(decoded->pkt_duration) : frameDuration;
    nextTime = time + duration;
    out.emplace_back(buffer, time, duration, decoded->key_frame ? WM_SF_CLEANPOINT : 0);
    return S_OK;
}
