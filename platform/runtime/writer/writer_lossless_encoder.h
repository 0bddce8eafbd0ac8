// An audio input written as WMA Lossless with our own encoder: interleaved
// 16- or 24-bit PCM in, packets of the format's block size to the muxer with
// the codec data of the format block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer/writer_own_audio_encoder.h"

namespace wmalossless {
class WmaLosslessEncoder;
}

class WriterLosslessEncoder final : public WriterOwnAudioEncoder {
public:
    // NS_E_INVALID_OUTPUT_FORMAT for a rate, channel count or width the
    // catalogue does not offer, NS_E_INVALID_INPUT_FORMAT for input PCM that
    // does not fit the output.
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterLosslessEncoder() override;

private:
    WriterLosslessEncoder(AsfOutputMuxer& target, AVCodecContext* description,
                          std::unique_ptr<wmalossless::WmaLosslessEncoder> lossless, int pcmBits);
    void EncodeSamples(const BYTE* bytes, DWORD length) override;
    void FinishEncoding() override;
    HRESULT SendPackets() override;

    std::unique_ptr<wmalossless::WmaLosslessEncoder> encoder;
    int inputBits;  // 16 input bits into a 24-bit stream are widened
    std::vector<int32_t> samples;
    int64_t decodedStart = 0;  // the first frame the next packet's decoding gives out
};
