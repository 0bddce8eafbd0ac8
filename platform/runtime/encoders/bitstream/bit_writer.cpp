/*
 * Builds a bit string that can be read back, patched and copied. Whole bytes sit in a vector and
 * the last 0 to 7 bits in an accumulator, so reading and patching treat that tail apart from the
 * bytes. Positions are checked against BitCount, and a range past the end throws.
 */
#include "bit_writer.h"

#include <algorithm>
#include <stdexcept>

namespace bitstream {

void BitWriter::RejectWideField() { throw std::invalid_argument("BitWriter::Put takes at most 32 bits"); }

void BitWriter::PutOnesThenZero(uint32_t count) {
    // Leaves at most 31, so the shift below stays defined; 35 goes out as 32 ones, then 1110.
    while (count >= 32) {
        Put(0xFFFFFFFFu, 32);
        count -= 32;
    }
    // count ones and the closing zero: count + 1 <= 32 bits.
    Put(((1u << count) - 1) << 1, int(count) + 1);
}

void BitWriter::PutZeros(size_t count) {
    while (count >= 32) {
        Put(0, 32);
        count -= 32;
    }
    Put(0, int(count));
}

uint32_t BitWriter::Read(size_t position, int count) const {
    if (count < 0 || count > 32 || position + count > BitCount())
        throw std::out_of_range("BitWriter::Read past the end");
    uint64_t value = 0;
    int have = 0;
    size_t byteIndex = position / 8;
    // Position 13, count 6: starts in byte 1 with 5 bits to skip, loads two bytes for 16 bits,
    // then shifts off the last 5 and masks 6.
    int skip = int(position % 8);
    while (have < count + skip) {
        uint32_t byte;
        int width = 8;
        if (byteIndex < bytes.size()) {
            byte = bytes[byteIndex];
        } else {
            byte = PendingValue();
            width = pendingBits;
        }
        value = (value << width) | byte;
        have += width;
        ++byteIndex;
    }
    // Drop the bits after the wanted range, then those before it.
    value >>= have - skip - count;
    return uint32_t(value & (count == 32 ? 0xFFFFFFFFull : ((1ull << count) - 1)));
}

void BitWriter::SetBit(size_t position, bool bit) {
    if (position >= BitCount()) throw std::out_of_range("BitWriter::SetBit past the end");
    if (position / 8 < bytes.size()) {
        uint8_t mask = uint8_t(0x80u >> (position % 8));
        bytes[position / 8] = bit ? (bytes[position / 8] | mask) : (bytes[position / 8] & ~mask);
    } else {
        // The tail is right-aligned, so with 3 bits pending its first bit is bit 2 of the
        // accumulator.
        uint64_t mask = uint64_t(1) << (pendingBits - 1 - int(position % 8));
        accumulator = bit ? (accumulator | mask) : (accumulator & ~mask);
    }
}

void BitWriter::Append(const BitWriter& source, size_t begin, size_t count) {
    if (begin + count > source.BitCount()) throw std::out_of_range("BitWriter::Append past the end");
    size_t end = begin + count;
    if (begin % 8 == 0) {
        // The source's whole bytes in the range: copied at once when this
        // side is byte-aligned too, else a byte at a time.
        size_t first = begin / 8;
        size_t wholeBytes = std::min(count / 8, source.bytes.size() - std::min(source.bytes.size(), first));
        if (pendingBits == 0) {
            bytes.insert(bytes.end(), source.bytes.begin() + first, source.bytes.begin() + first + wholeBytes);
        } else {
            for (size_t i = first; i < first + wholeBytes; ++i) Put(source.bytes[i], 8);
        }
        begin += wholeBytes * 8;
    }
    // What is left goes in pieces of up to 32 bits: an unaligned range, or the end that fills no
    // whole byte.
    while (begin < end) {
        int chunk = int(std::min<size_t>(32, end - begin));
        Put(source.Read(begin, chunk), chunk);
        begin += chunk;
    }
}

std::vector<uint8_t> BitWriter::Bytes() const {
    std::vector<uint8_t> out = bytes;
    if (pendingBits) out.push_back(uint8_t(PendingValue() << (8 - pendingBits)));
    return out;
}

std::vector<uint8_t> BitWriter::TakeBytes() {
    // Pending bits must reach the byte vector before it is swapped out, or they would be lost.
    AlignToByte();
    std::vector<uint8_t> out;
    out.swap(bytes);
    Clear();
    return out;
}

void BitWriter::Clear() {
    bytes.clear();
    accumulator = 0;
    pendingBits = 0;
}

}  // namespace bitstream
