#include "transform.h"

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

struct FloatBasis {
    float rows[8][8];
    float transposed[8][8];
    FloatBasis() {
        for (int k = 0; k < 8; ++k) {
            for (int x = 0; x < 8; ++x) {
                rows[k][x] = float(kBasis[k][x]);
                transposed[x][k] = float(kBasis[k][x]);
            }
        }
    }
};

const FloatBasis kFloatBasis;

}  // namespace

// Both transforms run as sums of a scalar times a row of eight, which the
// compiler turns into vector operations.
void ForwardTransform(const int16_t samples[64], float coefficients[64]) {
    // In floats: SSE2 multiplies four of them at once, but not 32-bit integers.
    float rows[64];  // rows[y * 8 + u]: each sample row against each basis
    for (int y = 0; y < 8; ++y) {
        float sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int x = 0; x < 8; ++x) {
            float sample = float(samples[y * 8 + x]);
            for (int u = 0; u < 8; ++u) sum[u] += sample * kFloatBasis.transposed[x][u];
        }
        for (int u = 0; u < 8; ++u) rows[y * 8 + u] = sum[u];
    }
    for (int v = 0; v < 8; ++v) {
        float sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int y = 0; y < 8; ++y) {
            float b = kFloatBasis.rows[v][y];
            for (int u = 0; u < 8; ++u) sum[u] += b * rows[y * 8 + u];
        }
        for (int u = 0; u < 8; ++u) coefficients[v * 8 + u] = sum[u] * kForwardScale.value[v * 8 + u];
    }
}

void InverseTransform(const int32_t coefficients[64], int16_t samples[64]) {
    int32_t rows[64];  // rows[v * 8 + x]
    for (int v = 0; v < 8; ++v) {
        int32_t sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int u = 0; u < 8; ++u) {
            int32_t c = coefficients[v * 8 + u];
            if (c == 0) continue;
            for (int x = 0; x < 8; ++x) sum[x] += c * kBasis[u][x];
        }
        for (int x = 0; x < 8; ++x) rows[v * 8 + x] = (sum[x] + 4) >> 3;
    }
    for (int y = 0; y < 8; ++y) {
        int32_t sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int v = 0; v < 8; ++v) {
            int32_t b = kBasis[v][y];
            for (int x = 0; x < 8; ++x) sum[x] += b * rows[v * 8 + x];
        }
        int round = 64 + (y >= 4 ? 1 : 0);
        for (int x = 0; x < 8; ++x) samples[y * 8 + x] = int16_t((sum[x] + round) >> 7);
    }
}

}  // namespace vc1
