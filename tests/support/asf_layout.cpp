/*
 * Parses an ASF file held whole in a string into an AsfLayout, and builds or edits such bytes for
 * tests. parseAsf has listObjects record the object tree, walks the header's direct children for
 * streams and packet size, and hands the data object to parsePackets. The get and put helpers keep
 * the little-endian order in one place; the offsets given to them must lie inside the string.
 * withHeaderObject and withFirstHeaderObject splice in an object, such as those built by
 * pictureAttributeObject and contentEncryptionObject, and update the header's size and object
 * count to match.
 */
#include "asf_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace asftest {
namespace {

// GUIDs as they lie in the file (little-endian fields first).
const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// Differs from the header GUID in its first byte alone, as the content description GUID does.
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kContentDescriptionGuid[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAudioMediaGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kVideoMediaGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

struct KnownObject {
    const char* guid;  // as text, the usual way round
    const char* name;
};
// Entries must be lower case, because guidText prints lower-case digits and the comparison is
// exact. listObjects goes by the names Header and HeaderExtension to descend, so renaming those
// stops the descent.
const KnownObject kKnownObjects[] = {
    {"75b22630-668e-11cf-a6d9-00aa0062ce6c", "Header"},
    {"75b22636-668e-11cf-a6d9-00aa0062ce6c", "Data"},
    {"33000890-e5b1-11cf-89f4-00a0c90349cb", "SimpleIndex"},
    {"d6e229d3-35da-11d1-9034-00a0c90349be", "Index"},
    {"8cabdca1-a947-11cf-8ee4-00c00c205365", "FileProperties"},
    {"b7dc0791-a9b7-11cf-8ee6-00c00c205365", "StreamProperties"},
    {"5fbf03b5-a92e-11cf-8ee3-00c00c205365", "HeaderExtension"},
    {"86d15240-311d-11d0-a3a4-00a0c90348f6", "CodecList"},
    {"7bf875ce-468d-11d1-8d82-006097c9a2b2", "StreamBitrateProperties"},
    {"75b22633-668e-11cf-a6d9-00aa0062ce6c", "ContentDescription"},
    {"d2d0a440-e307-11d2-97f0-00a0c95ea850", "ExtendedContentDescription"},
    {"14e6a5cb-c672-4332-8399-a96952065b5a", "ExtendedStreamProperties"},
    {"c5f8cbea-5baf-4877-8467-aa8c44fa4cca", "Metadata"},
    {"44231c94-9498-49d1-a141-1d134e457054", "MetadataLibrary"},
    {"1806d474-cadf-4509-a4ba-9aabcb96aae8", "Padding"},
    {"26f18b5d-4584-47ec-9f5f-0e651f0452c9", "Compatibility"},
    {"7c4346a9-efe0-4bfc-b229-393ede415c85", "LanguageList"},
    {"d9aade20-7c17-4f9c-bc28-8555dd98e2a2", "IndexParametersPlaceholder"},
    {"d6e229df-35da-11d1-9034-00a0c90349be", "IndexParameters"},
    {"d4fed15b-88d3-454f-81f0-ed5c45999e24", "StreamPrioritization"},
};

// A GUID as text from its bytes in a file.
std::string guidText(const std::string& b, size_t at) {
    // Byte positions in print order, -1 being a dash: the first three fields are reversed, the
    // rest run straight. The header's 30 26 B2 75 thus prints as 75b22630. The last four bytes
    // follow in the loop below.
    static const int order[16] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11};
    std::string text;
    char hex[3];
    for (int i : order) {
        if (i < 0) {
            text += '-';
            continue;
        }
        // Without the cast to uint8_t a byte such as 0xB2 could be sign-extended and print as ff.
        std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(b[at + size_t(i)])));
        text += hex;
    }
    for (int i = 12; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(b[at + size_t(i)])));
        text += hex;
    }
    return text;
}

// An unlisted object keeps its GUID text as its name, so it still appears in the layout.
std::string objectName(const std::string& b, size_t at) {
    std::string guid = guidText(b, at);
    for (const KnownObject& k : kKnownObjects)
        if (guid == k.guid) return k.name;
    return guid;
}

// Records the objects from at to end at depth, and those inside the header
// and its extension.
void listObjects(const std::string& b, size_t at, size_t end, int depth, AsfLayout& layout) {
    while (at + 24 <= end) {
        const uint64_t size = get64(b, at + 16);
        // A size below 24 cannot cover the GUID and size field, and 0 would keep the loop in
        // place. Comparing with end - at avoids the overflow that at + size could have. Objects
        // recorded so far stay in the layout.
        if (size < 24 || size > end - at) return;
        AsfObject object{objectName(b, at), at, size_t(size), depth};
        layout.objects.push_back(object);
        // Children start after the fixed part: 30 bytes in the header (GUID, size, a 4-byte count,
        // 2 reserved), 46 in its extension.
        if (object.name == "Header") listObjects(b, at + 30, at + object.size, depth + 1, layout);
        if (object.name == "HeaderExtension") listObjects(b, at + 46, at + object.size, depth + 1, layout);
        at += object.size;
    }
}

const uint8_t kContentEncryptionGuid[16] = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                            0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
const uint8_t kExtendedContentEncryptionGuid[16] = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                                    0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};

const uint8_t kExtendedContentDescriptionGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                     0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

// Answers false when fewer than 16 bytes remain, so callers may probe any position up to the end.
// guid must point to 16 bytes.
bool is(const std::string& b, size_t at, const uint8_t* guid) {
    return at + 16 <= b.size() && std::memcmp(b.data() + at, guid, 16) == 0;
}

// Reads little-endian by starting at the last byte: 34 12 gives 0x12, then 0x1234. A count of 0
// gives 0, which parsePackets relies on for absent fields.
uint64_t get(const std::string& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The byte count of a field of length type 0-3 (none, BYTE, WORD, DWORD).
int typeBytes(int lengthType) { return lengthType == 3 ? 4 : lengthType; }

// Records each packet and its payloads. Packets have one fixed size; a shorter rest at the end is
// not read, and a size of 0 reads nothing instead of looping forever. Inside a packet, p steps
// over fields whose widths come from the flags, so the steps must keep the file's order.
void parsePackets(const std::string& b, size_t first, size_t dataEnd, size_t packetSize, AsfLayout& layout) {
    for (size_t packet = first; packetSize > 0 && packet + packetSize <= dataEnd; packet += packetSize) {
        size_t p = packet;
        const size_t end = packet + packetSize;
        uint8_t flags = uint8_t(b[p]);
        // The top bit announces error correction data, whose length is in the low four bits: 0x82
        // skips 1 + 2 bytes, and the real flags byte comes next.
        if (flags & 0x80) {
            p += 1 + (flags & 0x0F);
            flags = uint8_t(b[p]);
        }
        // Holds two-bit length types for the payload fields: replicated data in bits 0-1, offset
        // in 2-3, object number in 4-5.
        const uint8_t property = uint8_t(b[p + 1]);
        p += 2;
        // Shifts bind tighter than &, so this takes bits 5-6. Flags 0x10, for example, mean no
        // packet length, no sequence and a two-byte padding length.
        p += size_t(typeBytes(flags >> 5 & 3));  // packet length
        p += size_t(typeBytes(flags >> 1 & 3));  // sequence
        const size_t padding = size_t(get(b, p, typeBytes(flags >> 3 & 3)));
        p += size_t(typeBytes(flags >> 3 & 3));
        AsfPacket info;
        info.sendMs = uint32_t(get(b, p, 4));
        info.durationMs = uint16_t(get(b, p + 4, 2));
        info.padding = padding;
        p += 6;  // send time, duration
        const bool multiple = flags & 1;
        int count = 1, lengthType = 0;
        if (multiple) {
            // The low six bits count the payloads and the top two give the type of their length
            // fields: 0x82 means two payloads with WORD lengths.
            count = uint8_t(b[p]) & 0x3F;
            lengthType = uint8_t(b[p]) >> 6;
            ++p;
        }
        info.payloads = count;
        layout.packets.push_back(info);
        // The test on p ends the loop when a length has carried it past the packet.
        for (int i = 0; i < count && p < end; ++i) {
            AsfPayload payload;
            // Seven bits of stream number with the key frame flag on top: 0x81 is a key frame of
            // stream 1.
            payload.stream = uint8_t(b[p]) & 0x7F;
            payload.keyFrame = uint8_t(b[p]) & 0x80;
            // Points at the entry pushed just above, so that push must come before this loop.
            payload.packet = layout.packets.size() - 1;
            p += 1;
            p += size_t(typeBytes(property >> 4 & 3));  // media object number
            payload.offsetInObject = uint32_t(get(b, p, typeBytes(property >> 2 & 3)));
            p += size_t(typeBytes(property >> 2 & 3));  // offset into media object
            const size_t replicated = size_t(get(b, p, typeBytes(property & 3)));
            p += size_t(typeBytes(property & 3));
            // Object size and presentation time take the first eight bytes of the replicated data,
            // so less than that carries neither.
            const bool timed = replicated >= 8;
            if (timed) {
                payload.objectSize = uint32_t(get(b, p, 4));
                payload.timeOffset = p + 4;
                payload.timeMs = uint32_t(get(b, p + 4, 4));
            }
            p += replicated == 1 ? 1 : replicated;
            size_t length;
            if (multiple) {
                length = size_t(get(b, p, typeBytes(lengthType)));
                p += size_t(typeBytes(lengthType));
            } else {
                // A single payload has no length field and runs up to the padding: in a 100-byte
                // packet at 0 with 10 bytes of padding and p at 20 it is 70 bytes. It is 0 when
                // the padding leaves no room.
                length = end - padding > p ? end - padding - p : 0;
            }
            payload.length = length;
            // Payloads without a time are stepped over but not listed, so this list can be shorter
            // than the packets' payload counts add up to.
            if (timed) layout.payloads.push_back(payload);
            p += length;
        }
    }
}

}  // namespace

// The pointer leads into streams, so it lasts no longer than the layout and its unchanged vector;
// null when there is no audio stream.
const AsfStream* AsfLayout::firstAudio() const {
    for (const auto& s : streams)
        if (s.audio) return &s;
    return nullptr;
}

const AsfStream* AsfLayout::firstVideo() const {
    for (const auto& s : streams)
        if (s.video) return &s;
    return nullptr;
}

// Answers copies in file order, or an empty vector for an unknown stream.
std::vector<AsfPayload> AsfLayout::payloadsOf(int stream) const {
    std::vector<AsfPayload> out;
    for (const auto& p : payloads)
        if (p.stream == stream) out.push_back(p);
    return out;
}

// The name is one from kKnownObjects, or the GUID text for an object not listed there.
std::vector<AsfObject> AsfLayout::objectsNamed(const std::string& name) const {
    std::vector<AsfObject> out;
    for (const auto& o : objects)
        if (o.name == name) out.push_back(o);
    return out;
}

// Stops at the first thing that does not fit and answers what was found until then, so callers
// must look at ok before trusting packets or payloads.
AsfLayout parseAsf(const std::string& b) {
    AsfLayout layout;
    if (!is(b, 0, kHeaderGuid) || b.size() < 30) return layout;
    listObjects(b, 0, b.size(), 0, layout);
    const size_t headerEnd = size_t(get(b, 16, 8));
    size_t packetSize = 0;
    // Bounded by both the stated header size and the real file size, since a file cut short still
    // states its full header.
    for (size_t at = 30; at + 24 <= headerEnd && at + 24 <= b.size();) {
        const size_t size = size_t(get(b, at + 16, 8));
        if (size < 24 || at + size > b.size()) return layout;
        if (is(b, at, kFilePropertiesGuid)) {
            layout.fileProperties = at;
            packetSize = size_t(get(b, at + 92, 4));  // minimum data packet size
        } else if (is(b, at, kContentDescriptionGuid)) {
            layout.contentDescription = at;
        } else if (is(b, at, kStreamPropertiesGuid)) {
            AsfStream s;
            s.audio = is(b, at + 24, kAudioMediaGuid);
            s.video = is(b, at + 24, kVideoMediaGuid);
            // Only the low seven bits of this field are the stream number.
            s.number = int(get(b, at + 72, 2) & 0x7F);
            s.typeSpecific = at + 78;
            s.object = at;
            s.objectSize = size_t(size);
            layout.streams.push_back(s);
        }
        at += size;
    }
    // The data object has to follow the header directly; otherwise packetSize and ok are left
    // unset.
    if (!is(b, headerEnd, kDataGuid)) return layout;
    layout.packetSize = packetSize;
    // The data object ends where its size says (or, cut short, with the file).
    const uint64_t dataSize = get(b, headerEnd + 16, 8);
    // A stated size below the 50 bytes of the object's fixed part, 0 included, means reading to
    // the end of the file.
    const size_t dataEnd = dataSize < 50 ? b.size() : size_t(std::min<uint64_t>(headerEnd + dataSize, b.size()));
    parsePackets(b, headerEnd + 50, dataEnd, packetSize, layout);
    // 0 stands for not found; a real offset is at least 30, behind the header's fixed part.
    layout.ok = layout.fileProperties != 0;
    return layout;
}

// Builds the least that parseAsf accepts: 30 bytes of header, 104 of file properties and 50 of
// data header, so the packets start at 184. There are no stream objects, and packets should be a
// multiple of packetSize, as a partial last one is not read.
std::string fileAroundPackets(const std::string& packets, size_t packetSize) {
    std::string file(30, '\0');
    file.replace(0, 16, reinterpret_cast<const char*>(kHeaderGuid), 16);
    std::string properties(104, '\0');
    properties.replace(0, 16, reinterpret_cast<const char*>(kFilePropertiesGuid), 16);
    put64(properties, 16, properties.size());
    // Minimum and maximum are equal, as the packets have a fixed size.
    put32(properties, 92, uint32_t(packetSize));
    put32(properties, 96, uint32_t(packetSize));
    file += properties;
    put32(file, 24, 1);
    // Must follow the append of properties, so that the size covers both: 134.
    put64(file, 16, file.size());
    std::string data(50, '\0');
    data.replace(0, 16, reinterpret_cast<const char*>(kDataGuid), 16);
    put64(data, 16, data.size() + packets.size());
    return file + data + packets;
}

// Overwrites bytes that must already exist, low byte first: 0x1234 becomes 34 12.
void put16(std::string& b, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}

void put64(std::string& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}

uint32_t get32(const std::string& b, size_t at) { return uint32_t(get(b, at, 4)); }
uint16_t get16(const std::string& b, size_t at) { return uint16_t(get(b, at, 2)); }
uint64_t get64(const std::string& b, size_t at) { return get(b, at, 8); }

// count is in UTF-16 units, not bytes. A unit beyond ASCII becomes '?', so a surrogate pair gives
// two.
std::string getUtf16(const std::string& b, size_t at, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        uint16_t unit = get16(b, at + 2 * i);
        text += unit < 0x80 ? char(unit) : '?';
    }
    return text;
}

namespace {

// Inserts a complete object, its own size already filled in, either before the header's other
// objects or at its end, just ahead of the data object. Bytes without a whole header come back
// unchanged.
std::string insertHeaderObject(const std::string& bytes, const std::string& object, bool first) {
    if (!is(bytes, 0, kHeaderGuid) || bytes.size() < 30) return bytes;
    const uint64_t headerSize = get(bytes, 16, 8);
    if (headerSize > bytes.size()) return bytes;
    const size_t at = first ? 30 : size_t(headerSize);
    std::string out = bytes.substr(0, at) + object + bytes.substr(at);
    // Size and count lie at 16 and 24, before either insertion point, so their offsets still hold
    // in out.
    put64(out, 16, headerSize + object.size());
    put32(out, 24, get32(out, 24) + 1);
    return out;
}

std::string utf16z(const std::string& ascii) {
    std::string out;
    // The braces make a string of two characters, the letter and a zero high byte, which is right
    // for ASCII alone.
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

}  // namespace

std::string withHeaderObject(const std::string& bytes, const std::string& object) {
    return insertHeaderObject(bytes, object, false);
}

std::string withFirstHeaderObject(const std::string& bytes, const std::string& object) {
    return insertHeaderObject(bytes, object, true);
}

// The value's length is stored in 16 bits, so value must stay within 65,535 bytes. For "image/png"
// the parts before the picture take 5 + 20 + 12 = 37 bytes, leaving 65,498 for the picture.
std::string pictureAttributeObject(const std::string& mime, const std::string& picture) {
    // The value: picture type (3, front cover), data length, MIME type and
    // description as NUL-terminated UTF-16, then the picture's bytes.
    std::string value(5, '\0');
    value[0] = 3;
    put32(value, 1, uint32_t(picture.size()));
    value += utf16z(mime) + utf16z("Cover") + picture;
    const std::string name = utf16z("WM/Picture");
    std::string o(26, '\0');
    std::memcpy(&o[0], kExtendedContentDescriptionGuid, 16);
    put16(o, 24, 1);  // one descriptor
    std::string descriptor(2, '\0');
    // The length is in bytes with the terminator: ten letters give 22.
    put16(descriptor, 0, uint16_t(name.size()));
    descriptor += name;
    std::string typeAndLength(4, '\0');
    put16(typeAndLength, 0, 1);  // a byte array
    put16(typeAndLength, 2, uint16_t(value.size()));
    o += descriptor + typeAndLength + value;
    // Written last, once o has its final length.
    put64(o, 16, o.size());
    return o;
}

// Builds the extended form with one field or the plain form with four. Each field is a 4-byte
// length and its bytes, appended in call order, so the order of the field calls is the file
// layout.
std::string contentEncryptionObject(bool extended) {
    std::string o(24, '\0');
    std::memcpy(&o[0], extended ? kExtendedContentEncryptionGuid : kContentEncryptionGuid, 16);
    auto field = [&o](const std::string& value) {
        std::string length(4, '\0');
        put32(length, 0, uint32_t(value.size()));
        o += length + value;
    };
    if (extended) {
        // The licence request as XML, UTF-16 in real files; its content is not read.
        field("<WRMHEADER version=\"2.0.0.0\"><DATA><KID>a2V5</KID></DATA></WRMHEADER>");
    } else {
        field(std::string(16, '\x5A'));                        // secret data
        // The explicit count takes in the literal's own NUL, which a plain conversion would drop;
        // the two fields below do the same.
        field(std::string("DRM", 4));                          // protection type, NUL included
        field(std::string("key-id", 7));                       // key id
        field(std::string("http://example.com/licence", 27));  // licence URL
    }
    put64(o, 16, o.size());
    return o;
}

}  // namespace asftest
