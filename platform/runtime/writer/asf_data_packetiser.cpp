#include "writer/asf_data_packetiser.h"

#include <algorithm>
#include <cstring>

namespace {

// Property flags: replicated-data length BYTE, offset into the object DWORD,
// media-object number BYTE, stream number BYTE.
constexpr uint8_t kPropertyFlags = 0x5D;
// Error correction present, two bytes of it.
constexpr uint8_t kErrorCorrectionFlags = 0x82;
// Length-type flags: multiple payloads; the padding length as BYTE or WORD.
constexpr uint8_t kMultiplePayloads = 0x01;
constexpr uint8_t kPaddingByte = 0x08;
constexpr uint8_t kPaddingWord = 0x10;
// Multiple-payload flags: the payload lengths are WORDs.
constexpr uint8_t kPayloadLengthWord = 0x80;

void Append16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

AsfDataPacketiser::AsfDataPacketiser(uint32_t size) : packetSize(size) { body.reserve(size); }

void AsfDataPacketiser::Add(const AsfMediaObject& object, uint64_t* firstPacket, uint64_t* lastPacket) {
    if (size_t(object.stream) >= streamBytes.size()) streamBytes.resize(size_t(object.stream) + 1, 0);
    const size_t header = PayloadHeader(object);
    const size_t capacity = packetSize - kPacketHeader;
    size_t offset = 0;
    bool first = true;
    while (first || offset < object.size) {
        size_t room = capacity - std::min(capacity, body.size());
        size_t left = object.size - offset;
        // A piece of at least a few bytes, all of an object that stays whole,
        // unless even an empty packet cannot hold it.
        size_t needed = header + (object.splittable ? std::min<size_t>(left, 16) : left);
        if (payloadCount == kMaxPayloads || (room < needed && !body.empty())) {
            Complete();
            continue;
        }
        size_t take = std::min(left, room > header ? room - header : 0);
        if (body.empty()) {
            sendMs = std::max(lastSend, object.sendMs);
            endMs = 0;
            firstPayloadHeader = header;
            firstPayloadStream = object.stream;
        }
        endMs = std::max(endMs, object.endMs);
        if (first) *firstPacket = packets;
        *lastPacket = packets;
        body.push_back(uint8_t(object.stream | (object.keyFrame ? 0x80 : 0)));
        body.push_back(object.objectNumber);
        Append32(body, uint32_t(offset));
        body.push_back(uint8_t(8 + object.extensionSize));
        Append32(body, uint32_t(object.size));
        Append32(body, object.presentationMs);
        body.insert(body.end(), object.extension, object.extension + object.extensionSize);
        Append16(body, uint32_t(take));
        body.insert(body.end(), object.data + offset, object.data + offset + take);
        streamBytes[size_t(object.stream)] += header + take;
        ++payloadCount;
        offset += take;
        first = false;
        if (offset < object.size) Complete();
    }
}

void AsfDataPacketiser::Flush() {
    if (!body.empty()) Complete();
}

void AsfDataPacketiser::Complete() {
    const bool single = payloadCount == 1;
    // One payload needs neither the payload flags nor its length field.
    size_t header = single ? kPacketHeader - 1 : kPacketHeader;
    size_t used = single ? body.size() - 2 : body.size();
    size_t padding = packetSize - header - used;
    uint8_t lengthFlags = kPaddingByte;
    if (padding > 255) {
        lengthFlags = kPaddingWord;
        --padding;
    }
    if (!single) lengthFlags |= kMultiplePayloads;
    uint32_t duration = std::min<uint32_t>(endMs > sendMs ? endMs - sendMs : 0, 0xFFFF);

    size_t start = ready.size();
    ready.push_back(kErrorCorrectionFlags);
    ready.push_back(0);
    ready.push_back(0);
    ready.push_back(lengthFlags);
    ready.push_back(kPropertyFlags);
    if (lengthFlags & kPaddingWord)
        Append16(ready, uint32_t(padding));
    else
        ready.push_back(uint8_t(padding));
    Append32(ready, sendMs);
    Append16(ready, duration);
    if (single) {
        // The payload's header without its length, then its data.
        ready.insert(ready.end(), body.begin(), body.begin() + std::ptrdiff_t(firstPayloadHeader - 2));
        ready.insert(ready.end(), body.begin() + std::ptrdiff_t(firstPayloadHeader), body.end());
        streamBytes[size_t(firstPayloadStream)] -= 2;
    } else {
        ready.push_back(uint8_t(kPayloadLengthWord | payloadCount));
        ready.insert(ready.end(), body.begin(), body.end());
    }
    ready.resize(start + packetSize, 0);
    // The packet's own header and padding count for its first stream.
    streamBytes[size_t(firstPayloadStream)] += packetSize - used;

    lastSend = sendMs;
    lastSendEnd = sendMs + duration;
    ++packets;
    body.clear();
    payloadCount = 0;
}
