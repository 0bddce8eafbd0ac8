/*
 * Codes video in segments that start with a key frame, each with a codec of its own, and muxes
 * them in input order. Write collects pictures in filling; when that is full, Submit queues it in
 * submitted and passes it to the worker pool, or codes it on the calling thread if there is no
 * pool or the pool refuses. EncodeSegment reports back through Progress, whose mutex guards
 * heldPictures and the done flags. MuxFinished takes finished segments from the front of the queue
 * on the caller's thread. Drain has to come last, to submit the partial segment and wait for the
 * rest.
 */
#include "writer_video_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "asf_output_muxer.h"
#include "ffmpeg_video_segment_codec.h"
#include "stream_config.h"
#include "worker_pool.h"

namespace {

const LONGLONG kDefaultFrameDuration = 400000;       // 25 frames per second
const LONGLONG kDefaultKeyFrameSpacing = 80000000;   // eight seconds
const int64_t kMostSegmentFrames = 10000;
const DWORD kDefaultBufferWindow = 5000;  // milliseconds

// Null for other subtypes, which Create reports as a codec that is not installed.
const char* EncoderName(const GUID& subtype) {
    if (subtype == WMMEDIASUBTYPE_WMV1) return "wmv1";
    if (subtype == WMMEDIASUBTYPE_WMV2) return "wmv2";
    return nullptr;
}

}  // namespace

// Shared by the queue and the worker's task. Until done is set, packets and result belong to the
// thread that codes the segment; afterwards they belong to the muxing thread, which reads them
// without the lock.
struct WriterVideoEncoder::Segment {
    std::vector<VideoSegmentPicture> warmUp;  // the last pictures before the segment
    std::vector<VideoSegmentPicture> pictures;
    std::vector<AVPacket*> packets;  // filled by the worker
    HRESULT result = S_OK;
    bool done = false;  // under Progress::mutex

    // Releases only what is left over: EncodeSegment nulls each sample it has released, and
    // MuxSegment leaves null packet pointers, which av_packet_free accepts.
    ~Segment() {
        for (auto* list : {&warmUp, &pictures})
            for (VideoSegmentPicture& p : *list)
                if (p.sample) p.sample->Release();
        for (AVPacket*& p : packets) av_packet_free(&p);
    }
};

WriterVideoEncoder::WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* description,
                                       const WriterInputFormat& source, LONGLONG duration, int frames,
                                       VideoSegmentCodecFactory make)
    : WriterStreamEncoder(output, description),
      input(source),
      frameDuration(duration),
      segmentFrames(frames),
      factory(std::move(make)) {}

// Waits until every queued segment is done, so no worker is still coding for this encoder
// afterwards. progress is null only if CreateSegmented failed before making it.
WriterVideoEncoder::~WriterVideoEncoder() {
    if (!progress) return;
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->changed.wait(lock, [this] {
        return std::all_of(submitted.begin(), submitted.end(), [](const auto& s) { return s->done; });
    });
}

namespace {

LONGLONG KeyFrameSpacing(const StreamConfig& output) {
    return output.MaxKeyFrameSpacing() > 0 ? output.MaxKeyFrameSpacing() : kDefaultKeyFrameSpacing;
}

int SegmentFrames(LONGLONG spacing, LONGLONG frameDuration) {
    // Rounds to the nearest whole picture: 80000000 / 400000 is 200, and a duration of 333667
    // gives 240. The duration must be above zero, which VideoTiming and Retime both see to.
    int64_t gop = (spacing + frameDuration / 2) / frameDuration;
    return int(std::clamp<int64_t>(gop, 1, kMostSegmentFrames));
}

// The checks every video stream passes, and its picture timing.
HRESULT VideoTiming(const StreamConfig& output, const WriterInputFormat& input, DWORD* bitrate,
                    LONGLONG* frameDuration, int* segmentFrames) {
    const WMVIDEOINFOHEADER* info = output.VideoInfo();
    if (!info) return NS_E_INVALID_OUTPUT_FORMAT;
    LONG width = info->bmiHeader.biWidth;
    // A bitmap header may give a negative height for top-down rows; only the size counts here.
    LONG height = std::labs(info->bmiHeader.biHeight);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return NS_E_INVALID_OUTPUT_FORMAT;
    if (input.width != width || input.height != height) return NS_E_INVALID_INPUT_FORMAT;
    *bitrate = output.Bitrate() ? output.Bitrate() : info->dwBitRate;
    if (*bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    *frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kDefaultFrameDuration;
    *segmentFrames = SegmentFrames(KeyFrameSpacing(output), *frameDuration);
    return S_OK;
}

}  // namespace

HRESULT WriterVideoEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   WriterStreamEncoder** created) {
    *created = nullptr;
    const char* name = EncoderName(output.MediaType().subtype);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    DWORD bitrate = 0;
    LONGLONG frameDuration = 0;
    int segmentFrames = 0;
    HRESULT hr = VideoTiming(output, input, &bitrate, &frameDuration, &segmentFrames);
    if (FAILED(hr)) return hr;

    FfmpegVideoSettings settings;
    settings.codec = codec;
    settings.width = int(input.width);
    settings.height = int(input.height);
    settings.bitRate = bitrate;
    // The encoder counts in frames of the profile's nominal duration, which
    // is what its rate control spends the bits by.
    av_reduce(&settings.timeBaseNum, &settings.timeBaseDen, frameDuration, 10000000, 1 << 30);
    settings.gopSize = segmentFrames;
    const DWORD window = output.BufferWindow() ? output.BufferWindow() : kDefaultBufferWindow;
    // Widened before the multiplication, since a DWORD would overflow: 1000000 bit/s over 5000 ms
    // is 5000000 bits, but the product before the division is 5000000000.
    settings.bufferBits = int64_t(bitrate) * window / 1000;
    // Quality 0 favours a steady rate, 100 a steady picture quality.
    settings.qcompress = 0.3f + 0.4f * float(output.Quality()) / 100.0f;
    AVCodecContext* context = FfmpegVideoSegmentCodec::OpenContext(settings);
    if (!context) return NS_E_VIDEO_CODEC_ERROR;
    // CreateSegmented takes over the context even when it fails, so it is not freed here.
    hr = CreateSegmented(output, input, muxer, context, FfmpegVideoSegmentCodec::Factory(settings), created);
    if (FAILED(hr)) return hr;
    // FFmpeg's rate control spends bit rate / frame rate on each picture and
    // counts the key-frame spacing in pictures: both follow the samples.
    WriterVideoEncoder* encoder = static_cast<WriterVideoEncoder*>(*created);
    // FFmpeg's rate control, started afresh, spends far above the rate on
    // its first second.
    encoder->warmUpFirstSegment = true;
    encoder->warmUpTime = kFfmpegWarmUpTime;
    // CreateSegmented has already set the timing, but before warmUpTime was known; the second call
    // works out warmUpFrames from it.
    encoder->SetTiming(encoder->frameDuration);
    // Retime calls this after Create has returned, so the settings are captured by value. A
    // measured duration of 500000 gives a time base of 1/20.
    encoder->retimedFactory = [settings](LONGLONG duration, int frames) {
        FfmpegVideoSettings retimed = settings;
        av_reduce(&retimed.timeBaseNum, &retimed.timeBaseDen, duration, 10000000, 1 << 30);
        retimed.gopSize = frames;
        return FfmpegVideoSegmentCodec::Factory(retimed);
    };
    return S_OK;
}

// Owns description on every path: it is freed here while there is no encoder, and goes with the
// encoder after that. *created stays null unless everything succeeded.
HRESULT WriterVideoEncoder::CreateSegmented(const StreamConfig& output, const WriterInputFormat& input,
                                            AsfOutputMuxer& muxer, AVCodecContext* description,
                                            VideoSegmentCodecFactory factory, WriterStreamEncoder** created) {
    *created = nullptr;
    DWORD bitrate = 0;
    LONGLONG frameDuration = 0;
    int segmentFrames = 0;
    HRESULT hr = VideoTiming(output, input, &bitrate, &frameDuration, &segmentFrames);
    if (FAILED(hr) || !factory) {
        avcodec_free_context(&description);
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    WriterVideoEncoder* encoder = new (std::nothrow)
        WriterVideoEncoder(muxer, description, input, frameDuration, segmentFrames, std::move(factory));
    if (!encoder) {
        avcodec_free_context(&description);
        return E_OUTOFMEMORY;
    }
    hr = encoder->packet ? encoder->AttachToMuxer() : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        try {
            encoder->progress = std::make_shared<Progress>();
            encoder->filling = std::make_shared<Segment>();
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    // The destructor copes with both half-built states: without progress it returns at once, and
    // with progress but nothing submitted its wait ends immediately.
    if (FAILED(hr)) {
        delete encoder;
        return hr;
    }
    encoder->pool = WorkerPool::Shared();
    // A pool without threads would never run a task; without a pool, Submit codes on the calling
    // thread.
    if (encoder->pool && encoder->pool->Size() == 0) encoder->pool.reset();
    // Needed before SetTiming, which derives the segment length from the spacing and the queue
    // limit from the pool.
    encoder->keyFrameSpacing = KeyFrameSpacing(output);
    encoder->SetTiming(frameDuration);
    *created = encoder;
    return S_OK;
}

// Derives all the limits that depend on the picture duration, so it must run again whenever the
// duration or warmUpTime changes. The duration must be above zero, as it is a divisor.
void WriterVideoEncoder::SetTiming(LONGLONG duration) {
    frameDuration = duration;
    segmentFrames = SegmentFrames(keyFrameSpacing, duration);
    const size_t workers = pool ? size_t(pool->Size()) : 0;
    warmUpFrames = size_t(std::min<LONGLONG>(warmUpTime / frameDuration, segmentFrames));
    // 4:2:0 pictures take one and a half bytes per pixel: 1920 x 1080 gives 3110400.
    const size_t pictureBytes = size_t(input.width) * size_t(input.height) * 3 / 2;
    // The tighter of the memory and time limits applies, but at least one picture is allowed. With
    // a budget of 300, segments of 200 and eight workers, maxSubmitted below is 300 / 200 + 2 = 3;
    // without a pool it is 1.
    pictureBudget =
        std::max<size_t>(std::min<size_t>(kHeldPictureBytes / pictureBytes, size_t(kHeldPictureTime / frameDuration)), 1);
    // More segments at a time than the pictures held allow would only wait;
    // each one running costs an encoder's own memory.
    maxSubmitted = std::clamp<size_t>(pictureBudget / size_t(segmentFrames) + 2, 1, std::max<size_t>(workers, 1));
}

void WriterVideoEncoder::Retime(LONGLONG measured) {
    LONGLONG difference = measured > frameDuration ? measured - frameDuration : frameDuration - measured;
    // Differences of up to one percent are ignored. Against 400000, a measured 403000 changes
    // nothing, while 333667 sets a new timing.
    if (measured <= 0 || difference * 100 <= frameDuration) return;
    // Only while the first segment is still filling: all segments keep one rate.
    if (!submitted.empty()) return;
    SetTiming(measured);
    // A codec that counts by pictures is told the new rate too.
    if (retimedFactory) factory = retimedFactory(measured, segmentFrames);
}

// Runs on a worker or on the calling thread and touches nothing but its arguments. The warm-up
// pictures go through the codec first, and their packets are thrown away.
void WriterVideoEncoder::EncodeSegment(Segment& segment, const VideoSegmentCodecFactory& factory,
                                       Progress& progress) {
    std::unique_ptr<VideoSegmentCodec> codec;
    std::vector<AVPacket*> packets;
    HRESULT hr = factory(&codec);
    auto encode = [&](VideoSegmentPicture& picture, bool key) {
        // After a failure the pictures still pass through here uncoded, so that their samples are
        // released and heldPictures falls again; otherwise they would go on using up the budget
        // Write waits for.
        if (SUCCEEDED(hr)) hr = codec->Encode(picture, key, packets);
        // The codec holds its own reference for as long as it needs one.
        picture.sample->Release();
        picture.sample = nullptr;
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            --progress.heldPictures;
        }
        progress.changed.notify_all();
    };
    for (VideoSegmentPicture& picture : segment.warmUp) encode(picture, false);
    // What the warm-up produced only primed the encoder.
    size_t primingLeft = segment.warmUp.size() - std::min(segment.warmUp.size(), packets.size());
    // With ten warm-up pictures and eight packets so far, primingLeft is 2: the codec still holds
    // two, and they come out ahead of the segment's own packets.
    for (AVPacket*& p : packets) av_packet_free(&p);
    packets.clear();
    // The key frame lets the segment decode without the one before it, whose pictures went through
    // another codec.
    for (size_t i = 0; i < segment.pictures.size(); ++i) encode(segment.pictures[i], i == 0);
    if (SUCCEEDED(hr)) hr = codec->Finish(packets);
    // Destroying the codec before done is set means it no longer holds samples when a waiting
    // thread sees the segment as finished.
    codec.reset();
    // The first packets of a picture each, in order, are those the warm-up
    // held back: dropped too.
    primingLeft = std::min(primingLeft, packets.size());
    for (size_t i = 0; i < primingLeft; ++i) av_packet_free(&packets[i]);
    packets.erase(packets.begin(), packets.begin() + std::ptrdiff_t(primingLeft));
    {
        // Packets and result are stored under the same lock as done, so a thread that sees done
        // set also sees them complete.
        std::lock_guard<std::mutex> lock(progress.mutex);
        segment.packets = std::move(packets);
        segment.result = hr;
        segment.done = true;
    }
    progress.changed.notify_all();
}

HRESULT WriterVideoEncoder::MuxSegment(Segment& segment) {
    if (FAILED(segment.result)) return segment.result;
    HRESULT hr = S_OK;
    // After a failed write the remaining packets are still freed, but no longer stamped or muxed.
    for (AVPacket*& p : segment.packets) {
        if (SUCCEEDED(hr)) {
            Stamp(p);
            p->stream_index = streamIndex;
            hr = muxer.Write(p);  // takes the packet's reference
        }
        av_packet_free(&p);
    }
    return hr;
}

// Muxes finished segments strictly from the front, so one slow segment holds back those behind it.
// With wait set it blocks until done() holds, the queue is empty or the front is finished;
// otherwise it takes just what is ready. done runs with the progress mutex held, so it may read
// heldPictures but must not lock.
template <class Done>
HRESULT WriterVideoEncoder::MuxFinished(bool wait, Done done) {
    for (;;) {
        std::shared_ptr<Segment> head;
        {
            std::unique_lock<std::mutex> lock(progress->mutex);
            if (wait)
                progress->changed.wait(lock, [&] { return done() || submitted.empty() || submitted.front()->done; });
            if (submitted.empty() || !submitted.front()->done) return S_OK;
            // The segment leaves the queue before it is muxed, and the lock is dropped meanwhile
            // so that workers can go on reporting.
            head = std::move(submitted.front());
            submitted.pop_front();
        }
        // Muxing, and with it every sink callback, stays on this thread.
        HRESULT hr = MuxSegment(*head);
        if (FAILED(hr)) return hr;
        if (wait) {
            // Without this check the loop would wait for further segments although the caller
            // already has the room it asked for.
            std::lock_guard<std::mutex> lock(progress->mutex);
            if (done()) return S_OK;
        }
    }
}

HRESULT WriterVideoEncoder::HoldWarmUp(Segment& segment, std::vector<VideoSegmentPicture>::const_iterator from,
                                       size_t count) {
    if (!count) return S_OK;
    try {
        segment.warmUp.assign(from, from + std::ptrdiff_t(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Two segments now point to the same samples, and each releases its own reference. These
    // pictures also count as held, because EncodeSegment counts them down one by one.
    for (VideoSegmentPicture& p : segment.warmUp) p.sample->AddRef();
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->heldPictures += count;
    return S_OK;
}

HRESULT WriterVideoEncoder::Submit() {
    if (filling->pictures.empty()) return S_OK;
    // Waits for a free place in the queue, muxing finished segments from its front until there is
    // one.
    HRESULT hr = MuxFinished(true, [this] { return submitted.size() < maxSubmitted; });
    if (FAILED(hr)) return hr;
    std::shared_ptr<Segment> segment = std::move(filling);
    filling = std::make_shared<Segment>();
    const size_t count = segment->pictures.size();
    // With 200 pictures and a warmUpFrames of 25, the next segment warms up on pictures 175 to 199
    // of this one.
    const size_t lead = std::min(warmUpFrames, count);
    // The first segment has no pictures before it: an encoder that needs it
    // warms up on the segment's own first ones.
    if (warmUpFirstSegment && !firstSubmitted) {
        firstSubmitted = true;
        hr = HoldWarmUp(*segment, segment->pictures.begin(), lead);
        if (FAILED(hr)) return hr;
    }
    submitted.push_back(segment);
    // The next segment warms up on the end of this one.
    hr = HoldWarmUp(*filling, segment->pictures.end() - std::ptrdiff_t(lead), lead);
    if (FAILED(hr)) return hr;
    // Coding may start only now: EncodeSegment releases and nulls the very samples that the
    // warm-up copies above were taken from.
    if (!pool) {
        EncodeSegment(*segment, factory, *progress);
        return S_OK;
    }
    // The task holds everything it touches, so that it never outlives what it uses.
    std::shared_ptr<Progress> shared = progress;
    VideoSegmentCodecFactory make = factory;
    if (!pool->Submit([segment, shared, make] { EncodeSegment(*segment, make, *shared); }))
        EncodeSegment(*segment, factory, *progress);
    return S_OK;
}

HRESULT WriterVideoEncoder::Write(QWORD time, INSSBuffer* sample) {
    // A failure in queueing, coding or muxing is final: later calls to Write and Drain return the
    // same code.
    if (FAILED(failure)) return failure;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    size_t lumaSize = size_t(input.width) * size_t(input.height);
    // Odd sizes round up. A 5 x 3 picture has 15 luma bytes and two chroma planes of 3 x 2, so the
    // sample needs 27 bytes.
    int chromaWidth = int((input.width + 1) / 2);
    size_t chromaSize = size_t(chromaWidth) * size_t((input.height + 1) / 2);
    // This does not set failure, so a short sample is refused but the next one is still accepted.
    if (!bytes || length < lumaSize + 2 * chromaSize) return E_INVALIDARG;

    // Pictures wait for their encoder in the sample itself, not in a copy.
    VideoSegmentPicture picture;
    const BYTE* first = bytes + lumaSize;
    const BYTE* second = first + chromaSize;
    picture.planes[0] = bytes;
    picture.planes[1] = input.chromaUFirst ? first : second;  // U
    picture.planes[2] = input.chromaUFirst ? second : first;  // V
    picture.strides[0] = int(input.width);
    picture.strides[1] = picture.strides[2] = chromaWidth;
    // The index comes back as the packet's pts, by which Stamp finds the sample time again.
    picture.index = frameCount;
    picture.time = time;
    // The distance between the first two pictures is the measured duration. times is already empty
    // if the first picture's packet has been stamped.
    if (frameCount == 1 && !times.empty() && time > times.front().second) Retime(LONGLONG(time - times.front().second));
    // Pictures in filling count as held too, so a segment longer than the budget can use it up
    // alone. The wait then ends once submitted is empty, and filling keeps growing.
    hr = MuxFinished(true, [this] { return progress->heldPictures < pictureBudget; });
    if (SUCCEEDED(hr)) {
        try {
            filling->pictures.push_back(picture);
            times.emplace_back(picture.index, time);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) return failure = hr;
    // The reference is taken only after both containers have grown, so a failure above leaves the
    // caller's sample count as it was.
    sample->AddRef();
    filling->pictures.back().sample = sample;
    ++frameCount;
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        ++progress->heldPictures;
    }
    if (filling->pictures.size() >= size_t(segmentFrames)) hr = Submit();
    // Muxes whatever has finished in the meantime, without waiting.
    if (SUCCEEDED(hr)) hr = MuxFinished(false, [] { return true; });
    if (FAILED(hr)) failure = hr;
    return hr;
}

HRESULT WriterVideoEncoder::Drain() {
    if (FAILED(failure)) return failure;
    HRESULT hr = Submit();
    // The condition never holds, so this returns only when the queue is empty or a segment has
    // failed.
    if (SUCCEEDED(hr)) hr = MuxFinished(true, [] { return false; });
    if (FAILED(hr)) failure = hr;
    return hr;
}

// On entry pts is a picture index; on return it is a time in the muxer's base. Must be called in
// muxing order, since it uses up times from the front and remembers the last timestamp.
void WriterVideoEncoder::Stamp(AVPacket* out) {
    // Packets come out in input order: find the sample time of this one.
    QWORD time = 0;
    while (!times.empty() && times.front().first < out->pts) times.pop_front();
    if (!times.empty() && times.front().first == out->pts) {
        time = times.front().second;
        times.pop_front();
    } else if (lastTimestamp >= 0) {
        // A packet without a matching picture is placed one tick after the previous one.
        time = QWORD(av_rescale_q(lastTimestamp + 1, muxer.TimeBase(streamIndex), AVRational{1, 10000000}));
    }
    AVRational base = muxer.TimeBase(streamIndex);
    // Distinct sample times can fall on the same tick: in a millisecond base 402000 and 404000
    // both give 40, and the second goes out as 41.
    int64_t ts = av_rescale_q(int64_t(time), AVRational{1, 10000000}, base);
    // The muxer needs strictly increasing times within a stream.
    if (ts <= lastTimestamp) ts = lastTimestamp + 1;
    lastTimestamp = ts;
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
