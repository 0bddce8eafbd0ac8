// A video input: planar 4:2:0 pictures encoded with FFmpeg's wmv1 or wmv2.
#pragma once

#include <deque>
#include <utility>

#include "writer_stream_encoder.h"

class WriterVideoEncoder final : public WriterStreamEncoder {
public:
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterVideoEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

private:
    WriterVideoEncoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                       LONGLONG duration);
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }

    WriterInputFormat input;
    LONGLONG frameDuration;  // 100-ns units, the profile's nominal one
    AVFrame* frame = nullptr;
    int64_t frameCount = 0;
    // The encoder counts frames; the file keeps the samples' own times.
    std::deque<std::pair<int64_t, QWORD>> times;
    int64_t lastTimestamp = -1;  // in the stream's time base
};
