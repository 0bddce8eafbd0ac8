/*
 * Joins bitstreams at any bit offset and hands out the finished bytes, leaving the writer empty.
 */
#include "vc1_bit_writer.h"

namespace vc1 {

void BitWriter::Append(const BitWriter& other) {
    for (uint8_t byte : other.bytes) Put(byte, 8);
    if (other.pending > 0) Put(uint32_t(other.accumulator & ((uint64_t(1) << other.pending) - 1)), other.pending);
}

std::vector<uint8_t> BitWriter::TakeBytes() {
    AlignToByte();
    FlushWhole();
    std::vector<uint8_t> out;
    out.swap(bytes);
    // The swap empties only `bytes`; without this BitCount would still include the bits handed
    // out.
    Clear();
    return out;
}

}  // namespace vc1
