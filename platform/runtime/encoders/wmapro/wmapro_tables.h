// The fixed code tables of the WMA 9 Professional bitstream: the Huffman codes
// a decoder expects, the bark-like band edges, and the inverse maps an encoder
// needs (value -> symbol).
#pragma once

#include <cstdint>

namespace wmapro {

// One prefix code of a table, written most significant bit first.
struct HuffCode {
    uint32_t code;
    uint8_t length;
};

// A Huffman table as parallel arrays: code and length of each symbol.
struct HuffTable {
    const uint32_t* codes;
    const uint8_t* lengths;
    int size;

    HuffCode operator[](int symbol) const { return {codes[symbol], lengths[symbol]}; }
};

// Scale factor differences: symbol = difference + 60.
extern const HuffTable kScaleTable;
// Run-level coefficient codes, two alternatives chosen per channel.
extern const HuffTable kCoefTables[2];
// Vector codes: four magnitudes, two magnitudes, one magnitude.
extern const HuffTable kVec4Table;
extern const HuffTable kVec2Table;
extern const HuffTable kVec1Table;

constexpr int kScaleSymbolOfZero = 60;
constexpr int kVec4Escape = 126;  // continue with two pairs
constexpr int kVec2Escape = 136;  // continue with single values
constexpr int kVec1Escape = 100;  // a large value follows
constexpr int kRunLevelEscape = 0;
constexpr int kRunLevelEnd = 1;

// Band edges are placed at these frequencies (Hz).
extern const uint16_t kCriticalFrequencies[28];

// Symbol of a vector of magnitudes, or the escape when no symbol covers it.
int Vec4Symbol(int m0, int m1, int m2, int m3);
int Vec2Symbol(int m0, int m1);
// Run-level symbol of table t for (run zeros, then |level|), or the escape.
int RunLevelSymbol(int table, int run, int level);
// The (run, level) a run-level symbol stands for (0, 0 for escape and end).
void RunLevelOf(int table, int symbol, int* run, int* level);

}  // namespace wmapro
