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

#include "writer/video_segment_codec.h"
#include "writer/writer_stream_encoder.h"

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
    // What a video stream's configuration gives its encoder.
    struct VideoTiming {
        DWORD bitrate = 0;
        LONGLONG frameDuration = 0;  // 100-ns units: the nominal one
        int segmentFrames = 0;       // pictures from one key frame to the next
    };
    // The checks every video stream passes: its format, a size the muxer
    // takes (and sizeSupported, when given, takes), the input's size, a bit
    // rate. NS_E_INVALID_OUTPUT_FORMAT or NS_E_INVALID_INPUT_FORMAT if not.
    static HRESULT CheckStream(const StreamConfig& output, const WriterInputFormat& input,
                               bool (*sizeSupported)(int width, int height), VideoTiming* timing);
    // Waits for the segments still being encoded; their packets are dropped.
    ~WriterVideoEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

    // At most this many bytes, and this much time, of pictures wait for
    // their encoders (each counted once, however many segments take it), as
    // long as an encoder runs that will free some: more workers than that
    // cannot make the write faster, only bigger.
    static constexpr size_t kHeldPictureBytes = size_t(256) << 20;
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
    struct HeldPicture;
    // What the calling thread and the workers share.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        size_t heldPictures = 0;  // distinct pictures not yet encoded by all that take them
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
    // From here on the segments' length and warm-up stay as they are, and
    // their encoders may start.
    HRESULT FixTiming();
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }
    // Encodes what the segment has been given so far, on a worker (or on the
    // calling thread without one); finishes the segment once it is closed
    // and all taken.
    static void EncodeAvailable(Segment& segment, const VideoSegmentCodecFactory& factory, Progress& progress);
    // Starts encoding what the segment has been given, unless that is under way.
    void Schedule(const std::shared_ptr<Segment>& segment);
    // Gives the picture to segment, as its own or as warm-up; schedules it.
    HRESULT Give(const std::shared_ptr<Segment>& segment, const std::shared_ptr<HeldPicture>& held, bool warmUp);
    // Gives the picture at position of the filling segment to the warm-ups
    // that take it: the first segment's own, and the next segment's.
    HRESULT ShareWithWarmUps(const std::shared_ptr<HeldPicture>& held, size_t position);
    // The segment after the filling one, made (after waiting for room) when missing.
    HRESULT Upcoming(std::shared_ptr<Segment>* upcoming);
    // No more pictures for the segment; its encoder finishes when it has them all.
    void Close(const std::shared_ptr<Segment>& segment);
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
    bool timingFixed = false;
    bool fillingFirst = true;  // the filling segment is the stream's first
    VideoSegmentCodecFactory factory;
    std::shared_ptr<WorkerPool> pool;  // none: segments are encoded on the calling thread
    size_t maxSegments = 2;            // segments being given pictures or encoded, not yet muxed
    size_t pictureBudget = 0;
    std::shared_ptr<Progress> progress;
    // In stream order, not yet muxed: the filling one (taking its own
    // pictures), the ones before it being encoded, and at most one after it
    // taking its warm-up.
    std::deque<std::shared_ptr<Segment>> segments;
    std::shared_ptr<Segment> filling;
    HRESULT failure = S_OK;
    int64_t frameCount = 0;
    // The encoder counts frames; the file keeps the samples' own times.
    std::deque<std::pair<int64_t, QWORD>> times;
    int64_t lastTimestamp = -1;  // in the stream's time base
};
