#include "wmapro_masking_model.h"

#include <algorithm>
#include <cmath>

namespace wmapro {

namespace {

// Masking falls off more slowly towards higher frequencies than lower ones.
constexpr float kUpwardSlopeDbPerBark = 12.0f;
constexpr float kDownwardSlopeDbPerBark = 27.0f;
// Where the threshold of hearing sits: as if a full-scale sine played this
// loud. Quiet masters get turned up, so the floor is placed for a generous
// playback level and only drops what no listener would hear (measured: at
// 96 dB the floor cost a quiet guitar recording 9 dB SNR at 128 kbit/s).
constexpr double kFullScaleSpl = 140.0;

double Bark(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0)); }

// Threshold in quiet (dB SPL), Terhardt's approximation, capped where it
// climbs steeply so very low and very high bands stay codable.
double ThresholdInQuiet(double hz) {
    const double k = std::max(hz, 20.0) / 1000.0;
    const double t = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
    return std::min(t, 80.0);
}

}  // namespace

MaskingModel::MaskingModel(int length, const std::vector<int>& bandEdges, int sampleRate, int bitsPerSample)
    : edges(bandEdges) {
    const int bands = BandCount();
    centreBark.resize(size_t(bands));
    hearingFloorDb.resize(size_t(bands));
    const double hzPerCoefficient = sampleRate / (2.0 * length);
    // A full-scale sine gives coefficients of about 2^(bits-1) * length / 2.
    const double fullScaleDb = 20.0 * std::log10(std::ldexp(1.0, bitsPerSample - 1) * length / 2.0) - 3.0;
    for (int b = 0; b < bands; ++b) {
        const double low = edges[size_t(b)] * hzPerCoefficient;
        const double high = edges[size_t(b + 1)] * hzPerCoefficient;
        centreBark[size_t(b)] = float(Bark(0.5 * (low + high)));
        double quietest = 1e9;
        for (double f = low; f <= high; f += std::max(1.0, (high - low) / 8.0))
            quietest = std::min(quietest, ThresholdInQuiet(f));
        hearingFloorDb[size_t(b)] = float(quietest - kFullScaleSpl + fullScaleDb);
    }
}

void MaskingModel::BandEnergies(const float* coefficients, float* energyDb) const {
    const int bands = BandCount();
    for (int b = 0; b < bands; ++b) {
        double sum = 0;
        for (int k = edges[size_t(b)]; k < edges[size_t(b + 1)]; ++k) sum += double(coefficients[k]) * coefficients[k];
        const double mean = sum / (edges[size_t(b + 1)] - edges[size_t(b)]);
        energyDb[b] = float(10.0 * std::log10(mean + 1e-3));
    }
}

void MaskingModel::Thresholds(const float* energyDb, float* thresholdDb) const {
    const int bands = BandCount();
    // The loudest masker after the slopes, in both directions in two sweeps.
    for (int b = 0; b < bands; ++b) thresholdDb[b] = energyDb[b];
    for (int b = 1; b < bands; ++b) {
        const float drop = kUpwardSlopeDbPerBark * (centreBark[size_t(b)] - centreBark[size_t(b - 1)]);
        thresholdDb[b] = std::max(thresholdDb[b], thresholdDb[b - 1] - drop);
    }
    for (int b = bands - 2; b >= 0; --b) {
        const float drop = kDownwardSlopeDbPerBark * (centreBark[size_t(b + 1)] - centreBark[size_t(b)]);
        thresholdDb[b] = std::max(thresholdDb[b], thresholdDb[b + 1] - drop);
    }
}

}  // namespace wmapro
