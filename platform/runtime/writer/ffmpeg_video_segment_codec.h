// A segment's encoder built on one of FFmpeg's video encoders (wmv1, wmv2),
// opened anew for every segment with the same settings.
#pragma once

#include "writer/video_segment_codec.h"

extern "C" {
struct AVCodec;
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
    int gopSize = 1;      // the segment length: one key frame per segment
    float qcompress = 0.5f;
    int64_t bufferBits = 0;  // the rate control's buffer; 0: none
};

class FfmpegVideoSegmentCodec final : public VideoSegmentCodec {
public:
    // Opens an encoder context with the settings; none on failure.
    static AVCodecContext* OpenContext(const FfmpegVideoSettings& settings);
    // A factory that opens a fresh context for each segment.
    static VideoSegmentCodecFactory Factory(const FfmpegVideoSettings& settings);

    ~FfmpegVideoSegmentCodec() override;
    HRESULT Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) override;
    HRESULT Finish(std::vector<AVPacket*>& out) override;

private:
    explicit FfmpegVideoSegmentCodec(AVCodecContext* opened);
    HRESULT Send(AVFrame* picture, std::vector<AVPacket*>& out);

    AVCodecContext* context;
    AVFrame* frame = nullptr;
    // The stream index of every picture given, by the number FFmpeg knows it as.
    std::vector<int64_t> indices;
};
