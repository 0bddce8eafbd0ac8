#include "writer/writer_video_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "writer/asf_output_muxer.h"
#include "writer/ffmpeg_video_segment_codec.h"
#include "writer/picture_measure.h"
#include "profile/stream_config.h"
#include "common/worker_pool.h"

namespace {

const LONGLONG kDefaultFrameDuration = 400000;      // 25 frames per second
const LONGLONG kDefaultKeyFrameSpacing = 80000000;  // eight seconds
const int64_t kMostSegmentFrames = 10000;
const DWORD kDefaultBufferWindow = 5000;  // milliseconds

const char* EncoderName(const GUID& subtype) {
    if (subtype == WMMEDIASUBTYPE_WMV1) return "wmv1";
    if (subtype == WMMEDIASUBTYPE_WMV2) return "wmv2";
    return nullptr;
}

}  // namespace

// A picture as its segment holds it until encoded.
struct WriterVideoEncoder::HeldPicture {
    VideoSegmentPicture picture;  // one reference to the sample
    ~HeldPicture() {
        if (picture.sample) picture.sample->Release();
    }
};

// A segment takes its pictures as they come; its encoder starts once it has
// them all and its plan is made, and lets go of each picture once encoded.
struct WriterVideoEncoder::Segment {
    size_t index = 0;  // in the stream
    // The calling thread's until the segment is scheduled:
    std::vector<std::shared_ptr<HeldPicture>> pictures;
    LONGLONG duration = 0;
    double change = 0;  // the sum of the measures after the first picture
    bool closed = false;
    bool planned = false;
    SegmentRatePlan plan;
    // Under Progress::mutex:
    bool scheduled = false;  // a task runs, or waits to run, for it
    bool done = false;       // packets and result final
    // The running task's own, the calling thread's once done:
    std::vector<AVPacket*> packets;
    SegmentRateResult rate;
    HRESULT result = S_OK;

    ~Segment() {
        for (AVPacket*& p : packets) av_packet_free(&p);
    }
};

WriterVideoEncoder::WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* description,
                                       const WriterInputFormat& source, LONGLONG duration, int frames,
                                       VideoSegmentCodecFactory make, VideoRatePlan ratePlan)
    : WriterStreamEncoder(output, description),
      input(source),
      frameDuration(duration),
      segmentFrames(frames),
      factory(std::move(make)),
      plan(std::move(ratePlan)) {}

WriterVideoEncoder::~WriterVideoEncoder() {
    if (!progress) return;
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->changed.wait(lock, [this] {
        return std::none_of(segments.begin(), segments.end(), [](const auto& s) { return s->scheduled; });
    });
}

namespace {

LONGLONG KeyFrameSpacing(const StreamConfig& output) {
    return output.MaxKeyFrameSpacing() > 0 ? output.MaxKeyFrameSpacing() : kDefaultKeyFrameSpacing;
}

int SegmentFrames(LONGLONG spacing, LONGLONG frameDuration) {
    int64_t gop = (spacing + frameDuration / 2) / frameDuration;
    return int(std::clamp<int64_t>(gop, 1, kMostSegmentFrames));
}

}  // namespace

HRESULT WriterVideoEncoder::CheckStream(const StreamConfig& output, const WriterInputFormat& input,
                                        bool (*sizeSupported)(int width, int height), VideoTiming* timing) {
    const WMVIDEOINFOHEADER* info = output.VideoInfo();
    if (!info) return NS_E_INVALID_OUTPUT_FORMAT;
    LONG width = info->bmiHeader.biWidth;
    LONG height = std::labs(info->bmiHeader.biHeight);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return NS_E_INVALID_OUTPUT_FORMAT;
    if (sizeSupported && !sizeSupported(int(width), int(height))) return NS_E_INVALID_OUTPUT_FORMAT;
    if (input.width != width || input.height != height) return NS_E_INVALID_INPUT_FORMAT;
    timing->bitrate = StreamBitrate(output);
    if (timing->bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    timing->frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kDefaultFrameDuration;
    timing->segmentFrames = SegmentFrames(KeyFrameSpacing(output), timing->frameDuration);
    return S_OK;
}

HRESULT WriterVideoEncoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   WriterStreamEncoder** created) {
    *created = nullptr;
    const char* name = EncoderName(output.MediaType().subtype);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    VideoTiming timing;
    HRESULT hr = CheckStream(output, input, nullptr, &timing);
    if (FAILED(hr)) return hr;

    FfmpegVideoSettings settings;
    settings.codec = codec;
    settings.width = int(input.width);
    settings.height = int(input.height);
    settings.bitRate = timing.bitrate;
    // The codec data carries the picture rate.
    av_reduce(&settings.timeBaseNum, &settings.timeBaseDen, timing.frameDuration, 10000000, 1 << 30);
    settings.gopSize = timing.segmentFrames;
    AVCodecContext* context = FfmpegVideoSegmentCodec::OpenContext(settings);
    if (!context) return NS_E_VIDEO_CODEC_ERROR;
    hr = CreateSegmented(output, input, muxer, context, FfmpegVideoSegmentCodec::Factory(settings),
                         FfmpegVideoSegmentCodec::Model(settings), created);
    if (FAILED(hr)) return hr;
    WriterVideoEncoder* encoder = static_cast<WriterVideoEncoder*>(*created);
    encoder->retimedFactory = [settings](LONGLONG duration, int frames) {
        FfmpegVideoSettings retimed = settings;
        av_reduce(&retimed.timeBaseNum, &retimed.timeBaseDen, duration, 10000000, 1 << 30);
        retimed.gopSize = frames;
        return FfmpegVideoSegmentCodec::Factory(retimed);
    };
    return S_OK;
}

HRESULT WriterVideoEncoder::CreateSegmented(const StreamConfig& output, const WriterInputFormat& input,
                                            AsfOutputMuxer& muxer, AVCodecContext* description,
                                            VideoSegmentCodecFactory factory, const VideoRateModel& fallback,
                                            WriterStreamEncoder** created) {
    *created = nullptr;
    VideoTiming timing;
    HRESULT hr = CheckStream(output, input, nullptr, &timing);
    if (FAILED(hr) || !factory) {
        avcodec_free_context(&description);
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    const DWORD window = output.BufferWindow() ? output.BufferWindow() : kDefaultBufferWindow;
    // Quality 100 allows the finest quantizer, 0 nothing finer than 5.
    const int minQuantizer = 1 + (100 - int(std::min<DWORD>(output.Quality(), 100))) / 25;
    WriterVideoEncoder* encoder = new (std::nothrow)
        WriterVideoEncoder(muxer, description, input, timing.frameDuration, timing.segmentFrames, std::move(factory),
                           VideoRatePlan(double(timing.bitrate), double(window), minQuantizer, fallback));
    if (!encoder) {
        avcodec_free_context(&description);
        return E_OUTOFMEMORY;
    }
    hr = encoder->packet ? encoder->AttachToMuxer() : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        try {
            encoder->progress = std::make_shared<Progress>();
            encoder->filling = std::make_shared<Segment>();
            encoder->segments.push_back(encoder->filling);
            encoder->segmentsMade = 1;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        delete encoder;
        return hr;
    }
    encoder->pool = WorkerPool::Shared();
    if (encoder->pool && encoder->pool->Size() == 0) encoder->pool.reset();
    encoder->keyFrameSpacing = KeyFrameSpacing(output);
    try {
        encoder->memoryShare = std::make_unique<PictureMemoryBudget::Share>(PictureMemoryBudget::Process(),
                                                                            PictureMemoryBudget::Share::kWriterWeight);
    } catch (const std::bad_alloc&) {
        // The stream then holds what a stream alone would.
    }
    encoder->SetTiming(timing.frameDuration);
    *created = encoder;
    return S_OK;
}

size_t WriterVideoEncoder::PicturesWithin(size_t bytes) const {
    const size_t pictureBytes = std::max<size_t>(size_t(input.width) * size_t(input.height) * 3 / 2, 1);
    return std::max<size_t>(std::min<size_t>(bytes / pictureBytes, size_t(kHeldPictureTime / frameDuration)), 1);
}

void WriterVideoEncoder::SetTiming(LONGLONG duration) {
    frameDuration = duration;
    // A segment's encoder starts once it has all its pictures: a spacing
    // longer than half of what may be held gets key frames more often (the
    // profile's spacing is a most), not more memory. The segments are cut
    // from the fixed limits alone, never from the process's budget, which
    // depends on what else runs: the bytes must not.
    const size_t heldAtMost = PicturesWithin(kHeldPictureBytes);
    segmentFrames = std::min(SegmentFrames(keyFrameSpacing, duration), int(std::max<size_t>(heldAtMost / 2, 1)));
    RefreshBudget();
}

void WriterVideoEncoder::RefreshBudget() {
    const size_t workers = pool ? size_t(pool->Size()) : 0;
    pictureBudget = PicturesWithin(std::min(kHeldPictureBytes, memoryShare ? memoryShare->Bytes() : kHeldPictureBytes));
    // More segments at a time than the pictures held allow would only wait;
    // each one running costs an encoder's own memory, and no more can run
    // than the plan lets start. Besides them, the filling one.
    const size_t running = std::min({pictureBudget / size_t(segmentFrames), workers, VideoRatePlan::kFeedbackDistance});
    maxSegments = std::max<size_t>(running + 1, 2);
    // Held pictures beyond those of all those segments but one
    // would be a matter of how the workers happen to run: the peak memory
    // would depend on the timing, and grow with the length of the stream.
    pictureBudget = std::min(pictureBudget, std::max<size_t>((maxSegments - 1) * size_t(segmentFrames), 1));
}

void WriterVideoEncoder::Retime(LONGLONG measured) {
    LONGLONG difference = measured > frameDuration ? measured - frameDuration : frameDuration - measured;
    if (measured <= 0 || difference * 100 <= frameDuration) return;
    // Only while no encoder has started: all segments keep one rate.
    if (timingFixed) return;
    SetTiming(measured);
    // A codec that counts by pictures is told the new rate too.
    if (retimedFactory) factory = retimedFactory(measured, segmentFrames);
}

void WriterVideoEncoder::FixTiming() {
    timingFixed = true;
    PlanReady();
}

void WriterVideoEncoder::EncodeSegment(Segment& segment, const VideoSegmentCodecFactory& factory, Progress& progress) {
    std::unique_ptr<VideoSegmentCodec> codec;
    // A segment closed without pictures (a stream drained before any) has nothing to encode.
    if (!segment.pictures.empty()) segment.result = factory(segment.plan, &codec);
    for (std::shared_ptr<HeldPicture>& held : segment.pictures) {
        if (SUCCEEDED(segment.result))
            segment.result = codec->Encode(held->picture, &held == &segment.pictures.front(), segment.packets);
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            --progress.heldPictures;
        }
        // The codec holds its own reference for as long as it needs one.
        held.reset();
        progress.changed.notify_all();
    }
    if (codec && SUCCEEDED(segment.result)) segment.result = codec->Finish(segment.packets);
    if (codec) segment.rate = codec->RateResult();
    codec.reset();
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        segment.done = true;
        segment.scheduled = false;
    }
    progress.changed.notify_all();
}

void WriterVideoEncoder::Schedule(const std::shared_ptr<Segment>& segment) {
    if (!timingFixed || !segment->closed || !segment->planned) return;
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (segment->scheduled || segment->done) return;
        segment->scheduled = true;
    }
    if (!pool) {
        EncodeSegment(*segment, factory, *progress);
        return;
    }
    // The task holds everything it touches, so that it never outlives what it uses.
    std::shared_ptr<Progress> shared = progress;
    VideoSegmentCodecFactory make = factory;
    if (!pool->Submit([segment, shared, make] { EncodeSegment(*segment, make, *shared); }))
        EncodeSegment(*segment, factory, *progress);
}

void WriterVideoEncoder::PlanReady() {
    if (!timingFixed) return;
    // Copied: a segment encoded on this thread may be muxed meanwhile.
    const std::vector<std::shared_ptr<Segment>> waiting(segments.begin(), segments.end());
    for (const std::shared_ptr<Segment>& segment : waiting) {
        if (segment->planned) continue;
        if (!segment->closed || !plan.CanPlan(segment->index)) return;
        segment->planned = true;
        if (!segment->pictures.empty())
            segment->plan =
                plan.Plan(segment->index, segment->duration, int(segment->pictures.size()), segment->change);
        Schedule(segment);
    }
}

HRESULT WriterVideoEncoder::Upcoming(std::shared_ptr<Segment>* upcoming) {
    HRESULT hr = MuxFinished(true, [this] { return segments.size() < maxSegments; });
    if (FAILED(hr)) return hr;
    try {
        std::shared_ptr<Segment> made = std::make_shared<Segment>();
        made->index = segmentsMade++;
        segments.push_back(made);
        *upcoming = std::move(made);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void WriterVideoEncoder::Close(const std::shared_ptr<Segment>& segment) {
    segment->closed = true;
    PlanReady();
}

HRESULT WriterVideoEncoder::MuxSegment(Segment& segment) {
    if (FAILED(segment.result)) return segment.result;
    if (!segment.pictures.empty()) plan.Record(segment.rate);
    HRESULT hr = S_OK;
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

template <class Done>
HRESULT WriterVideoEncoder::MuxFinished(bool wait, Done done) {
    for (;;) {
        std::shared_ptr<Segment> head;
        {
            std::unique_lock<std::mutex> lock(progress->mutex);
            // Nor is there anything to wait for when no encoder runs: the
            // pictures held are then those a segment needs before it can
            // start (more than the budget holds).
            if (wait)
                progress->changed.wait(lock, [&] {
                    return done() || segments.empty() || segments.front()->done ||
                           std::none_of(segments.begin(), segments.end(), [](const auto& s) { return s->scheduled; });
                });
            if (segments.empty() || !segments.front()->done) return S_OK;
            head = std::move(segments.front());
            segments.pop_front();
        }
        // Muxing, and with it every sink callback, stays on this thread.
        HRESULT hr = MuxSegment(*head);
        if (FAILED(hr)) return hr;
        // Its result may be what the next plans wait for.
        PlanReady();
        if (wait) {
            std::lock_guard<std::mutex> lock(progress->mutex);
            if (done()) return S_OK;
        }
    }
}

HRESULT WriterVideoEncoder::Write(QWORD time, INSSBuffer* sample) {
    if (FAILED(failure)) return failure;
    if (filling->closed) return NS_E_INVALID_REQUEST;  // drained
    // Other streams of the process may have opened or closed since.
    if (timingFixed) RefreshBudget();
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!bytes || length < input.PictureSize()) return E_INVALIDARG;

    // Pictures wait for their encoders in the sample itself, not in a copy.
    std::shared_ptr<HeldPicture> held;
    try {
        held = std::make_shared<HeldPicture>();
        times.push_back(SampleTime{frameCount, time, frameDuration});
        if (reordering) decodeTimes.push_back(time);
    } catch (const std::bad_alloc&) {
        return failure = E_OUTOFMEMORY;
    }
    VideoSegmentPicture& picture = held->picture;
    input.SplitPicture(bytes, picture.planes, picture.strides);
    picture.index = frameCount;
    picture.time = time;
    sample->AddRef();
    picture.sample = sample;
    // The plan's look at the picture, against the one before it.
    const VideoSegmentPicture* before = previous ? &previous->picture : nullptr;
    PictureMeasure measure = MeasurePicture(picture.planes[0], picture.strides[0], before ? before->planes[0] : nullptr,
                                            before ? before->strides[0] : 0, int(input.width), int(input.height));
    picture.activity = measure.activity;
    picture.change = measure.change;
    // A picture lasts until the next one (the last one as long as the one
    // before): the one before is still its filling segment's last.
    picture.duration = before ? before->duration : frameDuration;
    if (before && time > before->time) {
        const LONGLONG interval = LONGLONG(time - before->time);
        filling->duration += interval - before->duration;
        previous->picture.duration = interval;
        times[times.size() - 2].duration = interval;
        picture.duration = interval;
    }
    if (frameCount == 0) firstTime = time;
    lastTime = time;
    if (frameCount == 1 && time > times.front().time) Retime(LONGLONG(time - times.front().time));
    if (frameCount >= 1 && !timingFixed) FixTiming();
    if (SUCCEEDED(hr)) hr = MuxFinished(true, [this] { return progress->heldPictures < pictureBudget; });
    if (SUCCEEDED(hr) && filling->pictures.size() >= size_t(segmentFrames)) {
        std::shared_ptr<Segment> next;
        hr = Upcoming(&next);
        if (SUCCEEDED(hr)) {
            std::shared_ptr<Segment> full = std::move(filling);
            filling = std::move(next);
            Close(full);
        }
    }
    if (SUCCEEDED(hr)) {
        try {
            if (!filling->pictures.empty()) filling->change += SegmentRateControl::Weight(picture.change);
            filling->duration += picture.duration;
            filling->pictures.push_back(held);
            {
                std::lock_guard<std::mutex> lock(progress->mutex);
                ++progress->heldPictures;
            }
            previous = held;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    ++frameCount;
    held.reset();
    if (SUCCEEDED(hr)) hr = MuxFinished(false, [] { return true; });
    if (FAILED(hr)) failure = hr;
    return hr;
}

HRESULT WriterVideoEncoder::Drain() {
    if (FAILED(failure)) return failure;
    if (!timingFixed) FixTiming();
    previous.reset();
    Close(filling);
    HRESULT hr = MuxFinished(true, [] { return false; });
    // The final header tells the rate the samples came at.
    if (SUCCEEDED(hr) && codecDataForRate && frameCount > 1 && lastTime > firstTime)
        hr = muxer.ReplaceCodecData(streamIndex,
                                    codecDataForRate(double(frameCount - 1) * 1e7 / double(lastTime - firstTime)));
    if (FAILED(hr)) failure = hr;
    return hr;
}

void WriterVideoEncoder::Stamp(AVPacket* out) {
    // Packets come out in input order, or with reordering one picture late
    // at most: find the sample time of this one.
    QWORD time = 0;
    LONGLONG duration = frameDuration;
    const int64_t late = reordering ? 1 : 0;
    while (!times.empty() && times.front().index < out->pts - late) times.pop_front();
    auto own = times.begin();
    while (own != times.end() && own - times.begin() <= late && own->index != out->pts) ++own;
    if (own != times.end() && own->index == out->pts) {
        time = own->time;
        duration = own->duration;
        times.erase(own);
    } else if (lastTimestamp >= 0) {
        time = QWORD(av_rescale_q(lastTimestamp + 1, muxer.TimeBase(streamIndex), AVRational{1, 10000000}));
    }
    AVRational base = muxer.TimeBase(streamIndex);
    int64_t ts = av_rescale_q(int64_t(time), AVRational{1, 10000000}, base);
    // Decoded one picture before the next time shown: never after its own.
    int64_t decoded = ts;
    if (reordering && !decodeTimes.empty()) {
        decoded =
            std::min(ts, av_rescale_q(int64_t(decodeTimes.front()) - frameDuration, AVRational{1, 10000000}, base));
        decodeTimes.pop_front();
    }
    // The muxer needs strictly increasing times within a stream.
    if (decoded <= lastTimestamp) decoded = lastTimestamp + 1;
    if (!reordering) ts = decoded;
    lastTimestamp = decoded;
    out->pts = ts;
    out->dts = decoded;
    out->duration = av_rescale_q(duration, AVRational{1, 10000000}, base);
}
