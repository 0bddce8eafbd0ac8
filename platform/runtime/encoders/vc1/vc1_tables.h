// The standard's numeric tables of VC-1 Simple/Main pictures (VLC codewords,
// scans, quantizer maps), as the wmv3 decoders read them.
#pragma once

#include <cstdint>

namespace vc1 {

// AC run/level VLCs per coding set: the codeword of symbol i is the kAcLength low bits of kAcCode.
extern const uint32_t kAcCode[8][186];
extern const uint8_t kAcLength[8][186];
// Symbols per coding set; the last one is the escape.
extern const int kAcTableSize[8];
// The first symbol of each set that ends a block (LAST = 1).
extern const int kAcFirstLast[8];
// Run and level of each non-escape symbol.
extern const uint8_t kAcRun[8][185];
extern const uint8_t kAcLevel[8][185];
// Escape mode 1: the level added back, by run (not last / last).
extern const uint8_t kEscapeLevelOffset[8][31];
extern const uint8_t kEscapeLastLevelOffset[8][44];
// Escape mode 2: the run added back (plus one), by level (not last / last).
extern const uint8_t kEscapeRunOffset[8][57];
extern const uint8_t kEscapeLastRunOffset[8][10];
// Coded-block pattern VLC of intra macroblocks in I pictures.
extern const uint16_t kIntraCbpCode[64];
extern const uint8_t kIntraCbpLength[64];
// DC differential VLCs [table][luma, chroma][|diff|]; 119 is the escape.
extern const uint32_t kDcCode[2][2][120];
extern const uint8_t kDcLength[2][2][120];
// Zig-zag scans as natural indices row*8+column: inter, intra, AC-predicted from the top, from the left.
extern const uint8_t kScan[4][64];
// DC quantizer step by quantizer.
extern const uint8_t kDcStep[32];
// DC predictor outside the picture, by DC step: round(1024 / step).
extern const uint16_t kDcDefault[32];
// Quantizer of each PQINDEX when the sequence leaves the choice implicit.
extern const uint8_t kImplicitPquant[32];
// Bitplane coding modes: raw, norm-2, diff-2, norm-6, diff-6, row-skip, column-skip.
extern const uint8_t kImodeCode[7];
extern const uint8_t kImodeLength[7];
// Bit pairs of norm-2 bitplanes.
extern const uint8_t kNorm2Code[4];
extern const uint8_t kNorm2Length[4];
// 2x3 tiles of norm-6 bitplanes.
extern const uint16_t kNorm6Code[64];
extern const uint8_t kNorm6Length[64];
// Coded-block pattern VLCs of P pictures, four tables.
extern const uint16_t kPCbpCode[4][64];
extern const uint8_t kPCbpLength[4][64];
// Motion vector differential VLCs, four tables.
extern const uint16_t kMvDiffCode[4][73];
extern const uint8_t kMvDiffLength[4][73];

}  // namespace vc1
