#include "wma_packetiser.h"

#include <stdexcept>
#include <utility>

namespace wma_packets {

namespace {
constexpr size_t kHeldFrames = 2;
}

WmaPacketiser::WmaPacketiser(const Settings& wanted) : settings(wanted) {
    if (settings.blockAlign < 1 || settings.blockAlign > (1 << 21))
        throw std::invalid_argument("WMA block_align must be 1 .. 2^21 bytes");
    lengthBits = LengthFieldBits(settings.blockAlign);
    if (PayloadBits() <= 0) throw std::invalid_argument("WMA block_align leaves no room for frames");
}

int WmaPacketiser::LengthFieldBits(int blockAlign) {
    int log2 = 0;
    while ((blockAlign >> (log2 + 1)) > 0) ++log2;
    return log2 + 4;
}

void WmaPacketiser::AddFrame(const BitWriter& body, int64_t startSample, int64_t sampleCount, bool seekable,
                             bool startsPacket) {
    if (finished) throw std::logic_error("WmaPacketiser: frame added after Finish");
    Frame frame;
    frame.start = startSample;
    frame.count = sampleCount;
    frame.seekable = seekable;
    frame.startsPacket = startsPacket;
    frame.bits.Reserve(body.BitCount() + lengthBits + 1);
    if (settings.lengthPrefix) {
        uint64_t total = uint64_t(lengthBits) + body.BitCount() + 1;
        if (total >> lengthBits) throw std::runtime_error("WMA frame too long for its length field");
        frame.bits.Put(uint32_t(total), lengthBits);
    }
    frame.bits.Append(body);
    frame.bits.PutBit(false);
    held.push_back(std::move(frame));
    while (held.size() > kHeldFrames) {
        Place(state, held.front(), held.front().startsPacket);
        held.pop_front();
    }
}

void WmaPacketiser::Finish() {
    if (finished) return;
    finished = true;
    // Try the greedy packing first, then fresh packets before the last frame,
    // before both, before the older one only.
    const unsigned patterns[] = {0u, 2u, 3u, 1u};
    for (unsigned breaks : patterns) {
        if (breaks >> held.size()) continue;
        State trial = state;
        for (size_t i = 0; i < held.size(); ++i) Place(trial, held[i], ((breaks >> i) & 1u) || held[i].startsPacket);
        if (trial.opened) ClosePacket(trial);
        if (trial.valid) {
            state = std::move(trial);
            held.clear();
            return;
        }
    }
    throw std::runtime_error(
        "WMA frames too large for the packet size: the last frame cannot start in the last packet");
}

std::vector<WmaPacketiser::Packet> WmaPacketiser::TakePackets() {
    std::vector<Packet> out;
    out.swap(state.done);
    return out;
}

void WmaPacketiser::OpenPacket(State& s, uint64_t previousFrameBits) const {
    s.open.Clear();
    s.open.Reserve(size_t(settings.blockAlign) * 8);
    s.open.Put(uint32_t(s.sequence), 4);
    s.open.PutBit(false);  // seekable frame in packet: set when one starts here
    s.open.PutBit(false);  // spliced
    uint64_t widest = (1ull << lengthBits) - 1;
    // A frame crossing the whole packet: any count not below the payload works.
    s.open.Put(uint32_t(previousFrameBits < widest ? previousFrameBits : widest), lengthBits);
    s.sequence = (s.sequence + 1) & 15;
    s.opened = true;
    s.openInfo = Packet();
    s.trailerPosition = -1;
}

void WmaPacketiser::ClosePacket(State& s) const {
    size_t size = size_t(settings.blockAlign) * 8;
    if (s.open.BitCount() < size) {
        if (s.openInfo.frameStarts == 0) s.valid = false;
        s.open.PutZeros(size - s.open.BitCount());
    }
    s.openInfo.bytes = s.open.Bytes();
    s.done.push_back(std::move(s.openInfo));
    s.openInfo = Packet();
    s.opened = false;
    s.trailerPosition = -1;
}

void WmaPacketiser::Place(State& s, const Frame& frame, bool breakBefore) const {
    const size_t packetBits = size_t(settings.blockAlign) * 8;
    // Padding is only allowed after a frame that starts in the packet.
    if (breakBefore && s.opened && s.open.BitCount() > size_t(HeaderBits()) &&
        (s.openInfo.frameStarts > 0 || !frame.startsPacket))
        ClosePacket(s);
    if (!s.opened) OpenPacket(s, 0);
    // The previous frame ended in this packet with room after it: this frame
    // starts right there.
    if (s.trailerPosition >= 0) s.open.SetBit(size_t(s.trailerPosition), true);

    Packet& info = s.openInfo;
    if (info.frameStarts == 0) info.startSample = frame.start;
    info.endSample = frame.start + frame.count;
    ++info.frameStarts;
    if (frame.seekable && !info.seekableFrame) {
        info.seekableFrame = true;
        s.open.SetBit(4, true);
    }

    size_t total = frame.bits.BitCount();
    size_t written = 0;
    while (true) {
        size_t room = packetBits - s.open.BitCount();
        size_t take = total - written < room ? total - written : room;
        s.open.Append(frame.bits, written, take);
        written += take;
        if (s.open.BitCount() < packetBits) {
            // Ended inside the packet: its more-frames bit is the last one written.
            s.trailerPosition = int64_t(s.open.BitCount()) - 1;
            return;
        }
        // The packet is full; a frame ending exactly here keeps more-frames 0.
        ClosePacket(s);
        if (written == total) return;
        OpenPacket(s, total - written);
        s.openInfo.startSample = frame.start;
        s.openInfo.endSample = frame.start + frame.count;
    }
}

}  // namespace wma_packets
