// A segment's encoder built on the runtime's own WMV3 encoder (vc1/): a new
// encoder for every segment, its first picture forced to a key frame, each
// picture's quantizer from the writer's rate control.
#pragma once

#include <memory>

#include "vc1_encoder.h"
#include "writer/segment_rate_control.h"
#include "writer/video_segment_codec.h"

class Wmv3SegmentCodec final : public VideoSegmentCodec {
public:
    // A factory that opens an encoder with these settings for each segment.
    static VideoSegmentCodecFactory Factory(const vc1::EncoderSettings& settings);
    // An encoder for these settings: E_OUTOFMEMORY, or NS_E_VIDEO_CODEC_ERROR
    // when it refuses them.
    static HRESULT OpenEncoder(const vc1::EncoderSettings& settings, std::unique_ptr<vc1::Encoder>* opened);
    // What the encoder's pictures cost before any has been coded.
    static VideoRateModel Model(const vc1::EncoderSettings& settings);

    ~Wmv3SegmentCodec() override;
    // With B pictures, each picture after a reference waits for the next
    // one and comes out after it, its packet with its own index as pts.
    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override;
    // The picture still waiting, as a P picture.
    HRESULT Finish(std::vector<AVPacket*>& out) override;
    SegmentRateResult RateResult() const override { return rate.Result(); }

private:
    Wmv3SegmentCodec(const vc1::EncoderSettings& given, std::unique_ptr<vc1::Encoder> opened,
                     const SegmentRatePlan& plan)
        : settings(given), encoder(std::move(opened)), rate(plan) {}
    // Codes the picture now, under the rate control. asAnchor: a picture
    // waits before it; S_FALSE, with nothing coded, when it starts a new scene.
    HRESULT EncodeNow(const VideoSegmentPicture& picture, bool keyFrame, bool asAnchor, std::vector<AVPacket*>& out);
    HRESULT EncodeWaitingAsB(std::vector<AVPacket*>& out);
    HRESULT Append(const vc1::EncodedPicture& encoded, int64_t index, std::vector<AVPacket*>& out);
    // Releases the waiting picture's sample.
    void LetGo();
    // The segment's first picture once more, on a fresh encoder.
    HRESULT EncodeKeyAgain(const VideoSegmentPicture& picture, int quantizer, vc1::EncodedPicture* out);

    vc1::EncoderSettings settings;
    std::unique_ptr<vc1::Encoder> encoder;
    SegmentRateControl rate;
    // Blocks of 2, 4 and 8 samples replaced by their means.
    static constexpr size_t kDetailLevels = 3;
    std::vector<uint8_t> smoothed[kDetailLevels];  // the picture with less detail
    bool waiting = false;
    VideoSegmentPicture waitingPicture;  // its sample referenced while it waits
};
