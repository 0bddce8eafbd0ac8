#include "transform.h"
#include "vector_clones.h"

namespace vc1 {

namespace {

const int kBasis[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12},    {16, 15, 9, 4, -4, -9, -15, -16},
    {16, 6, -6, -16, -16, -6, 6, 16},    {15, -4, -16, -9, 9, 16, 4, -15},
    {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6},    {4, -9, 15, -16, 16, -15, 9, -4},
};

// The basis rows are orthogonal; these are their squared norms.
const float kNorm[8] = {1152, 1156, 1168, 1156, 1152, 1156, 1168, 1156};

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
VC1_VECTOR_CLONES void ForwardPass(const float in[8][8], float out[8][8]) {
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

}  // namespace

VC1_VECTOR_CLONES void ForwardTransform(const int16_t samples[64], float coefficients[64]) {
    // Floats: SSE2 multiplies four of them at once, but not 32-bit integers.
    float columns[8][8];  // columns[x][y]
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) columns[x][y] = float(samples[y * 8 + x]);
    float horizontal[8][8];  // horizontal[u][y]: each row against basis u
    ForwardPass(columns, horizontal);
    float rows[8][8];  // rows[y][u]
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) rows[y][u] = horizontal[u][y];
    float both[8][8];  // both[v][u]
    ForwardPass(rows, both);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) coefficients[v * 8 + u] = both[v][u] * kForwardScale.value[v * 8 + u];
}

void InverseTransform(const int32_t coefficients[64], int16_t samples[64]) {
    int32_t rows[64];  // rows[v * 8 + x]
    // Coded blocks are sparse: rows whose coefficients are all zero give
    // zero after the first stage and are left out of the second.
    int used[8];
    int usedCount = 0;
    for (int v = 0; v < 8; ++v) {
        int32_t sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool any = false;
        for (int u = 0; u < 8; ++u) {
            int32_t c = coefficients[v * 8 + u];
            if (c == 0) continue;
            any = true;
            for (int x = 0; x < 8; ++x) sum[x] += c * kBasis[u][x];
        }
        if (!any) continue;
        for (int x = 0; x < 8; ++x) rows[v * 8 + x] = (sum[x] + 4) >> 3;
        used[usedCount++] = v;
    }
    for (int y = 0; y < 8; ++y) {
        int32_t sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < usedCount; ++i) {
            int v = used[i];
            int32_t b = kBasis[v][y];
            for (int x = 0; x < 8; ++x) sum[x] += b * rows[v * 8 + x];
        }
        int round = 64 + (y >= 4 ? 1 : 0);
        for (int x = 0; x < 8; ++x) samples[y * 8 + x] = int16_t((sum[x] + round) >> 7);
    }
}

}  // namespace vc1
