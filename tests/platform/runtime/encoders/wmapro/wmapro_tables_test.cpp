// The code tables and band layouts, checked as the decoder needs them: every
// table a complete prefix code, and the band edges of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wmapro_stream_layout.h"
#include "wmapro_tables.h"

namespace {

struct NamedTable {
    const char* name;
    const wmapro::HuffTable* table;
};

// Writes the code as text with its highest bit first, keeping leading zeros: code 5 of length 4
// becomes "0101". As text, one code being the start of another is a plain string comparison.
std::string Bits(wmapro::HuffCode code) {
    std::string s;
    for (int i = code.length - 1; i >= 0; --i) s += ((code.code >> i) & 1) ? '1' : '0';
    return s;
}

TEST(WmaProTables, EveryTableIsACompletePrefixCode) {
    const NamedTable tables[] = {{"scale", &wmapro::kScaleTable},    {"coef0", &wmapro::kCoefTables[0]},
                                 {"coef1", &wmapro::kCoefTables[1]}, {"vec4", &wmapro::kVec4Table},
                                 {"vec2", &wmapro::kVec2Table},      {"vec1", &wmapro::kVec1Table}};
    for (const NamedTable& t : tables) {
        SCOPED_TRACE(t.name);
        double kraft = 0;
        std::vector<std::string> codes;
        for (int s = 0; s < t.table->size; ++s) {
            const wmapro::HuffCode code = (*t.table)[s];
            ASSERT_GT(code.length, 0);
            // No bits may be set above the stated length: a code of length 3 must be below 8.
            ASSERT_EQ(code.code >> code.length, 0u) << "symbol " << s;
            // Each code takes up 1 / 2^length of the code space. Lengths 1, 2 and 2 give 0.5 +
            // 0.25 + 0.25 = 1, which leaves no bit pattern without a meaning; a smaller sum would
            // leave gaps.
            kraft += 1.0 / double(1u << code.length);
            codes.push_back(Bits(code));
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // After sorting, a code that is the start of others stands directly before one of them, as
        // "10" before "100", so comparing neighbours is enough. Equal codes are caught in the same
        // way.
        std::sort(codes.begin(), codes.end());
        for (size_t i = 1; i < codes.size(); ++i)
            EXPECT_NE(codes[i].compare(0, codes[i - 1].size(), codes[i - 1]), 0) << codes[i - 1] << " / " << codes[i];
    }
}

TEST(WmaProTables, SymbolMapsInvertTheDecoderTables) {
    // Run-level: each symbol's (run, level) maps back to it.
    for (int t = 0; t < 2; ++t)
        for (int s = 2; s < wmapro::kCoefTables[t].size; ++s) {
            int run = 0, level = 0;
            wmapro::RunLevelOf(t, s, &run, &level);
            EXPECT_EQ(wmapro::RunLevelSymbol(t, run, level), s) << "table " << t << " symbol " << s;
        }
    // A run or a level beyond the table has no symbol of its own and must give the escape.
    EXPECT_EQ(wmapro::RunLevelSymbol(0, 150, 1), wmapro::kRunLevelEscape);
    EXPECT_EQ(wmapro::RunLevelSymbol(1, 0, 53), wmapro::kRunLevelEscape);
    // Vectors: as the decoder unpacks them, nibbles of increasing tuples.
    EXPECT_EQ(wmapro::Vec4Symbol(0, 0, 0, 0), 0);
    EXPECT_EQ(wmapro::Vec4Symbol(0, 0, 1, 0), 6);    // 0x0010
    EXPECT_EQ(wmapro::Vec4Symbol(5, 0, 0, 0), 125);  // 0x5000
    EXPECT_EQ(wmapro::Vec4Symbol(3, 3, 0, 0), wmapro::kVec4Escape);
    // Pairs work alike with a sum of at most 15: (0, 0) to (0, 15) take 0 to 15, so (1, 0) is 16,
    // and (15, 0) is the last of 136. (8, 8) adds up to 16 and escapes.
    EXPECT_EQ(wmapro::Vec2Symbol(1, 0), 16);
    EXPECT_EQ(wmapro::Vec2Symbol(15, 0), 135);
    EXPECT_EQ(wmapro::Vec2Symbol(8, 8), wmapro::kVec2Escape);
}

TEST(WmaProLayout, BandEdgesOfA44kFrame) {
    wmapro::StreamLayout layout({44100, 2, 24, 128000});
    ASSERT_EQ(layout.FrameLength(), 2048);
    // 27 edges bound 26 bands. The last edge is the block length itself, so no coefficient lies
    // outside a band.
    const std::vector<int> expected = {0,   8,   20,  28,  36,  48,  60,  72,  84,  100,  116,  136,  160, 184,
                                       216, 252, 292, 344, 408, 492, 596, 716, 884, 1116, 1440, 1920, 2048};
    EXPECT_EQ(layout.BandEdges(2048), expected);
    EXPECT_EQ(layout.BandCount(1024), 26);
    // Shorter blocks have fewer coefficients to share out, so the number of bands falls from here
    // on.
    EXPECT_EQ(layout.BandCount(512), 23);
    EXPECT_EQ(layout.BandCount(256), 19);
    EXPECT_EQ(layout.BandCount(128), 14);
}

TEST(WmaProLayout, PacketsHoldFourFramesOfTheBitRate) {
    // The block size Windows gives 128 kbit/s at 44.1 kHz.
    EXPECT_EQ(wmapro::StreamLayout({44100, 2, 24, 128000}).BlockAlign(), 2973);
    // At 96 kHz the frame doubles, which keeps its duration near that of the lower rates: about 43
    // ms against 46.
    EXPECT_EQ(wmapro::StreamLayout({96000, 2, 24, 384000}).FrameLength(), 4096);
}

TEST(WmaProLayout, CodecDataNamesWidthChannelsAndFlags) {
    const std::vector<uint8_t> stereo = wmapro::StreamLayout({48000, 2, 24, 192000}).CodecData();
    // Little-endian fields: the sample width in the first two bytes, the speaker mask in the next
    // four (3 is front left and right), and the decode flags from byte 14.
    const std::vector<uint8_t> expected = {24, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0, 0, 0};
    EXPECT_EQ(stereo, expected);
    const std::vector<uint8_t> surround = wmapro::StreamLayout({48000, 6, 16, 384000}).CodecData();
    EXPECT_EQ(surround[0], 16);
    // Six bits set, one for each speaker of 5.1.
    EXPECT_EQ(surround[2], 0x3F);
}

// Problem returns null for settings that can be encoded. The refused ones cover sample rates,
// channel counts, a sample width, and bit rates both too low and too high; the last case checks
// that a high rate is still accepted where it is allowed.
TEST(WmaProLayout, RefusesWhatTheFormatCannotCarry) {
    struct Case {
        wmapro::StreamSettings settings;
        bool ok;
    };
    const Case cases[] = {
        {{44100, 2, 24, 128000}, true},   {{48000, 1, 16, 64000}, true},    {{96000, 2, 24, 384000}, true},
        {{48000, 6, 24, 384000}, true},   {{22050, 2, 24, 64000}, false},   {{44100, 3, 24, 128000}, false},
        {{44100, 2, 20, 128000}, false},  {{44100, 2, 24, 8000}, false},    {{44100, 2, 24, 2000000}, false},
        {{192000, 2, 24, 384000}, false}, {{96000, 6, 24, 4000000}, false}, {{96000, 2, 24, 1536000}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wmapro::StreamLayout::Problem(c.settings) == nullptr, c.ok)
            << c.settings.sampleRate << " Hz, " << c.settings.channels << " ch, " << c.settings.bitsPerSample
            << " bits, " << c.settings.bitRate << " bit/s";
}

}  // namespace
