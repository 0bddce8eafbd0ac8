/*
 * Appends values to one growing byte vector, low byte first, and fills in object sizes afterwards.
 * BeginObject returns the offset that the matching EndObject needs; since it is an offset and not
 * a pointer, it survives reallocation and objects can nest.
 */
#include "writer/asf_byte_writer.h"

void AsfByteWriter::Put16(uint16_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

void AsfByteWriter::Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

void AsfByteWriter::Put64(uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

void AsfByteWriter::PutGuid(const GUID& guid) {
    Put32(guid.Data1);
    Put16(guid.Data2);
    Put16(guid.Data3);
    PutBytes(guid.Data4, sizeof guid.Data4);
}

void AsfByteWriter::PutBytes(const uint8_t* data, size_t size) {
    if (size) bytes.insert(bytes.end(), data, data + size);
}

void AsfByteWriter::PutUtf16(const std::u16string& text) {
    for (char16_t unit : text) Put16(uint16_t(unit));
}

size_t AsfByteWriter::BeginObject(const GUID& guid) {
    size_t start = bytes.size();
    PutGuid(guid);
    Put64(0);
    return start;
}

// The size field follows the 16-byte GUID and counts the header too: 10 bytes of content give 34.
void AsfByteWriter::EndObject(size_t start) { Patch64(start + 16, bytes.size() - start); }

void AsfByteWriter::PatchBytes(size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}
