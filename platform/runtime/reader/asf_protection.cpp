/*
 * Finds out whether an ASF file is encrypted by walking the top-level objects of its header. Each
 * object begins with its GUID and size, so the walk reads 24 bytes, compares the GUID and jumps
 * ahead by the size. A header it cannot follow is answered with false, like one without an
 * encryption object.
 */
#include "reader/asf_protection.h"

#include <cstdint>
#include <cstring>

namespace {

using Guid = uint8_t[16];

// As the GUIDs lie in the file (the first three fields little-endian).
const Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kContentEncryption = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
const Guid kExtendedContentEncryption = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                         0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};

constexpr int64_t kHeaderPrologue = 30;  // GUID, size, object count, two reserved bytes
constexpr int64_t kObjectPrologue = 24;  // GUID, size
// A header object count far beyond any real file's: a damaged count stops here.
constexpr uint32_t kMaxObjects = 4096;

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    // Starts at the last byte, which is the highest: 2C 01 followed by six zeros gives 0x012C, or
    // 300.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool ReadAt(AVIOContext* io, int64_t at, uint8_t* buffer, int size) {
    return avio_seek(io, at, SEEK_SET) == at && avio_read(io, buffer, size) == size;
}

bool Scan(AVIOContext* io) {
    uint8_t head[kHeaderPrologue];
    if (!ReadAt(io, 0, head, sizeof head) || std::memcmp(head, kHeaderObject, sizeof(Guid)) != 0) return false;
    const uint64_t headerSize = Le64(head + 16);
    const uint32_t count = uint32_t(head[24]) | uint32_t(head[25]) << 8 | uint32_t(head[26]) << 16 |
                           uint32_t(head[27]) << 24;
    uint64_t at = kHeaderPrologue;
    for (uint32_t n = 0; n < count && n < kMaxObjects && at + kObjectPrologue <= headerSize; ++n) {
        uint8_t object[kObjectPrologue];
        if (!ReadAt(io, int64_t(at), object, sizeof object)) return false;
        if (std::memcmp(object, kContentEncryption, sizeof(Guid)) == 0 ||
            std::memcmp(object, kExtendedContentEncryption, sizeof(Guid)) == 0)
            return true;
        const uint64_t size = Le64(object + 16);
        // A size below 24 would not even cover the object's own prologue, and one beyond the rest
        // would lead out of the header. The subtraction cannot wrap, since the loop condition
        // keeps at below headerSize. With headerSize 100 and at 30, sizes from 24 to 70 pass.
        if (size < uint64_t(kObjectPrologue) || size > headerSize - at) return false;
        at += size;
    }
    return false;
}

}  // namespace

bool HeaderDeclaresEncryption(AVIOContext* io) {
    if (!io) return false;
    // The demuxer has already read up to here and goes on from this position.
    const int64_t position = avio_tell(io);
    const bool encrypted = Scan(io);
    avio_seek(io, position, SEEK_SET);
    return encrypted;
}
