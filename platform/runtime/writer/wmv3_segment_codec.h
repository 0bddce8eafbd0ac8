// A segment's encoder built on the runtime's own WMV3 encoder (vc1/): a new
// encoder for every segment, its first picture forced to a key frame.
#pragma once

#include <memory>

#include "vc1_encoder.h"
#include "writer/video_segment_codec.h"

class Wmv3SegmentCodec final : public VideoSegmentCodec {
public:
    // A factory that opens an encoder with these settings for each segment.
    static VideoSegmentCodecFactory Factory(const vc1::EncoderSettings& settings);
    // An encoder for these settings: E_OUTOFMEMORY, or NS_E_VIDEO_CODEC_ERROR
    // when it refuses them.
    static HRESULT OpenEncoder(const vc1::EncoderSettings& settings, std::unique_ptr<vc1::Encoder>* opened);

    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override;
    // Every picture comes out as it goes in: nothing is held back.
    HRESULT Finish(std::vector<AVPacket*>& out) override;

private:
    explicit Wmv3SegmentCodec(std::unique_ptr<vc1::Encoder> opened) : encoder(std::move(opened)) {}
    std::unique_ptr<vc1::Encoder> encoder;
};
