// A growing string of bits written most significant bit first, the order in
// which the VC-1 and WMA decoders read them. Fields are put one after the
// other; WMA frames are built in one of these and copied bit by bit into
// packets, so it can also read back and patch what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bitstream {

class BitWriter {
public:
    // The low `count` bits of value, 0 <= count <= 32; higher bits are
    // ignored. Inline: the video encoder writes every coefficient through it.
    void Put(uint32_t value, int count) {
        // One test on the common path for both ends of the range.
        if (unsigned(count - 1) >= 32u) {
            if (count <= 0) return;
            RejectWideField();
        }
        // Fewer than 8 bits are pending between calls, so 64 bits hold them
        // and 32 new ones; the accumulator's bits above them are stale.
        accumulator = (accumulator << count) | (uint64_t(value) & ((uint64_t(1) << count) - 1));
        pendingBits += count;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            bytes.push_back(uint8_t(accumulator >> pendingBits));
        }
    }
    // A two's-complement field of `count` bits (1..32).
    void PutSigned(int32_t value, int count) { Put(uint32_t(value), count); }
    void PutBit(bool bit) { Put(bit ? 1u : 0u, 1); }
    // `count` one bits then a zero: the unary part of a Rice code.
    void PutOnesThenZero(uint32_t count);
    // k zeros and a one; k == limit is written as `limit` zeros alone.
    void PutUnary(int k, int limit) {
        if (k > 0) PutZeros(size_t(k));
        if (k < limit) Put(1, 1);
    }
    void PutZeros(size_t count);
    // Zero bits up to the next byte boundary.
    void AlignToByte() {
        if (pendingBits) Put(0, 8 - pendingBits);
    }
    // Bits [begin, begin + count) of another string.
    void Append(const BitWriter& source, size_t begin, size_t count);
    void Append(const BitWriter& source) { Append(source, 0, source.BitCount()); }

    size_t BitCount() const { return bytes.size() * 8 + size_t(pendingBits); }
    // Up to 32 bits starting at `position`, the first one most significant.
    uint32_t Read(size_t position, int count) const;
    bool BitAt(size_t position) const { return Read(position, 1) != 0; }
    void SetBit(size_t position, bool bit);

    // The bits so far, the last byte filled up with zero bits.
    std::vector<uint8_t> Bytes() const;
    // The same, handed over; the writer is empty afterwards.
    std::vector<uint8_t> TakeBytes();
    void Clear();
    void Reserve(size_t bitCount) { bytes.reserve(bitCount / 8 + 1); }

private:
    [[noreturn]] static void RejectWideField();
    // The pending bits, right-aligned, without the stale ones above them.
    uint32_t PendingValue() const { return uint32_t(accumulator & ((1u << pendingBits) - 1)); }

    std::vector<uint8_t> bytes;  // whole bytes
    uint64_t accumulator = 0;    // its low pendingBits bits are the last, incomplete byte
    int pendingBits = 0;         // 0..7
};

}  // namespace bitstream
