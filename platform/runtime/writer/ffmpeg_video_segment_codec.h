// A segment's encoder built on one of FFmpeg's video encoders (wmv1, wmv2),
// opened anew for every segment with the same settings. FFmpeg's own rate
// control knows nothing of the segments around: each picture gets its
// quantizer from the writer's rate control instead.
#pragma once

#include "writer/segment_rate_control.h"
#include "writer/video_segment_codec.h"

extern "C" {
struct AVCodec;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
}

// What every segment's encoder context is opened with.
struct FfmpegVideoSettings {
    const AVCodec* codec = nullptr;
    int width = 0;
    int height = 0;
    int64_t bitRate = 0;
    int timeBaseNum = 1;  // one frame of the profile's nominal duration
    int timeBaseDen = 25;
    int gopSize = 1;  // the segment length: one key frame per segment
};

class FfmpegVideoSegmentCodec final : public VideoSegmentCodec {
public:
    // Opens an encoder context with the settings; none on failure.
    static AVCodecContext* OpenContext(const FfmpegVideoSettings& settings);
    // A factory that opens a fresh context for each segment.
    static VideoSegmentCodecFactory Factory(const FfmpegVideoSettings& settings);
    // What the codec's pictures cost before any has been coded.
    static VideoRateModel Model(const FfmpegVideoSettings& settings);

    ~FfmpegVideoSegmentCodec() override;
    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override;
    HRESULT Finish(std::vector<AVPacket*>& out) override;
    SegmentRateResult RateResult() const override { return rate.Result(); }

private:
    FfmpegVideoSegmentCodec(AVCodecContext* opened, const FfmpegVideoSettings& given, const SegmentRatePlan& plan);
    HRESULT Send(AVFrame* picture, std::vector<AVPacket*>& out);
    // Sends the picture at the quantizer; owner, when given, holds its
    // planes (taken over), else the picture's sample does.
    HRESULT EncodeAt(const VideoSegmentPicture& picture, bool keyFrame, int quantizer, std::vector<AVPacket*>& out,
                     AVBufferRef* owner = nullptr);
    // A P picture that costs more than its share even at the coarsest
    // quantizer: handed over with the detail the key frame kept and only
    // as much of its change from the picture before as fits the share, or
    // left out when none does.
    HRESULT EncodeLessChange(const VideoSegmentPicture& picture, double share, std::vector<AVPacket*>& out);
    // Keeps a copy of the picture last handed to the encoder: what a
    // picture with less change moves from.
    void KeepHanded(const VideoSegmentPicture& picture);
    // The PSNR of luma the encoder reports for the packets from first on.
    double PacketPsnr(const std::vector<AVPacket*>& out, size_t from) const;
    // The segment's first picture once more, on a fresh encoder, in place
    // of what out took from first on; bits: what it takes now.
    HRESULT EncodeKeyAgain(const VideoSegmentPicture& picture, int quantizer, size_t first, std::vector<AVPacket*>& out,
                           size_t* bits);

    AVCodecContext* context;
    FfmpegVideoSettings settings;
    SegmentRateControl rate;
    AVFrame* frame = nullptr;
    // The stream index of every picture given, by the number FFmpeg knows it as.
    std::vector<int64_t> indices;
    std::vector<uint8_t> smoothed;  // a key frame's picture without its detail
    std::vector<uint8_t> handed;    // Y, U, V of the picture last handed over, without padding
    int keyBlock = 1;               // the block of means the key frame was reduced to, 1 for none
};
