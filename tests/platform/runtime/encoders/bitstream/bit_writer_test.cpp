/*
 * Checks a writer that packs fields of up to 32 bits into bytes, most significant bit first, and
 * reads, patches and appends what it has written. Most tests write a few fields and compare the
 * bits as text, because text also shows the bits that do not yet fill a byte. Lengths and offsets
 * are picked around byte and 32-bit boundaries, where whole bytes and pending bits meet. The last
 * test repeats the round trip with random fields from a fixed seed.
 */
#include "bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bitstream::BitWriter;

// Reads bit by bit up to BitCount, so padding never appears in the text, unlike in Bytes.
std::string AsText(const BitWriter& bits) {
    std::string text;
    for (size_t i = 0; i < bits.BitCount(); ++i) text += bits.BitAt(i) ? '1' : '0';
    return text;
}

TEST(BitWriter, WritesMostSignificantBitFirst) {
    BitWriter bits;
    bits.Put(0x5, 3);  // 101
    bits.Put(0x0, 2);  // 00
    bits.Put(0xABCD, 16);
    bits.PutBit(true);
    EXPECT_EQ(AsText(bits),
              "101001010101111001101"
              "1");
    // The 22 bits split as 10100101 01011110 011011, and the last byte is filled with two zeros at
    // its low end: 01101100 is 0x6C.
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xA5, 0x5E, 0x6C}));
}

TEST(BitWriter, IgnoresBitsAboveTheWidthAndWritesSignedFields) {
    BitWriter bits;
    bits.Put(0xFFFFFFF2u, 4);
    bits.PutSigned(-3, 5);
    bits.PutSigned(-1, 32);
    EXPECT_EQ(bits.Read(0, 4), 0x2u);
    // -3 in five bits is 32 - 3 = 29, or 0x1D.
    EXPECT_EQ(bits.Read(4, 5), 0x1Du);
    EXPECT_EQ(bits.Read(9, 32), 0xFFFFFFFFu);
    EXPECT_EQ(bits.BitCount(), 41u);
}

TEST(BitWriter, RejectsFieldsWiderThan32AndReadsPastTheEnd) {
    BitWriter bits;
    EXPECT_THROW(bits.Put(0, 33), std::invalid_argument);
    bits.Put(3, 2);
    // Two bits are held, at positions 0 and 1; reading two from position 1 would need position 2.
    EXPECT_THROW(bits.Read(1, 2), std::out_of_range);
    EXPECT_THROW(bits.SetBit(2, true), std::out_of_range);
    EXPECT_THROW(BitWriter().Append(bits, 1, 2), std::out_of_range);
}

TEST(BitWriter, WritesUnaryRunsOfAnyLength) {
    // 31, 32 and 33 lie around the widest single field, and 95 needs several. The zero written
    // first makes each run start off a byte boundary.
    for (uint32_t ones : {0u, 1u, 7u, 31u, 32u, 33u, 95u}) {
        BitWriter bits;
        bits.PutBit(false);
        bits.PutOnesThenZero(ones);
        EXPECT_EQ(AsText(bits), "0" + std::string(ones, '1') + "0") << ones;
    }
}

// The video encoder's forms: unary codes with a limit, byte alignment, and
// the bytes handed over.
TEST(BitWriter, WritesLimitedUnaryCodesAndAlignsToBytes) {
    struct Case {
        int k, limit;
        std::string text;
    };
    // The code is k zeros and a closing one, which is left out when k equals the limit: 3 of 6
    // gives 0001, but 6 of 6 gives six zeros, since no longer run is possible.
    for (const Case& c :
         {Case{0, 6, "1"}, Case{3, 6, "0001"}, Case{6, 6, "000000"}, Case{40, 41, std::string(40, '0') + "1"}}) {
        BitWriter bits;
        bits.PutUnary(c.k, c.limit);
        EXPECT_EQ(AsText(bits), c.text) << c.k << " of " << c.limit;
    }
    BitWriter bits;
    bits.AlignToByte();
    EXPECT_EQ(bits.BitCount(), 0u) << "aligned already";
    bits.Put(0x3, 3);
    bits.AlignToByte();
    EXPECT_EQ(AsText(bits), "01100000");
    bits.Put(0x1, 1);
    // 01100000 is 0x60, and the single pending 1 is padded to 10000000, or 0x80. Taking the bytes
    // also empties the writer.
    EXPECT_EQ(bits.TakeBytes(), (std::vector<uint8_t>{0x60, 0x80}));
    EXPECT_EQ(bits.BitCount(), 0u) << "handed over";
    bits.Put(0xA, 4);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xA0})) << "a fresh start after TakeBytes";
}

// A whole string appended after any number of pending bits, and appended
// to an aligned string, where its whole bytes are copied at once.
TEST(BitWriter, AppendsWholeStringsAtEveryAlignment) {
    BitWriter source;
    // Widths run from 0 to 12, three full rounds adding up to 234 bits, which leaves two bits
    // pending at the end. The values are wider than their fields, so the unused high bits have to
    // be dropped.
    for (uint32_t i = 0; i < 40; ++i) source.Put(i * 2654435761u, static_cast<int>(i % 13));
    // Prefixes 0 to 7 give every offset within a byte, and 8 is aligned again with one whole byte
    // in front.
    for (int prefix = 0; prefix < 9; ++prefix) {
        BitWriter copy;
        copy.Put(0x155, prefix);
        copy.Append(source);
        ASSERT_EQ(copy.BitCount(), prefix + source.BitCount());
        EXPECT_EQ(AsText(copy).substr(static_cast<size_t>(prefix)), AsText(source)) << prefix;
    }
}

TEST(BitWriter, SetBitPatchesWholeAndPendingBytes) {
    BitWriter bits;
    // 13 bits are one finished byte and five pending bits, so position 2 lies in the former and
    // position 12 in the latter.
    bits.PutZeros(13);
    bits.SetBit(2, true);
    bits.SetBit(12, true);
    EXPECT_EQ(AsText(bits), "0010000000001");
    bits.SetBit(2, false);
    EXPECT_EQ(AsText(bits), "0000000000001");
}

// Random fields written, read back, and copied at every alignment: the copy
// must equal the original bit for bit.
TEST(BitWriter, RandomFieldsSurviveReadAndUnalignedAppend) {
    std::mt19937 random(7);
    BitWriter source;
    std::vector<std::pair<uint32_t, int>> fields;
    for (int i = 0; i < 2000; ++i) {
        int width = static_cast<int>(random() % 33);
        // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 0
        // gives the mask 0, so the value is 0 as well.
        uint32_t value = width == 32 ? random() : (random() & ((1u << width) - 1));
        source.Put(value, width);
        fields.emplace_back(value, width);
    }
    size_t position = 0;
    for (const auto& [value, width] : fields) {
        ASSERT_EQ(source.Read(position, width), value);
        position += width;
    }
    ASSERT_EQ(position, source.BitCount());

    for (int prefix = 0; prefix < 9; ++prefix) {
        for (size_t begin : {size_t{0}, size_t{3}, size_t{8}, size_t{77}}) {
            BitWriter copy;
            copy.Put(0x1FF, prefix);
            // Stops five bits before the source's end, so the copied range also ends inside the
            // source.
            size_t count = source.BitCount() - begin - 5;
            copy.Append(source, begin, count);
            ASSERT_EQ(copy.BitCount(), prefix + count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(copy.BitAt(prefix + i), source.BitAt(begin + i)) << prefix << " " << begin << " " << i;
        }
    }
}

}  // namespace
