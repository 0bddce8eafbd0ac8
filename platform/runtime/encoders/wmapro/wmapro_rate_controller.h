// Keeps a constant-bit-rate stream on schedule: every packet holds a fixed
// number of frames' worth of bits. Frames get budgets that pull the stream
// back to the schedule; a stream running early pads out its packet.
#pragma once

#include <cstdint>

namespace wmapro {

class RateController {
public:
    // payloadBits: of one packet; framesPerPacket frames belong in each.
    RateController(int payloadBits, int framesPerPacket, int lengthFieldBits);

    // Whether the next frame should open a fresh packet (the rest of the
    // current one padded), to keep the stream from running early.
    bool ShouldStartPacket() const;
    // The bits the next frame's body may use (length field and more-frames
    // bit excluded).
    int BodyBudget() const;
    // The largest body a frame may ever have.
    int MaxBody() const;
    // Accounts for a frame of `bodyBits` placed after an optional padding.
    void Placed(int bodyBits, bool startedPacket);

private:
    int payload;
    int lengthBits;
    double share;          // bits per frame in the schedule
    int64_t position = 0;  // payload bits used so far, padding included
    int64_t frames = 0;
    bool packetHasFrameStart = false;
};

}  // namespace wmapro
