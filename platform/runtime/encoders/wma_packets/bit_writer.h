// A growing string of bits written most significant bit first, the order in
// which the WMA decoders read their packets. Frames are built in one of these
// and then copied bit by bit into packets, so it can also read back and patch
// what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitWriter {
public:
    // The low `count` bits of value, 0 <= count <= 32; higher bits are ignored.
    void Put(uint32_t value, int count);
    // A two's-complement field of `count` bits (1..32).
    void PutSigned(int32_t value, int count) { Put(static_cast<uint32_t>(value), count); }
    void PutBit(bool bit) { Put(bit ? 1u : 0u, 1); }
    // `count` one bits then a zero: the unary part of a Rice code.
    void PutOnesThenZero(uint32_t count);
    void PutZeros(size_t count);
    // Bits [begin, begin + count) of another string.
    void Append(const BitWriter& source, size_t begin, size_t count);
    void Append(const BitWriter& source) { Append(source, 0, source.BitCount()); }

    size_t BitCount() const { return bytes.size() * 8 + pendingBits; }
    // Up to 32 bits starting at `position`, the first one most significant.
    uint32_t Read(size_t position, int count) const;
    bool BitAt(size_t position) const { return Read(position, 1) != 0; }
    void SetBit(size_t position, bool bit);

    // The bits so far, the last byte filled up with zero bits.
    std::vector<uint8_t> Bytes() const;
    void Clear();
    void Reserve(size_t bitCount) { bytes.reserve(bitCount / 8 + 1); }

private:
    std::vector<uint8_t> bytes;  // whole bytes
    uint32_t pending = 0;        // the last, incomplete byte's bits, right-aligned
    int pendingBits = 0;         // 0..7
};
