// Writes a bitstream most significant bit first, as VC-1 pictures are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vc1 {

class BitWriter {
public:
    // Appends the low `count` bits of `value` (count <= 32), first bit first.
    void Put(uint32_t value, int count) {
        if (count <= 0) return;
        // Fewer than 8 bits are pending between calls, so 64 bits always hold them.
        accumulator = (accumulator << count) | (uint64_t(value) & ((uint64_t(1) << count) - 1));
        pending += count;
        FlushWhole();
        written += size_t(count);
    }
    void PutBit(bool bit) { Put(bit ? 1u : 0u, 1); }
    // k zeros and a one; k == limit is written as `limit` zeros alone.
    void PutUnary(int k, int limit) {
        Put(0, k);
        if (k < limit) Put(1, 1);
    }
    // Appends what another writer holds, bit for bit.
    void Append(const BitWriter& other);
    // Zero bits up to the next byte boundary.
    void AlignToByte() {
        if (written % 8) Put(0, int(8 - written % 8));
    }
    size_t BitCount() const { return written; }
    // The bytes so far; the writer must be byte-aligned.
    const std::vector<uint8_t>& Bytes() {
        FlushWhole();
        return bytes;
    }
    // The bytes, padded with zero bits to a byte boundary.
    std::vector<uint8_t> TakeBytes();
    void Clear() {
        bytes.clear();
        accumulator = 0;
        pending = 0;
        written = 0;
    }

private:
    void FlushWhole() {
        while (pending >= 8) {
            pending -= 8;
            bytes.push_back(uint8_t(accumulator >> pending));
        }
    }

    std::vector<uint8_t> bytes;
    uint64_t accumulator = 0;
    int pending = 0;  // bits in the accumulator not yet in `bytes`
    size_t written = 0;
};

}  // namespace vc1
