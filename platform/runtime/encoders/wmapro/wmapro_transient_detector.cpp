/*
 * Looks for a jump in the energy of sample-to-sample differences, summed over the channels.
 * HasAttack walks whole segments from the history into the range, compares those inside it with
 * the mean of up to three segments before them, and returns at the first hit.
 */
#include "wmapro_transient_detector.h"

#include <algorithm>

namespace wmapro {

namespace {

// An attack: a segment this many times louder than the segments before it.
constexpr double kAttackRatio = 10.0;
// Below about -70 dBFS per sample nothing is loud enough to smear audibly.
constexpr double kQuietEnergyPerSample = 1e-7;
constexpr int kReferenceSegments = 3;

}  // namespace

double TransientDetector::SegmentEnergy(const float* const* channels, int channelCount, int start) const {
    double sum = 0;
    for (int c = 0; c < channelCount; ++c) {
        const float* x = channels[c];
        for (int n = start; n < start + segment; ++n) {
            const double d = double(x[n]) - x[n - 1];
            sum += d * d;
        }
    }
    return sum;
}

bool TransientDetector::HasAttack(const float* const* channels, int channelCount, int begin, int end,
                                  int history) const {
    // Steps back by whole segments, at most three. One history sample is held back because
    // SegmentEnergy reads x[n - 1]: with segment 256 and history 600, first is begin - 512.
    const int first = begin - std::min(history - 1, kReferenceSegments * segment) / segment * segment;
    double reference[kReferenceSegments] = {};
    int seen = 0;
    const double quiet = kQuietEnergyPerSample * segment * channelCount;
    for (int start = first; start + segment <= end; start += segment) {
        const double energy = SegmentEnergy(channels, channelCount, start);
        if (start >= begin && seen > 0) {
            double mean = 0;
            const int used = std::min(seen, kReferenceSegments);
            for (int i = 0; i < used; ++i) mean += reference[i];
            mean /= used;
            if (energy > quiet && energy > kAttackRatio * std::max(mean, quiet / kAttackRatio)) return true;
        }
        // Overwrites the oldest entry once three are stored; the mean doesn't depend on their
        // order.
        reference[seen % kReferenceSegments] = energy;
        ++seen;
    }
    return false;
}

}  // namespace wmapro
