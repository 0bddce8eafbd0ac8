// A video input: planar 4:2:0 pictures encoded with FFmpeg's wmv1 or wmv2.
#pragma once

#include <deque>
#include <utility>

#include "writer_stream_encoder.h"

extern "C" {
struct AVCodec;
}

class WriterVideoEncoder final : public WriterStreamEncoder {
public:
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterVideoEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

private:
    struct VideoParameters {
        const AVCodec* codec = nullptr;
        LONG width = 0;
        LONG height = 0;
        DWORD bitrate = 0;
        LONGLONG keyFrameSpacing = 0;
        DWORD quality = 0;
    };
    static AVCodecContext* OpenContext(const VideoParameters& parameters, LONGLONG frameDuration);
    WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                       const VideoParameters& videoParameters, LONGLONG duration);
    // Reopens the encoder when the samples come at another rate than the
    // nominal one.
    void Retime(LONGLONG measured);
    HRESULT CheckSample(INSSBuffer* sample) const;
    HRESULT EncodeHeld();
    HRESULT EncodeSample(QWORD time, INSSBuffer* sample);
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }

    WriterInputFormat input;
    VideoParameters parameters;
    LONGLONG frameDuration;  // 100-ns units: nominal, then the samples' own
    INSSBuffer* held = nullptr;  // the first sample, until the second comes
    QWORD heldTime = 0;
    AVFrame* frame = nullptr;
    int64_t frameCount = 0;
    // The encoder counts frames; the file keeps the samples' own times.
    std::deque<std::pair<int64_t, QWORD>> times;
};
