// A video input encoded as WMV3 with the runtime's own encoder (vc1/). With
// a key-frame spacing in the profile, Create hands the stream to the writer's
// segments on the worker pool (one encoder per segment); without one, this
// encoder takes the pictures as they come and muxes them at once.
#pragma once

#include <memory>

#include "writer/writer_stream_encoder.h"

namespace vc1 {
class Encoder;
}

class WriterWmv3Encoder final : public WriterStreamEncoder {
public:
    // NS_E_INVALID_OUTPUT_FORMAT for a picture size the encoder cannot take.
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterWmv3Encoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

private:
    WriterWmv3Encoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                      std::unique_ptr<vc1::Encoder> videoEncoder, LONGLONG duration);
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_VIDEO_CODEC_ERROR; }

    WriterInputFormat input;
    std::unique_ptr<vc1::Encoder> encoder;
    LONGLONG frameDuration;  // 100-ns units: the last interval between samples
    QWORD sampleTime = 0;    // of the picture being muxed
    QWORD previousTime = 0;
    QWORD firstTime = 0;
    int64_t pictures = 0;
    bool first = true;
};
