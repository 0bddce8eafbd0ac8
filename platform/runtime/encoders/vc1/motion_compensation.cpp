#include "motion_compensation.h"

#include <algorithm>
#include <cstring>
#include "vector_clones.h"

namespace vc1 {

namespace {

// Taps at offsets -1, 0, +1, +2 for the quarter, half and three-quarter positions.
constexpr int kTaps[4][4] = {{0, 64, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
// The shift each fraction's taps need (64 or 16 as the sum); the combined
// two-dimensional case takes half of the sum of both.
constexpr int kShift[4] = {0, 5, 1, 5};

inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int F>
inline int Filter(const uint8_t* p, intptr_t step) {
    return kTaps[F][0] * p[-step] + kTaps[F][1] * p[0] + kTaps[F][2] * p[step] + kTaps[F][3] * p[2 * step];
}

// One-dimensional filter with its own rounding: horizontal positions round
// down with rnd, vertical ones up, as the decoder does. The fraction is a
// template argument so that the taps are constants and the rows vectorise.
template <int F>
VC1_VECTOR_CLONES void FilterOneDirection(const uint8_t* src, intptr_t stride, intptr_t step, int bias, uint8_t* out) {
    const int shift = F == 2 ? 4 : 6;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = src + y * stride;
        for (int x = 0; x < 16; ++x) out[y * 16 + x] = Clip255((Filter<F>(row + x, step) + bias) >> shift);
    }
}

void FilterOneDirection(const uint8_t* src, intptr_t stride, intptr_t step, int fraction, int bias, uint8_t* out) {
    switch (fraction) {
        case 1: return FilterOneDirection<1>(src, stride, step, bias, out);
        case 2: return FilterOneDirection<2>(src, stride, step, bias, out);
        default: return FilterOneDirection<3>(src, stride, step, bias, out);
    }
}

// Both fractions non-zero: the vertical pass first, over columns x-1 .. x+17.
template <int FX, int FY>
VC1_VECTOR_CLONES void FilterBothDirections(const uint8_t* src, intptr_t stride, int rnd, uint8_t* out) {
    const int shift = (kShift[FX] + kShift[FY]) >> 1;
    const int bias = (1 << (shift - 1)) - 1 + rnd;
    int16_t temp[16 * 19];
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = src + y * stride - 1;
        for (int x = 0; x < 19; ++x) temp[y * 19 + x] = int16_t((Filter<FY>(row + x, stride) + bias) >> shift);
    }
    for (int y = 0; y < 16; ++y) {
        const int16_t* row = temp + y * 19 + 1;
        for (int x = 0; x < 16; ++x) {
            int sum = kTaps[FX][0] * row[x - 1] + kTaps[FX][1] * row[x] + kTaps[FX][2] * row[x + 1] +
                      kTaps[FX][3] * row[x + 2];
            out[y * 16 + x] = Clip255((sum + 64 - rnd) >> 7);
        }
    }
}

template <int FX>
void FilterBothDirections(const uint8_t* src, intptr_t stride, int fy, int rnd, uint8_t* out) {
    switch (fy) {
        case 1: return FilterBothDirections<FX, 1>(src, stride, rnd, out);
        case 2: return FilterBothDirections<FX, 2>(src, stride, rnd, out);
        default: return FilterBothDirections<FX, 3>(src, stride, rnd, out);
    }
}

}  // namespace

MotionVector ChromaVector(MotionVector luma, bool awayFromZero) {
    auto half = [awayFromZero](int m) {
        int c = (m + ((m & 3) == 3 ? 1 : 0)) >> 1;
        if (c & 1) c += (c > 0) != awayFromZero ? -1 : 1;
        return c;
    };
    return MotionVector{half(luma.x), half(luma.y)};
}

namespace {

// 16x16 samples from whole-sample position (sx, sy) at the fraction of mv.
void PredictLumaAt(const PaddedPlane& reference, int sx, int sy, MotionVector mv, int rnd, uint8_t out[256]) {
    int fx = mv.x & 3;
    int fy = mv.y & 3;
    intptr_t stride = reference.Stride();
    const uint8_t* src = reference.Row(sy) + sx;
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < 16; ++y) std::memcpy(out + y * 16, src + y * stride, 16);
        return;
    }
    if (fy == 0) {
        int bias = (fx == 2 ? 8 : 32) - rnd;
        FilterOneDirection(src, stride, 1, fx, bias, out);
        return;
    }
    if (fx == 0) {
        int bias = (fy == 2 ? 7 : 31) + rnd;
        FilterOneDirection(src, stride, stride, fy, bias, out);
        return;
    }
    switch (fx) {
        case 1: return FilterBothDirections<1>(src, stride, fy, rnd, out);
        case 2: return FilterBothDirections<2>(src, stride, fy, rnd, out);
        default: return FilterBothDirections<3>(src, stride, fy, rnd, out);
    }
}

}  // namespace

void PredictLuma(const PaddedPlane& reference, int mbX, int mbY, MotionVector mv, int rnd, uint8_t out[256]) {
    int sx = std::clamp(16 * mbX + (mv.x >> 2), -16, reference.Width());
    int sy = std::clamp(16 * mbY + (mv.y >> 2), -16, reference.Height());
    PredictLumaAt(reference, sx, sy, mv, rnd, out);
}

void PredictLumaBlock(const PaddedPlane& reference, int mbX, int mbY, int block, MotionVector mv, int rnd,
                      uint8_t out[256]) {
    int dx = 8 * (block & 1), dy = 8 * (block >> 1);
    int sx = std::clamp(16 * mbX + dx + (mv.x >> 2), -16, reference.Width());
    int sy = std::clamp(16 * mbY + dy + (mv.y >> 2), -16, reference.Height());
    // Each sample of the filters depends on its own neighbourhood only: the
    // block is the matching quarter of the 16x16 prediction placed so that
    // it starts where the block's source does.
    uint8_t whole[256];
    PredictLumaAt(reference, sx - dx, sy - dy, mv, rnd, whole);
    for (int y = 0; y < 8; ++y) std::memcpy(out + 16 * (dy + y) + dx, whole + 16 * (dy + y) + dx, 8);
}

VC1_VECTOR_CLONES void PredictChroma(const PaddedPlane& reference, int mbX, int mbY, MotionVector chromaMv, int rnd,
                                     uint8_t out[64]) {
    int sx = std::clamp(8 * mbX + (chromaMv.x >> 2), -8, reference.Width());
    int sy = std::clamp(8 * mbY + (chromaMv.y >> 2), -8, reference.Height());
    int wx = 2 * (chromaMv.x & 3);
    int wy = 2 * (chromaMv.y & 3);
    intptr_t stride = reference.Stride();
    const uint8_t* src = reference.Row(sy) + sx;
    if (wx == 0 && wy == 0) {
        for (int y = 0; y < 8; ++y) std::memcpy(out + y * 8, src + y * stride, 8);
        return;
    }
    int a = (8 - wx) * (8 - wy), b = wx * (8 - wy), c = (8 - wx) * wy, d = wx * wy;
    int bias = 32 - 4 * rnd;
    for (int y = 0; y < 8; ++y) {
        const uint8_t* p = src + y * stride;
        for (int x = 0; x < 8; ++x)
            out[y * 8 + x] = uint8_t((a * p[x] + b * p[x + 1] + c * p[x + stride] + d * p[x + stride + 1] + bias) >> 6);
    }
}

}  // namespace vc1
