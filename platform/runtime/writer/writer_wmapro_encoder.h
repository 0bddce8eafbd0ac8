// An audio input encoded as WMA 9 Professional with our own encoder (FFmpeg
// has none): 16- or 24-bit interleaved PCM in, packets of the format's block
// size handed to the ASF muxer with the encoder's codec data.
#pragma once

#include <memory>
#include <vector>

#include "writer/writer_own_audio_encoder.h"

namespace wmapro {
class Encoder;
}

class WriterWmaProEncoder final : public WriterOwnAudioEncoder {
public:
    // NS_E_INVALID_OUTPUT_FORMAT when the encoder cannot take the format's
    // rate, channels, width or bit rate.
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);
    ~WriterWmaProEncoder() override;

private:
    WriterWmaProEncoder(AsfOutputMuxer& target, AVCodecContext* description, std::unique_ptr<wmapro::Encoder> opened,
                        const WriterInputFormat& input);
    void EncodeSamples(const BYTE* bytes, DWORD length) override;
    void FinishEncoding() override;
    HRESULT SendPackets() override;

    std::unique_ptr<wmapro::Encoder> encoder;
    int channels = 0;
    int bytesPerSample = 0;
    std::vector<float> samples;
};
