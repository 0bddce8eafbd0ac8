// Cuts a stream of WMA frames (Lossless and 9 Professional share this layer)
// into packets of exactly block_align bytes. Each packet opens with a header:
// sequence number (4 bits), seekable-frame flag, spliced flag, and the number
// of bits that finish the frame begun in the previous packet. Frames follow
// each other without alignment, may run on into the next packets, and each
// ends with a more-frames bit: 1 when another frame starts after it in the
// same packet.
//
// The decoders put up with less than the syntax allows, so the packetiser
// keeps to this: zero padding only follows a frame that starts in the same
// packet (FFmpeg's Lossless decoder turns padding after a mere continuation
// into one extra bogus frame), which means the last frame of the stream
// always starts in the last packet. It holds the last two frames back so that
// it can move them to fresh packets when the greedy packing would break that.
//
// Lossless frames may run through three or more packets; WMA 9 Pro's decoder
// takes a frame over two packets at most, so a Pro encoder keeps its frames
// below one payload (and sets lengthPrefix, which Pro streams use).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "bit_writer.h"

namespace wma_packets {

using bitstream::BitWriter;

class WmaPacketiser {
public:
    struct Settings {
        int blockAlign = 0;         // packet size in bytes, 1 .. 2^21
        bool lengthPrefix = false;  // decode flag 0x40: every frame opens with its own length in bits
    };
    struct Packet {
        std::vector<uint8_t> bytes;  // exactly blockAlign of them
        // In samples: where the first frame that starts in the packet starts,
        // and where the last one that starts in it ends. A packet in which no
        // frame starts gives the frame running through it.
        int64_t startSample = 0;
        int64_t endSample = 0;
        int frameStarts = 0;
        bool seekableFrame = false;  // a frame flagged seekable starts in it
    };

    explicit WmaPacketiser(const Settings& wanted);

    // The width of the packet header's bit count, and of a frame length field.
    static int LengthFieldBits(int blockAlign);
    int HeaderBits() const { return 6 + lengthBits; }
    int PayloadBits() const { return settings.blockAlign * 8 - HeaderBits(); }

    // One frame: all its bits except the length field (lengthPrefix) and the
    // closing more-frames bit, which the packetiser writes. Frames come in
    // time order. startsPacket pads out the packet being filled first, when
    // a frame starts in it (a constant-bit-rate encoder running early).
    void AddFrame(const BitWriter& body, int64_t startSample, int64_t sampleCount, bool seekable,
                  bool startsPacket = false);
    // Places the frames held back and pads the last packet. Throws
    // std::runtime_error when no packing keeps the rules above (a frame
    // larger than half a packet's payload can cause that).
    void Finish();
    // The packets completed so far, in order; they are handed over.
    std::vector<Packet> TakePackets();

private:
    struct Frame {
        BitWriter bits;  // length field, body and a placeholder more-frames bit
        int64_t start = 0;
        int64_t count = 0;
        bool seekable = false;
        bool startsPacket = false;
    };
    // Everything a placement changes, so Finish can try packings and keep one.
    struct State {
        BitWriter open;  // the packet being filled, header included
        bool opened = false;
        bool openHasPadding = false;
        Packet openInfo;
        int sequence = 0;              // of the next packet to open
        int64_t trailerPosition = -1;  // in `open`: the last frame's more-frames bit
        bool valid = true;             // no padding after a bare continuation so far
        std::vector<Packet> done;
    };

    void Place(State& state, const Frame& frame, bool breakBefore) const;
    void OpenPacket(State& state, uint64_t previousFrameBits) const;
    void ClosePacket(State& state) const;

    Settings settings;
    int lengthBits = 0;
    State state;
    std::deque<Frame> held;
    bool finished = false;
};

}  // namespace wma_packets
