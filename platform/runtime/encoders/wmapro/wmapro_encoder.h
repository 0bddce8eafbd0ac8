// A WMA 9 Professional encoder: interleaved PCM in, packets of the stream's
// block size out, as FFmpeg's wmapro decoder and the Windows decoders read
// them. Each frame picks long or short blocks, stereo or mid/side, and its
// quantiser level so that the packets keep the format's constant bit rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wmapro_stream_layout.h"

namespace wmapro {

// The quality choices an encoder makes; the defaults are the measured best.
struct EncoderTuning {
    bool shortBlocks = true;  // switch to short blocks at attacks
    bool midSide = true;      // try mid/side on stereo frames
    // 0: flat noise, 1: noise follows the masking threshold; in between, the
    // noise leans towards the threshold while the waveform error stays low.
    float maskingWeight = 0.3f;
};

class Encoder {
public:
    struct Packet {
        std::vector<uint8_t> bytes;  // BlockAlign() of them
        int64_t pts = 0;             // in samples: the first decoded sample of its first frame
        int64_t duration = 0;        // in samples
    };

    // nullptr and *problem set when the settings cannot be encoded.
    static std::unique_ptr<Encoder> Open(const StreamSettings& settings, std::string* problem,
                                         const EncoderTuning& tuning = EncoderTuning());
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    const StreamLayout& Layout() const;
    std::vector<uint8_t> CodecData() const;
    int BlockAlign() const;

    // `frames` sample frames of interleaved samples, full scale at +-1.
    void Encode(const float* interleaved, int64_t frames);
    // Encodes what is held back; the decoder then gives exactly the samples
    // that went in. Throws std::runtime_error if packing fails.
    void Finish();
    // Packets completed so far, in order; they are handed over.
    std::vector<Packet> TakePackets();

private:
    class Impl;
    explicit Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

}  // namespace wmapro
