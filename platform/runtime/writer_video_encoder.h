// A video input: planar 4:2:0 pictures, encoded in segments that each start
// with a key frame, at the profile's key-frame spacing. Each segment gets a
// fresh encoder and runs on the process's worker pool, so the bytes are the
// same for any number of threads. Muxing stays on the calling thread, and
// WriteSample waits while the window of segments or pictures is full.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "video_segment_codec.h"
#include "writer_stream_encoder.h"

class WorkerPool;

class WriterVideoEncoder final : public WriterStreamEncoder {
public:
    // With FFmpeg's encoder for the stream's codec (wmv1, wmv2).
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    // With any codec: description is an encoder context that describes the
    // stream to the muxer (codec, size, codec data; taken over, also on
    // failure), factory makes each segment's codec.
    static HRESULT CreateSegmented(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   AVCodecContext* description, VideoSegmentCodecFactory factory,
                                   WriterStreamEncoder** created);
    // Waits for the segments still being encoded; their packets are dropped.
    ~WriterVideoEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

    // At most this many bytes, and this much time, of pictures wait for
    // their encoders, as long as a segment is being encoded that will free
    // some: more workers than that cannot make the write faster, only bigger.
    static constexpr size_t kHeldPictureBytes = size_t(288) << 20;
    static constexpr LONGLONG kHeldPictureTime = 40000000;  // 100-ns units
    // A fresh encoder's rate control starts far from where a running one
    // would be and spends several times the bit rate at first. So each
    // segment's encoder first encodes this much of the pictures before the
    // segment (the first segment, for FFmpeg's encoders: of its own first
    // pictures), whose packets
    // are dropped: a fixed choice of pictures, so the bytes still do not
    // depend on the number of threads.
    static constexpr LONGLONG kWarmUpTime = 4000000;  // 100-ns units
    // FFmpeg's rate control needs longer to settle: with less, its segments
    // fall short of the rate by a sixth.
    static constexpr LONGLONG kFfmpegWarmUpTime = 7000000;

private:
    struct Segment;
    // What the calling thread and the workers share.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        size_t heldPictures = 0;
    };

    // context: opened with the settings every segment gets, for the muxer's
    // stream description; factory: makes each segment's encoder.
    WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* description, const WriterInputFormat& source,
                       LONGLONG duration, int frames, VideoSegmentCodecFactory make);
    // Segment length, warm-up and the pictures held, for pictures of this
    // duration (100-ns units).
    void SetTiming(LONGLONG duration);
    // The first two samples tell the real picture rate: when it is not the
    // profile's nominal one, the segments and their encoders follow it.
    void Retime(LONGLONG measured);
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }
    static void EncodeSegment(Segment& segment, const VideoSegmentCodecFactory& factory, Progress& progress);
    // Hands the filled segment to a worker, first waiting for room.
    HRESULT Submit();
    // Makes count pictures from from the warm-up of segment, holding each once more.
    HRESULT HoldWarmUp(Segment& segment, std::vector<VideoSegmentPicture>::const_iterator from, size_t count);
    // Muxes the finished segments at the head of the window; with wait, until
    // done() holds (checked under the lock) or the window is empty.
    template <class Done>
    HRESULT MuxFinished(bool wait, Done done);
    HRESULT MuxSegment(Segment& segment);

    WriterInputFormat input;
    LONGLONG frameDuration;  // 100-ns units: the profile's nominal one, then the samples' own
    LONGLONG keyFrameSpacing = 0;
    int segmentFrames;
    // Makes the segment factory for another picture duration and segment
    // length; none for a codec that follows the samples' own times.
    std::function<VideoSegmentCodecFactory(LONGLONG duration, int frames)> retimedFactory;
    size_t warmUpFrames = 0;
    LONGLONG warmUpTime = kWarmUpTime;
    bool warmUpFirstSegment = false;  // on its own first pictures
    bool firstSubmitted = false;
    VideoSegmentCodecFactory factory;
    std::shared_ptr<WorkerPool> pool;  // none: segments are encoded on the calling thread
    size_t maxSubmitted = 0;           // segments handed to workers and not yet muxed
    size_t pictureBudget = 0;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Segment> filling;
    std::deque<std::shared_ptr<Segment>> submitted;  // in stream order
    HRESULT failure = S_OK;
    int64_t frameCount = 0;
    // The encoder counts frames; the file keeps the samples' own times.
    std::deque<std::pair<int64_t, QWORD>> times;
    int64_t lastTimestamp = -1;  // in the stream's time base
};
