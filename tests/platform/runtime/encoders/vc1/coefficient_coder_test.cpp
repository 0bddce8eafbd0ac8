#include <gtest/gtest.h>

#include <random>

#include "coefficient_coder.h"
#include "vc1_tables.h"

namespace {

using vc1::BitWriter;
using vc1::CoefficientCoder;
using vc1::EscapeFields;
using vc1::RunLevel;
using vc1::SetSymbolBits;

RunLevel Symbol(int run, int level, bool last) {
    RunLevel s;
    s.run = uint8_t(run);
    s.level = int16_t(level);
    s.last = last;
    return s;
}

// The coded positions of a scan, gathered by groups of eight, are those a
// position-by-position look finds: from the first scan position or the
// second (intra blocks, their DC apart), over whole blocks, sub-blocks and
// lengths that leave a part group, on blocks from empty to full.
TEST(CoefficientCoderTest, NonZeroPositionsAreTheScansNonZeroLevels) {
    struct Case {
        int start, count;
    };
    const Case cases[] = {{0, 64}, {1, 64}, {0, 32}, {0, 16}, {1, 13}, {5, 61}, {0, 7}, {63, 64}, {64, 64}};
    std::mt19937 random(5);
    for (int density : {0, 3, 20, 64}) {
        std::uniform_int_distribution<int> percent(0, 63);
        for (int trial = 0; trial < 20; ++trial) {
            int32_t levels[64];
            for (int32_t& l : levels) l = percent(random) < density ? (percent(random) & 1 ? 3 : -1) : 0;
            for (const Case& c : cases) {
                uint64_t expected = 0;
                for (int i = c.start; i < c.count; ++i) expected |= uint64_t(levels[vc1::kScan[0][i]] != 0) << i;
                EXPECT_EQ(vc1::NonZeroPositions(levels, vc1::kScan[0], c.start, c.count), expected)
                    << "start " << c.start << " count " << c.count << " density " << density;
            }
        }
    }
}

// What the table choice counts must be what the writer writes, for plain
// symbols and for each escape (large levels, long runs, both).
TEST(CoefficientCoderTest, CountedBitsAreWrittenBits) {
    const RunLevel symbols[] = {Symbol(0, 1, false),   Symbol(0, -3, true),  Symbol(5, 2, false), Symbol(0, 40, false),
                                Symbol(0, -90, true),  Symbol(30, 1, false), Symbol(40, 1, true), Symbol(62, -7, false),
                                Symbol(3, 2047, true), Symbol(12, 12, false)};
    for (int pquant : {1, 7, 8, 31}) {
        for (int set = 0; set < 8; ++set) {
            EscapeFields written(pquant), counted(pquant);
            BitWriter out;
            for (RunLevel s : symbols) {
                if (std::abs(s.level) > EscapeFields::MaxLevel(pquant))
                    s.level = int16_t(EscapeFields::MaxLevel(pquant));
                size_t before = out.BitCount();
                int expected = CoefficientCoder::SymbolBits(set, s, counted);
                CoefficientCoder::WriteSymbol(out, set, s, written);
                int extra = int(out.BitCount() - before) - expected;
                EXPECT_EQ(extra, 0) << "set " << set << " run " << int(s.run) << " level " << s.level;
                counted = written;
            }
        }
    }
}

// The in-place look-up must count what the writer writes for every symbol a
// block can hold: the whole table, the escapes of levels past it, before and
// after a picture's first fixed-length escape has sent its field sizes.
TEST(CoefficientCoderTest, SetLookUpCountsWrittenBitsOfEverySymbol) {
    for (int pquant : {7, 8}) {
        for (int set = 0; set < 8; ++set) {
            SetSymbolBits lookUp(set);
            EscapeFields written(pquant), counted(pquant);
            BitWriter out;
            int mismatches = 0;
            for (int last = 0; last < 2; ++last)
                for (int run = 0; run < 64; ++run)
                    for (int magnitude = 1; magnitude <= 70; ++magnitude)
                        for (int sign : {1, -1}) {
                            RunLevel s = Symbol(run, sign * magnitude, last != 0);
                            size_t before = out.BitCount();
                            int expected = lookUp(s, counted);
                            CoefficientCoder::WriteSymbol(out, set, s, written);
                            if (int(out.BitCount() - before) != expected && ++mismatches <= 5)
                                ADD_FAILURE()
                                    << "set " << set << " last " << last << " run " << run << " level " << s.level;
                            counted = written;
                        }
            EXPECT_EQ(mismatches, 0) << "set " << set << " pquant " << pquant;
        }
    }
}

TEST(CoefficientCoderTest, DcDifferentialsCountTheirExtraBitsAndEscapes) {
    for (int pquant : {1, 2, 3, 12}) {
        for (int diff : {0, 1, -1, 2, 5, -77, 118, 119, 200, -CoefficientCoder::MaxDcDiff(pquant)}) {
            for (int table = 0; table < 2; ++table) {
                for (bool chroma : {false, true}) {
                    BitWriter out;
                    CoefficientCoder::WriteDc(out, table, chroma, diff, pquant);
                    EXPECT_EQ(int(out.BitCount()), CoefficientCoder::DcBits(table, chroma, diff, pquant))
                        << "q " << pquant << " diff " << diff;
                }
            }
        }
    }
}

TEST(CoefficientCoderTest, FixedLengthEscapeSendsFieldSizesOnce) {
    EscapeFields escapes(5);
    BitWriter first, second;
    escapes.Write(first, Symbol(3, 1000, false));
    escapes.Write(second, Symbol(3, 1000, false));
    // last, 3 + 2 size bits, 2 run-size bits, 6-bit run, sign, 11-bit level
    EXPECT_EQ(first.BitCount(), 1u + 5 + 2 + 6 + 1 + 11);
    EXPECT_EQ(second.BitCount(), 1u + 6 + 1 + 11);
    EscapeFields coarse(8);
    BitWriter third;
    coarse.Write(third, Symbol(0, 255, true));
    EXPECT_EQ(third.BitCount(), 1u + 6 + 2 + 6 + 1 + 8);  // six zeros: 8-bit levels
}

}  // namespace
