// An audio input: 16-bit interleaved PCM gathered into the encoder's frames
// and encoded with FFmpeg's wmav2.
#pragma once

#include "writer/writer_stream_encoder.h"

extern "C" {
struct SwrContext;
}

class WriterAudioEncoder final : public WriterStreamEncoder {
public:
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterAudioEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

private:
    WriterAudioEncoder(AsfOutputMuxer& output, AVCodecContext* codec);
    HRESULT Prepare(const WriterInputFormat& input);
    HRESULT EnsurePendingFrame();
    HRESULT SendPending();
    HRESULT SendPrimingFrame();
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_AUDIO_CODEC_ERROR; }

    SwrContext* converter = nullptr;
    AVFrame* pending = nullptr;  // the frame being filled
    int filled = 0;              // samples per channel in it
    int bytesPerSampleFrame = 0;
    bool started = false;
    int64_t nextPts = 0;           // in samples, of the pending frame
    bool primerUnstamped = false;  // the silent frame's packet not yet out
};
