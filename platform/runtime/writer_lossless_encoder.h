// An audio input written as WMA Lossless with our own encoder: interleaved
// 16- or 24-bit PCM in, packets of the format's block size to the muxer with
// the codec data of the format block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer_stream_encoder.h"

class WmaLosslessEncoder;

class WriterLosslessEncoder final : public WriterStreamEncoder {
public:
    // NS_E_INVALID_OUTPUT_FORMAT for a rate, channel count or width the
    // catalogue does not offer, NS_E_INVALID_INPUT_FORMAT for input PCM that
    // does not fit the output.
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterLosslessEncoder() override;

    HRESULT Write(QWORD time, INSSBuffer* sample) override;
    HRESULT Drain() override;

private:
    WriterLosslessEncoder(AsfOutputMuxer& target, AVCodecContext* description,
                          std::unique_ptr<WmaLosslessEncoder> lossless, int pcmBits);
    // Muxes the packets the encoder has completed.
    HRESULT SendPackets();
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_AUDIO_CODEC_ERROR; }

    std::unique_ptr<WmaLosslessEncoder> encoder;
    int inputBits;             // 16 input bits into a 24-bit stream are widened
    bool started = false;
    int64_t firstSample = 0;   // the stream's start, in samples
    std::vector<int32_t> samples;
};
