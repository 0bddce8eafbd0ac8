// The video encoder of one segment: a run of pictures that starts with a key
// frame and shares no state with any other segment, so that segments can be
// encoded side by side and the bytes do not depend on how many are. Any
// codec the writer encodes video with plugs in through a factory of these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media_runtime.h"
#include "writer/segment_rate_control.h"

extern "C" {
struct AVPacket;
}

// One planar 4:2:0 picture, encoded straight from the writer's sample.
struct VideoSegmentPicture {
    INSSBuffer* sample = nullptr;                         // one reference, held while the picture waits
    const BYTE* planes[3] = {nullptr, nullptr, nullptr};  // Y, U, V
    int strides[3] = {0, 0, 0};
    int64_t index = 0;      // frame number in the stream, from 0
    QWORD time = 0;         // the sample's time, 100-ns units
    LONGLONG duration = 0;  // until the next sample (the last: as the one before)
    double activity = 0;    // see PictureMeasure
    double change = 0;
};

class VideoSegmentCodec {
public:
    virtual ~VideoSegmentCodec() = default;
    // Encodes one picture, as a key frame when asked (the first of every
    // segment), and appends the packets that come out: one per picture, in
    // the order given, each with its picture's index as pts. The codec may keep its own reference to the
    // sample for as long as it needs the picture.
    virtual HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) = 0;
    // Appends what the codec still holds back.
    virtual HRESULT Finish(std::vector<AVPacket*>& out) = 0;
    // After Finish: what the segment spent, for the plans of the segments
    // after it; unknown from a codec without rate control of its own.
    virtual SegmentRateResult RateResult() const { return SegmentRateResult(); }
};

// Makes the fresh codec of a segment, spending what the plan gives it.
// Called on worker threads, possibly several at once.
using VideoSegmentCodecFactory =
    std::function<HRESULT(const SegmentRatePlan& plan, std::unique_ptr<VideoSegmentCodec>*)>;
