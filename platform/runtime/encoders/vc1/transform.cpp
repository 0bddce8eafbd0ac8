#include "transform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vector_clones.h"

namespace vc1 {

namespace {

// The basis rows (spelt out in the passes below: 12 12 12 ..., 16 15 9 4
// ..., and so on) are orthogonal; these are their squared norms.
const float kNorm[8] = {1152, 1156, 1168, 1156, 1152, 1156, 1168, 1156};

// The 8-point basis rows, in 16 bits for the SSE2 multiplies.
alignas(16) const int16_t kBasis8[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
                                           {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
                                           {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                           {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4}};

struct ForwardScale {
    float value[64];
    ForwardScale() {
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) value[v * 8 + u] = 1024.0f / (kNorm[v] * kNorm[u]);
    }
};

const ForwardScale kForwardScale;


}  // namespace

namespace {

// One 8-point pass over eight lanes at once: out[k][lane] = sum over i of
// basis[k][i] * in[i][lane]. The basis is symmetric in its even rows and
// antisymmetric in its odd ones, which halves the multiplications; every
// statement works on eight lanes, which the compiler turns into vectors.
VC1_INLINE_INTO_CLONES void ForwardPass(const float in[8][8], float out[8][8]) {
    for (int lane = 0; lane < 8; ++lane) {
        float s0 = in[0][lane] + in[7][lane], s1 = in[1][lane] + in[6][lane];
        float s2 = in[2][lane] + in[5][lane], s3 = in[3][lane] + in[4][lane];
        float d0 = in[0][lane] - in[7][lane], d1 = in[1][lane] - in[6][lane];
        float d2 = in[2][lane] - in[5][lane], d3 = in[3][lane] - in[4][lane];
        out[0][lane] = 12 * (s0 + s1 + s2 + s3);
        out[2][lane] = 16 * (s0 - s3) + 6 * (s1 - s2);
        out[4][lane] = 12 * (s0 - s1 - s2 + s3);
        out[6][lane] = 6 * (s0 - s3) - 16 * (s1 - s2);
        out[1][lane] = 16 * d0 + 15 * d1 + 9 * d2 + 4 * d3;
        out[3][lane] = 15 * d0 - 4 * d1 - 16 * d2 - 9 * d3;
        out[5][lane] = 9 * d0 - 16 * d1 + 4 * d2 + 15 * d3;
        out[7][lane] = 4 * d0 - 9 * d1 + 15 * d2 - 16 * d3;
    }
}

#if defined(__SSE2__)
// The rows' pass without turning the block over: each row against each
// basis row by 16-bit multiplies and 32-bit sums, the four pair sums of a
// product added across by interleaves. Exact, as the float pass is.
VC1_INLINE_INTO_CLONES void ForwardRows(const int16_t samples[64], float rows[8][8]) {
    for (int y = 0; y < 8; ++y) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * y));
        __m128i pairs[8];
        for (int u = 0; u < 8; ++u)
            pairs[u] = _mm_madd_epi16(row, _mm_load_si128(reinterpret_cast<const __m128i*>(kBasis8[u])));
        for (int half = 0; half < 2; ++half) {
            const __m128i* p = pairs + 4 * half;
            __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(p[0], p[1]), _mm_unpackhi_epi32(p[0], p[1]));
            __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(p[2], p[3]), _mm_unpackhi_epi32(p[2], p[3]));
            __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
            _mm_storeu_ps(&rows[y][4 * half], _mm_cvtepi32_ps(sums));
        }
    }
}
#endif

}  // namespace

VC1_VECTOR_CLONES void ForwardTransform(const int16_t samples[64], float coefficients[64]) {
    // Floats: SSE2 multiplies four of them at once, but not 32-bit integers.
    float rows[8][8];  // rows[y][u]: each row against basis u
#if defined(__SSE2__)
    ForwardRows(samples, rows);
#else
    float columns[8][8];  // columns[x][y]
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) columns[x][y] = float(samples[y * 8 + x]);
    float horizontal[8][8];  // horizontal[u][y]
    ForwardPass(columns, horizontal);
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) rows[y][u] = horizontal[u][y];
#endif
    float both[8][8];  // both[v][u]
    ForwardPass(rows, both);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) coefficients[v * 8 + u] = both[v][u] * kForwardScale.value[v * 8 + u];
}

namespace {

// The inverse's 8-point pass over eight lanes: out[k][lane] = sum over i of
// basis[i][k] * in[i][lane], with the even basis rows symmetric and the odd
// ones antisymmetric about the middle. Exact in integers, so the same as the
// plain matrix product.
VC1_INLINE_INTO_CLONES void InversePass(const int32_t in[8][8], int32_t out[8][8]) {
    for (int lane = 0; lane < 8; ++lane) {
        int32_t i0 = in[0][lane], i1 = in[1][lane], i2 = in[2][lane], i3 = in[3][lane];
        int32_t i4 = in[4][lane], i5 = in[5][lane], i6 = in[6][lane], i7 = in[7][lane];
        int32_t a = 12 * (i0 + i4), b = 12 * (i0 - i4);
        int32_t e0 = a + 16 * i2 + 6 * i6, e3 = a - 16 * i2 - 6 * i6;
        int32_t e1 = b + 6 * i2 - 16 * i6, e2 = b - 6 * i2 + 16 * i6;
        int32_t o0 = 16 * i1 + 15 * i3 + 9 * i5 + 4 * i7;
        int32_t o1 = 15 * i1 - 4 * i3 - 16 * i5 - 9 * i7;
        int32_t o2 = 9 * i1 - 16 * i3 + 4 * i5 + 15 * i7;
        int32_t o3 = 4 * i1 - 9 * i3 + 15 * i5 - 16 * i7;
        out[0][lane] = e0 + o0;
        out[7][lane] = e0 - o0;
        out[1][lane] = e1 + o1;
        out[6][lane] = e1 - o1;
        out[2][lane] = e2 + o2;
        out[5][lane] = e2 - o2;
        out[3][lane] = e3 + o3;
        out[4][lane] = e3 - o3;
    }
}

}  // namespace

VC1_VECTOR_CLONES void InverseTransform(const int32_t coefficients[64], int16_t samples[64]) {
    // A block of its DC alone, common in flat areas, gives one value per
    // half: the passes' sums, spelt out.
    int32_t ac = 0;
    for (int k = 1; k < 64; ++k) ac |= coefficients[k];
    if (ac == 0) {
        int32_t row = (12 * coefficients[0] + 4) >> 3;
        int16_t upper = int16_t((12 * row + 64) >> 7), lower = int16_t((12 * row + 65) >> 7);
        for (int k = 0; k < 64; ++k) samples[k] = k < 32 ? upper : lower;
        return;
    }
    // Dense: two passes of eight lanes each vectorise better than skipping
    // the zero coefficients of a sparse block.
    int32_t columns[8][8];  // columns[u][v]
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) columns[u][v] = coefficients[v * 8 + u];
    int32_t horizontal[8][8];  // horizontal[x][v]: each row of coefficients to samples
    InversePass(columns, horizontal);
    int32_t rows[8][8];  // rows[v][x], rounded between the stages
    for (int x = 0; x < 8; ++x)
        for (int v = 0; v < 8; ++v) rows[v][x] = (horizontal[x][v] + 4) >> 3;
    int32_t both[8][8];  // both[y][x]
    InversePass(rows, both);
    for (int y = 0; y < 8; ++y) {
        int32_t round = 64 + (y >= 4 ? 1 : 0);
        for (int x = 0; x < 8; ++x) samples[y * 8 + x] = int16_t((both[y][x] + round) >> 7);
    }
}

namespace {

// The 4-point basis rows and their squared norms, beside the 8-point ones
// of kBasis8 and kNorm.
const int kBasis4[4][4] = {{17, 17, 17, 17}, {22, 10, -10, -22}, {17, -17, -17, 17}, {10, -22, 22, -10}};
const float kNorm4[4] = {1156, 1168, 1156, 1168};

int BasisAt(int size, int frequency, int position) {
    return size == 8 ? kBasis8[frequency][position] : kBasis4[frequency][position];
}
float NormOf(int size, int frequency) { return size == 8 ? kNorm[frequency] : kNorm4[frequency]; }

// One point of the decoder's inverse: out[k] = sum over i of basis[i][k] *
// in[i * step], with the first pass's or the second's rounding. The second
// pass of an 8-point column adds one more on its lower four outputs.
void InverseLine(int size, const int32_t* in, int step, bool second, int32_t* out, int outStep) {
    for (int k = 0; k < size; ++k) {
        int32_t sum = 0;
        for (int i = 0; i < size; ++i) sum += BasisAt(size, i, k) * in[i * step];
        int32_t value = second ? (sum + 64 + (size == 8 && k >= 4 ? 1 : 0)) >> 7 : (sum + 4) >> 3;
        out[k * outStep] = value;
    }
}

}  // namespace

int SubblockCount(BlockTransform transform) {
    return transform == BlockTransform::k8x8 ? 1 : transform == BlockTransform::k4x4 ? 4 : 2;
}

int SubblockOffset(BlockTransform transform, int index) {
    switch (transform) {
        case BlockTransform::k8x4: return 32 * index;
        case BlockTransform::k4x8: return 4 * index;
        case BlockTransform::k4x4: return (index & 1) * 4 + (index & 2) * 16;
        default: return 0;
    }
}

namespace {

// Each transform's scale from the passes' sums to coefficients: 1024 over
// the product of the two basis rows' squared norms.
struct SmallerTransformTables {
    float scale[4][64];
    float errorWeight[4][64];
    SmallerTransformTables() {
        for (int t = 0; t < 4; ++t) {
            BlockTransform transform = BlockTransform(t);
            int w = SubblockWidth(transform), h = SubblockHeight(transform);
            for (int index = 0; index < 64; ++index) {
                float norms = NormOf(h, (index >> 3) % h) * NormOf(w, (index & 7) % w);
                scale[t][index] = 1024.0f / norms;
                errorWeight[t][index] = norms / (1024.0f * 1024.0f);
            }
        }
    }
};

const SmallerTransformTables kSmaller;

}  // namespace

namespace {

// The 4-point pass over eight lanes, as ForwardPass the 8-point one:
// out[k][lane] = sum over i of basis4[k][i] * in[i][lane], the even rows
// symmetric and the odd ones antisymmetric.
VC1_INLINE_INTO_CLONES void ForwardPass4(const float in[][8], float out[][8]) {
    for (int lane = 0; lane < 8; ++lane) {
        float s0 = in[0][lane] + in[3][lane], s1 = in[1][lane] + in[2][lane];
        float d0 = in[0][lane] - in[3][lane], d1 = in[1][lane] - in[2][lane];
        out[0][lane] = 17 * (s0 + s1);
        out[2][lane] = 17 * (s0 - s1);
        out[1][lane] = 22 * d0 + 10 * d1;
        out[3][lane] = 10 * d0 - 22 * d1;
    }
}

VC1_INLINE_INTO_CLONES void Transpose(const float in[8][8], float out[8][8]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[x][y] = in[y][x];
}

}  // namespace

VC1_VECTOR_CLONES void ForwardSmallerTransforms(const int16_t samples[64], float coefficients8x4[64],
                                                float coefficients4x8[64], float coefficients4x4[64]) {
    // Every sum here is of small integers and stays below 2^24: exact in
    // floats, in any order, so the butterflies give the plain products.
    // Rows first, eight of them at a time, from the transposed samples: the
    // 8-point transform of whole rows, the 4-point one of each half. The
    // columns' passes then leave the coefficients in natural layout.
    float columns[8][8];  // columns[x][y]
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) columns[x][y] = float(samples[y * 8 + x]);
    float horizontal8[8][8], horizontal4[8][8];  // [horizontal frequency, by half][y]
    ForwardPass(columns, horizontal8);
    ForwardPass4(columns, horizontal4);
    ForwardPass4(columns + 4, horizontal4 + 4);
    float rows8[8][8], rows4[8][8];  // [y][horizontal frequency]
    Transpose(horizontal8, rows8);
    Transpose(horizontal4, rows4);
    float out[8][8];  // [vertical frequency, by half][horizontal frequency]
    auto store = [&](BlockTransform transform, float* coefficients) {
        const float* scale = kSmaller.scale[int(transform)];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) coefficients[v * 8 + u] = out[v][u] * scale[v * 8 + u];
    };
    ForwardPass4(rows8, out);
    ForwardPass4(rows8 + 4, out + 4);
    store(BlockTransform::k8x4, coefficients8x4);
    ForwardPass(rows4, out);
    store(BlockTransform::k4x8, coefficients4x8);
    ForwardPass4(rows4, out);
    ForwardPass4(rows4 + 4, out + 4);
    store(BlockTransform::k4x4, coefficients4x4);
}

void InverseSubblockTransform(BlockTransform transform, uint8_t coded, const int32_t coefficients[64],
                              int16_t samples[64]) {
    int w = SubblockWidth(transform), h = SubblockHeight(transform);
    int count = SubblockCount(transform);
    for (int s = 0; s < count; ++s) {
        int offset = SubblockOffset(transform, s);
        bool isCoded = (coded >> (count - 1 - s)) & 1;
        int32_t rows[64];  // the first pass, in the 8x8 layout of the sub-block
        int32_t both[64];
        for (int v = 0; v < h; ++v) InverseLine(w, coefficients + offset + v * 8, 1, false, rows + v * 8, 1);
        for (int x = 0; x < w; ++x) InverseLine(h, rows + x, 8, true, both + x, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) samples[offset + y * 8 + x] = isCoded ? int16_t(both[y * 8 + x]) : int16_t(0);
    }
}

const float* SampleErrorWeights(BlockTransform transform) { return kSmaller.errorWeight[int(transform)]; }

}  // namespace vc1
