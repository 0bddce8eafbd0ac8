// Lays media objects out in ASF data packets of one fixed size, as the
// Windows runtime does: error-correction bytes, a padding-length byte that is
// always there, several payloads per packet (each with 8 bytes of replicated
// data, object size and presentation time, plus the stream's payload
// extension), objects split across packets where they may be, and a single
// payload written without its length field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AsfMediaObject {
    int stream = 0;
    uint8_t objectNumber = 0;     // wraps at 256
    uint32_t presentationMs = 0;  // preroll included
    uint32_t sendMs = 0;          // the earliest the packet holding its start may be sent
    uint32_t endMs = 0;           // where its presentation ends, preroll not included
    bool keyFrame = false;
    bool splittable = true;  // audio objects stay whole, as the runtime keeps them
    const uint8_t* data = nullptr;
    size_t size = 0;
    // The stream's payload extension data, appended to the replicated data.
    const uint8_t* extension = nullptr;
    size_t extensionSize = 0;
};

class AsfDataPacketiser {
public:
    explicit AsfDataPacketiser(uint32_t packetSize);

    // Places the object; *firstPacket and *lastPacket are the numbers of the
    // packets that hold its first and last bytes. Completed packets are
    // appended to Ready().
    void Add(const AsfMediaObject& object, uint64_t* firstPacket, uint64_t* lastPacket);
    // Completes the open packet, if any.
    void Flush();

    // Completed packets not yet taken, back to back.
    std::vector<uint8_t>& Ready() { return ready; }
    uint64_t PacketCount() const { return packets; }
    uint32_t PacketSize() const { return packetSize; }
    // Where the last packet's sending ends (its send time plus duration), ms.
    uint32_t SendEndMs() const { return lastSendEnd; }
    // The packet bytes each stream's payloads took, their headers included.
    const std::vector<uint64_t>& StreamBytes() const { return streamBytes; }

private:
    // The packet header with multiple payloads and a BYTE padding length:
    // error correction 3, flags 2, padding 1, send time 4, duration 2,
    // payload flags 1.
    static constexpr size_t kPacketHeader = 13;
    static constexpr size_t kMaxPayloads = 63;

    void Complete();
    size_t PayloadHeader(const AsfMediaObject& object) const { return 9 + 8 + object.extensionSize; }

    uint32_t packetSize;
    std::vector<uint8_t> body;  // the open packet's payloads, multiple-payload form
    size_t payloadCount = 0;
    size_t firstPayloadHeader = 0;  // its size, for the single-payload form
    int firstPayloadStream = 0;
    uint32_t sendMs = 0;
    uint32_t endMs = 0;
    uint32_t lastSend = 0;
    uint32_t lastSendEnd = 0;
    uint64_t packets = 0;
    std::vector<uint8_t> ready;
    std::vector<uint64_t> streamBytes;
};
