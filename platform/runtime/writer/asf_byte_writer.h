// Little-endian bytes of ASF objects: fixed-width fields, GUIDs as they lie
// in a file, UTF-16 text, and objects whose size is filled in once their
// contents are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_runtime.h"

class AsfByteWriter {
public:
    void Put8(uint8_t value) { bytes.push_back(value); }
    void Put16(uint16_t value);
    void Put32(uint32_t value);
    void Put64(uint64_t value);
    void PutGuid(const GUID& guid);
    void PutBytes(const uint8_t* data, size_t size);
    void PutBytes(const std::vector<uint8_t>& data) { PutBytes(data.data(), data.size()); }
    void PutZeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
    // The UTF-16LE code units as they are, no terminator added.
    void PutUtf16(const std::u16string& text);

    // Starts an object: its GUID and a size field that EndObject fills in.
    size_t BeginObject(const GUID& guid);
    void EndObject(size_t start);
    // Overwrites a field written before.
    void Patch16(size_t at, uint16_t value) { PatchBytes(at, value, 2); }
    void Patch32(size_t at, uint32_t value) { PatchBytes(at, value, 4); }
    void Patch64(size_t at, uint64_t value) { PatchBytes(at, value, 8); }

    size_t Size() const { return bytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes; }
    std::vector<uint8_t>& Bytes() { return bytes; }

private:
    void PatchBytes(size_t at, uint64_t value, int count);

    std::vector<uint8_t> bytes;
};
