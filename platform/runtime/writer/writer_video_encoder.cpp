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
#include "profile/stream_config.h"
#include "common/worker_pool.h"

namespace {

const LONGLONG kDefaultFrameDuration = 400000;       // 25 frames per second
const LONGLONG kDefaultKeyFrameSpacing = 80000000;   // eight seconds
const int64_t kMostSegmentFrames = 10000;
const DWORD kDefaultBufferWindow = 5000;  // milliseconds

const char* EncoderName(const GUID& subtype) {
    if (subtype == WMMEDIASUBTYPE_WMV1) return "wmv1";
    if (subtype == WMMEDIASUBTYPE_WMV2) return "wmv2";
    return nullptr;
}

}  // namespace

// A picture as the segments that encode it share it: its own segment, and
// the warm-up of the segment after it (or, for the first, of its own).
struct WriterVideoEncoder::HeldPicture {
    VideoSegmentPicture picture;  // one reference to the sample, for all takers
    int takers = 0;               // under Progress::mutex: who still has to encode it
    ~HeldPicture() {
        if (picture.sample) picture.sample->Release();
    }
};

// A segment takes its pictures as they come, so that its encoder starts on
// the warm-up while the segment before it still fills, and a picture waits
// only until the encoders that need it have had it.
struct WriterVideoEncoder::Segment {
    // Under Progress::mutex:
    size_t warmUpWanted = 0;  // pictures it encodes, and drops, before its own
    std::vector<std::shared_ptr<HeldPicture>> warmUp, pictures;  // given so far
    size_t warmUpTaken = 0, taken = 0;
    bool closed = false;     // given all its pictures
    bool scheduled = false;  // a task runs, or waits to run, for it
    bool done = false;       // packets and result final
    // The running task's own (one at a time):
    std::unique_ptr<VideoSegmentCodec> codec;
    bool started = false;
    bool primed = false;  // the warm-up's packets dropped
    size_t primingLeft = 0;
    std::vector<AVPacket*> packets;
    HRESULT result = S_OK;

    ~Segment() {
        for (AVPacket*& p : packets) av_packet_free(&p);
    }
    // Under Progress::mutex: the next picture to encode, warm-up first, and
    // whether it is one of the segment's own; none while it has to wait.
    std::shared_ptr<HeldPicture> Take(bool* own) {
        *own = warmUpTaken == warmUp.size();
        if (!*own) return std::move(warmUp[warmUpTaken++]);
        if (warmUpTaken < warmUpWanted || taken == pictures.size()) return nullptr;
        return std::move(pictures[taken++]);
    }
    // Under Progress::mutex: whether a task would find something to do.
    bool HasWork() const {
        return closed || warmUpTaken < warmUp.size() || (warmUpTaken == warmUpWanted && taken < pictures.size());
    }
    // The packets so far came from the warm-up: dropped, and the warm-up
    // pictures whose packets the codec still holds back counted, for those
    // to be dropped when they come.
    void DropWarmUpPackets() {
        primed = true;
        primingLeft = warmUpTaken - std::min(warmUpTaken, packets.size());
        for (AVPacket*& p : packets) av_packet_free(&p);
        packets.clear();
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
    // The encoder counts in frames of the profile's nominal duration, which
    // is what its rate control spends the bits by.
    av_reduce(&settings.timeBaseNum, &settings.timeBaseDen, timing.frameDuration, 10000000, 1 << 30);
    settings.gopSize = timing.segmentFrames;
    const DWORD window = output.BufferWindow() ? output.BufferWindow() : kDefaultBufferWindow;
    settings.bufferBits = int64_t(timing.bitrate) * window / 1000;
    // Quality 0 favours a steady rate, 100 a steady picture quality.
    settings.qcompress = 0.3f + 0.4f * float(output.Quality()) / 100.0f;
    AVCodecContext* context = FfmpegVideoSegmentCodec::OpenContext(settings);
    if (!context) return NS_E_VIDEO_CODEC_ERROR;
    hr = CreateSegmented(output, input, muxer, context, FfmpegVideoSegmentCodec::Factory(settings), created);
    if (FAILED(hr)) return hr;
    // FFmpeg's rate control spends bit rate / frame rate on each picture and
    // counts the key-frame spacing in pictures: both follow the samples.
    WriterVideoEncoder* encoder = static_cast<WriterVideoEncoder*>(*created);
    // FFmpeg's rate control, started afresh, spends far above the rate on
    // its first second.
    encoder->warmUpFirstSegment = true;
    encoder->warmUpTime = kFfmpegWarmUpTime;
    encoder->SetTiming(encoder->frameDuration);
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
                                            VideoSegmentCodecFactory factory, WriterStreamEncoder** created) {
    *created = nullptr;
    VideoTiming timing;
    HRESULT hr = CheckStream(output, input, nullptr, &timing);
    if (FAILED(hr) || !factory) {
        avcodec_free_context(&description);
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    WriterVideoEncoder* encoder = new (std::nothrow)
        WriterVideoEncoder(muxer, description, input, timing.frameDuration, timing.segmentFrames, std::move(factory));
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
    encoder->SetTiming(timing.frameDuration);
    *created = encoder;
    return S_OK;
}

void WriterVideoEncoder::SetTiming(LONGLONG duration) {
    frameDuration = duration;
    segmentFrames = SegmentFrames(keyFrameSpacing, duration);
    const size_t workers = pool ? size_t(pool->Size()) : 0;
    warmUpFrames = size_t(std::min<LONGLONG>(warmUpTime / frameDuration, segmentFrames));
    const size_t pictureBytes = size_t(input.width) * size_t(input.height) * 3 / 2;
    pictureBudget =
        std::max<size_t>(std::min<size_t>(kHeldPictureBytes / pictureBytes, size_t(kHeldPictureTime / frameDuration)), 1);
    // More segments at a time than the pictures held allow would only wait;
    // each one running costs an encoder's own memory. A segment lets go of
    // each picture once encoded, so one being encoded holds about half of
    // its pictures: twice as many as whole ones fit, and besides them the
    // filling one and the one that warms up on its end.
    maxSegments = std::clamp<size_t>(2 * (pictureBudget / size_t(segmentFrames)) + 2, 2, workers + 1);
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

HRESULT WriterVideoEncoder::FixTiming() {
    timingFixed = true;
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        filling->warmUpWanted = warmUpFirstSegment ? warmUpFrames : 0;
    }
    // The pictures given before now go to the warm-ups that take them.
    const std::vector<std::shared_ptr<HeldPicture>> given = filling->pictures;
    for (size_t i = 0; i < given.size(); ++i) {
        HRESULT hr = ShareWithWarmUps(given[i], i);
        if (FAILED(hr)) return hr;
    }
    Schedule(filling);
    return S_OK;
}

void WriterVideoEncoder::EncodeAvailable(Segment& segment, const VideoSegmentCodecFactory& factory,
                                         Progress& progress) {
    for (;;) {
        std::shared_ptr<HeldPicture> held;
        bool own = false, encode = true;
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            // A closed segment without pictures of its own (the one warming up
            // when the stream ended) has nothing to encode.
            encode = !(segment.closed && segment.pictures.empty());
            held = segment.Take(&own);
            if (!held && !segment.closed) {
                segment.scheduled = false;
                progress.changed.notify_all();
                return;
            }
        }
        if (!held) break;  // closed, and everything taken
        if (encode && !segment.started) {
            segment.started = true;
            segment.result = factory(&segment.codec);
        }
        // What the warm-up produced only primed the encoder.
        if (own && !segment.primed) segment.DropWarmUpPackets();
        if (encode && SUCCEEDED(segment.result))
            segment.result = segment.codec->Encode(held->picture, own && segment.taken == 1, segment.packets);
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            if (--held->takers == 0) --progress.heldPictures;
        }
        // The codec holds its own reference for as long as it needs one.
        held.reset();
        progress.changed.notify_all();
    }
    if (!segment.primed) segment.DropWarmUpPackets();
    if (segment.codec && SUCCEEDED(segment.result)) segment.result = segment.codec->Finish(segment.packets);
    segment.codec.reset();
    // The first packets of a picture each, in order, are those the warm-up
    // held back: dropped too.
    const size_t dropped = std::min(segment.primingLeft, segment.packets.size());
    for (size_t i = 0; i < dropped; ++i) av_packet_free(&segment.packets[i]);
    segment.packets.erase(segment.packets.begin(), segment.packets.begin() + std::ptrdiff_t(dropped));
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        segment.done = true;
        segment.scheduled = false;
    }
    progress.changed.notify_all();
}

void WriterVideoEncoder::Schedule(const std::shared_ptr<Segment>& segment) {
    if (!timingFixed) return;
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (segment->scheduled || segment->done || !segment->HasWork()) return;
        segment->scheduled = true;
    }
    if (!pool) {
        EncodeAvailable(*segment, factory, *progress);
        return;
    }
    // The task holds everything it touches, so that it never outlives what it uses.
    std::shared_ptr<Progress> shared = progress;
    VideoSegmentCodecFactory make = factory;
    if (!pool->Submit([segment, shared, make] { EncodeAvailable(*segment, make, *shared); }))
        EncodeAvailable(*segment, factory, *progress);
}

HRESULT WriterVideoEncoder::Give(const std::shared_ptr<Segment>& segment, const std::shared_ptr<HeldPicture>& held,
                                 bool warmUp) {
    try {
        std::lock_guard<std::mutex> lock(progress->mutex);
        (warmUp ? segment->warmUp : segment->pictures).push_back(held);
        ++held->takers;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Schedule(segment);
    return S_OK;
}

HRESULT WriterVideoEncoder::ShareWithWarmUps(const std::shared_ptr<HeldPicture>& held, size_t position) {
    if (warmUpFrames == 0) return S_OK;
    // The first segment has no pictures before it: an encoder that needs it
    // warms up on the segment's own first ones.
    HRESULT hr = S_OK;
    if (warmUpFirstSegment && fillingFirst && position < warmUpFrames)
        hr = Give(filling, held, true);
    // The next segment warms up on the end of this one.
    if (SUCCEEDED(hr) && position + warmUpFrames >= size_t(segmentFrames)) {
        std::shared_ptr<Segment> next;
        hr = Upcoming(&next);
        if (SUCCEEDED(hr)) hr = Give(next, held, true);
    }
    return hr;
}

HRESULT WriterVideoEncoder::Upcoming(std::shared_ptr<Segment>* upcoming) {
    if (segments.back() != filling) {
        *upcoming = segments.back();
        return S_OK;
    }
    HRESULT hr = MuxFinished(true, [this] { return segments.size() < maxSegments; });
    if (FAILED(hr)) return hr;
    try {
        std::shared_ptr<Segment> made = std::make_shared<Segment>();
        made->warmUpWanted = warmUpFrames;
        segments.push_back(made);
        *upcoming = std::move(made);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void WriterVideoEncoder::Close(const std::shared_ptr<Segment>& segment) {
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        segment->closed = true;
        segment->warmUpWanted = std::min(segment->warmUpWanted, segment->warmUp.size());
    }
    Schedule(segment);
}

HRESULT WriterVideoEncoder::MuxSegment(Segment& segment) {
    if (FAILED(segment.result)) return segment.result;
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
            // pictures held are then those a segment needs before it can go on
            // (a first segment's warm-up on its own pictures, more than the
            // budget holds).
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
        if (wait) {
            std::lock_guard<std::mutex> lock(progress->mutex);
            if (done()) return S_OK;
        }
    }
}

HRESULT WriterVideoEncoder::Write(QWORD time, INSSBuffer* sample) {
    if (FAILED(failure)) return failure;
    if (filling->closed) return NS_E_INVALID_REQUEST;  // drained
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!bytes || length < input.PictureSize()) return E_INVALIDARG;

    // Pictures wait for their encoders in the sample itself, not in a copy.
    std::shared_ptr<HeldPicture> held;
    try {
        held = std::make_shared<HeldPicture>();
        times.emplace_back(frameCount, time);
    } catch (const std::bad_alloc&) {
        return failure = E_OUTOFMEMORY;
    }
    VideoSegmentPicture& picture = held->picture;
    input.SplitPicture(bytes, picture.planes, picture.strides);
    picture.index = frameCount;
    picture.time = time;
    sample->AddRef();
    picture.sample = sample;
    held->takers = 1;  // this call's own, until the picture is given to all that take it
    if (frameCount == 1 && time > times.front().second) Retime(LONGLONG(time - times.front().second));
    if (frameCount >= 1 && !timingFixed) hr = FixTiming();
    if (SUCCEEDED(hr)) hr = MuxFinished(true, [this] { return progress->heldPictures < pictureBudget; });
    if (SUCCEEDED(hr) && filling->pictures.size() >= size_t(segmentFrames)) {
        std::shared_ptr<Segment> next;
        hr = Upcoming(&next);
        if (SUCCEEDED(hr)) {
            Close(filling);
            filling = std::move(next);
            fillingFirst = false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        ++progress->heldPictures;
    }
    if (SUCCEEDED(hr)) hr = Give(filling, held, false);
    if (SUCCEEDED(hr) && timingFixed) hr = ShareWithWarmUps(held, filling->pictures.size() - 1);
    ++frameCount;
    {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (--held->takers == 0) --progress->heldPictures;
    }
    held.reset();
    if (SUCCEEDED(hr)) hr = MuxFinished(false, [] { return true; });
    if (FAILED(hr)) failure = hr;
    return hr;
}

HRESULT WriterVideoEncoder::Drain() {
    if (FAILED(failure)) return failure;
    HRESULT hr = timingFixed ? S_OK : FixTiming();
    // The segment warming up on the end has no pictures of its own: closed
    // too, it encodes nothing.
    if (SUCCEEDED(hr))
        for (const std::shared_ptr<Segment>& segment : std::vector<std::shared_ptr<Segment>>(segments.begin(), segments.end()))
            Close(segment);
    if (SUCCEEDED(hr)) hr = MuxFinished(true, [] { return false; });
    if (FAILED(hr)) failure = hr;
    return hr;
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
    int64_t ts = av_rescale_q(int64_t(time), AVRational{1, 10000000}, base);
    // The muxer needs strictly increasing times within a stream.
    if (ts <= lastTimestamp) ts = lastTimestamp + 1;
    lastTimestamp = ts;
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
