// A video input: planar 4:2:0 pictures, encoded in segments that each start
// with a key frame, at the profile's key-frame spacing. Each segment gets a
// fresh encoder and runs on the process's worker pool; what it spends comes
// from a rate plan made on the calling thread from the pictures and from the
// segments a fixed distance before it, so the bytes are the same for any
// number of threads. Muxing stays on the calling thread, and WriteSample
// waits while the window of segments or pictures is full.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/picture_memory_budget.h"
#include "writer/video_rate_plan.h"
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
    // failure), factory makes each segment's codec; fallback is the codec's
    // rate model until the first segments' results are known.
    static HRESULT CreateSegmented(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                   AVCodecContext* description, VideoSegmentCodecFactory factory,
                                   const VideoRateModel& fallback, WriterStreamEncoder** created);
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
    // A codec whose packets come in decode order, a B picture's after the
    // reference shown after it: each still takes its own sample's time, and
    // the decode times the muxer sends them by run one picture behind.
    void SetReordering(bool reorders) { reordering = reorders; }
    // Gives the stream's codec data for the picture rate measured over the
    // whole stream, for the final header; none keeps the first.
    void SetCodecDataForRate(std::function<std::vector<uint8_t>(double framesPerSecond)> make) {
        codecDataForRate = std::move(make);
    }

    // At most this many bytes (or the stream's share of the process's picture
    // budget, when smaller), and this much time, of pictures wait for their
    // encoders (each counted once), as long
    // as an encoder runs that will free some: more workers than that cannot
    // make the write faster, only bigger.
    static constexpr size_t kHeldPictureBytes = size_t(256) << 20;
    static constexpr LONGLONG kHeldPictureTime = 40000000;  // 100-ns units

private:
    struct Segment;
    struct HeldPicture;
    // What the calling thread and the workers share.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        size_t heldPictures = 0;  // distinct pictures not yet encoded
    };
    // A picture's time in the file, by its number.
    struct SampleTime {
        int64_t index;
        QWORD time;
        LONGLONG duration;
    };

    WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* description, const WriterInputFormat& source,
                       LONGLONG duration, int frames, VideoSegmentCodecFactory make, VideoRatePlan ratePlan);
    // Segment length and the pictures held, for pictures of this duration
    // (100-ns units).
    void SetTiming(LONGLONG duration);
    // The first two samples tell the real picture rate: when it is not the
    // profile's nominal one, the segments and their encoders follow it.
    void Retime(LONGLONG measured);
    // From here on the segments' length stays as it is, and their encoders
    // may start.
    void FixTiming();
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }
    // Encodes the segment's pictures on a worker (or on the calling thread
    // without one).
    static void EncodeSegment(Segment& segment, const VideoSegmentCodecFactory& factory, Progress& progress);
    // Starts encoding the segment once it is closed and planned.
    void Schedule(const std::shared_ptr<Segment>& segment);
    // Plans, in stream order, the closed segments whose plans can be made
    // now, and starts them.
    void PlanReady();
    // The segment after the filling one, made after waiting for room.
    HRESULT Upcoming(std::shared_ptr<Segment>* upcoming);
    // No more pictures for the segment.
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
    bool timingFixed = false;
    VideoSegmentCodecFactory factory;
    VideoRatePlan plan;
    size_t segmentsMade = 0;
    std::shared_ptr<WorkerPool> pool;  // none: segments are encoded on the calling thread
    size_t maxSegments = 2;            // segments being given pictures or encoded, not yet muxed
    size_t pictureBudget = 0;
    // The stream's share of the process's picture budget; the two above
    // follow it as other streams open and close.
    std::unique_ptr<PictureMemoryBudget::Share> memoryShare;
    void RefreshBudget();
    // Pictures of this stream that fit in `bytes` and in kHeldPictureTime; at least one.
    size_t PicturesWithin(size_t bytes) const;
    std::shared_ptr<Progress> progress;
    // In stream order, not yet muxed: the ones being encoded or waiting for
    // their plan, and last the filling one.
    std::deque<std::shared_ptr<Segment>> segments;
    std::shared_ptr<Segment> filling;
    std::shared_ptr<HeldPicture> previous;  // the last picture written, for the next one's measure
    HRESULT failure = S_OK;
    int64_t frameCount = 0;
    // The encoder counts frames; the file keeps the samples' own times.
    std::deque<SampleTime> times;
    QWORD firstTime = 0, lastTime = 0;  // of the samples
    std::function<std::vector<uint8_t>(double)> codecDataForRate;
    int64_t lastTimestamp = -1;  // in the stream's time base
    bool reordering = false;
    std::deque<QWORD> decodeTimes;  // with reordering: the sample times not yet stamped, in order
};
