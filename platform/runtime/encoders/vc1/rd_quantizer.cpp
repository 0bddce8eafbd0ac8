#include "rd_quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "coefficient_coder.h"

namespace vc1 {

float RdLambda(int pquant) {
    // The step in the samples' own scale is 2 * pquant * 1.125; lambda grows
    // with its square. The factor is the one that gave the lowest rate for
    // the same PSNR on camera footage (of 0.1, 0.12, 0.15, 0.2, 0.3, 0.55, 0.9):
    // well below the usual 0.5-0.85, as the levels start from the nearest
    // and not from a dead zone.
    float sampleStep = 2.25f * float(pquant);
    return 0.15f * sampleStep * sampleStep;
}

RdQuantizer::RdQuantizer(int pquant, bool uniform, int set)
    : step(2 * pquant),
      offset(uniform ? 0.0f : float(pquant)),
      maxLevel(EscapeFields::MaxLevel(pquant)),
      codingSet(set),
      lambda(RdLambda(pquant)) {}

void RdQuantizer::Measure(const float coefficients[64], const float* errorWeights, Magnitudes& out) const {
    // Most blocks keep a few levels: the pass over all 64 coefficients is
    // branch-free in natural order, and the search visits only the levels.
    float inverseStep = 1.0f / float(step);
    float top = float(maxLevel);
    for (int n = 0; n < 64; ++n) {
        float a = std::fabs(coefficients[n]);
        out.magnitude[n] = a;
        out.squaredError[n] = errorWeights[n] * a * a;
        out.nearest[n] = float(int32_t(std::min(std::max(a - offset, 0.0f) * inverseStep + 0.5f, top)));
    }
}

RdQuantizer::Outcome RdQuantizer::Quantize(const float coefficients[64], const uint8_t* scan, int first,
                                           int32_t levels[64], int32_t dequantized[64]) const {
    const float* weights = SampleErrorWeights(BlockTransform::k8x8);
    Magnitudes measured;
    Measure(coefficients, weights, measured);
    // Entries before `first` are the caller's.
    if (first == 0) {
        std::fill(levels, levels + 64, 0);
        std::fill(dequantized, dequantized + 64, 0);
    } else {
        for (int i = first; i < 64; ++i) {
            levels[scan[i]] = 0;
            dequantized[scan[i]] = 0;
        }
    }
    return Search(coefficients, measured, weights, 0, scan, first, 64, levels, dequantized);
}

bool RdQuantizer::QuantizeSubblocks(BlockTransform transform, const float coefficients[64], const uint8_t* scan,
                                    float bound, int32_t levels[64], int32_t dequantized[64],
                                    Outcome outcomes[4]) const {
    const float* weights = SampleErrorWeights(transform);
    Magnitudes measured;
    Measure(coefficients, weights, measured);
    // The sub-blocks cover the block.
    std::fill(levels, levels + 64, 0);
    std::fill(dequantized, dequantized + 64, 0);
    int size = SubblockWidth(transform) * SubblockHeight(transform);
    float total = 0;
    for (int s = 0; s < SubblockCount(transform); ++s) {
        int origin = SubblockOffset(transform, s);
        Outcome& outcome = outcomes[s];
        outcome = Search(coefficients, measured, weights, origin, scan, 0, size, levels, dequantized);
        // The level-by-level search can keep levels that together cost more
        // than none: the sub-block pattern then leaves the sub-block out.
        if (outcome.any && outcome.codedCost >= outcome.emptyCost) {
            for (int i = 0; i < size; ++i) {
                levels[origin + scan[i]] = 0;
                dequantized[origin + scan[i]] = 0;
            }
            outcome.any = false;
            outcome.codedCost = outcome.emptyCost;
        }
        total += outcome.codedCost;
        if (total >= bound) return false;
    }
    return true;
}

RdQuantizer::Outcome RdQuantizer::Search(const float coefficients[64], const Magnitudes& measured,
                                         const float* errorWeights, int origin, const uint8_t* scan, int first,
                                         int count, int32_t levels[64], int32_t dequantized[64]) const {
    const float* magnitude = measured.magnitude;
    const float* nearest = measured.nearest;
    const float* squaredError = measured.squaredError;
    Outcome outcome;
    uint64_t coded = 0;
    for (int i = first; i < count; ++i) {
        int n = origin + scan[i];
        outcome.emptyCost += squaredError[n];
        coded |= uint64_t(nearest[n] != 0.0f) << i;
    }
    // What is left when no level is: the empty block.
    outcome.codedCost = outcome.emptyCost;
    if (!coded) return outcome;

    auto reconstructed = [&](int l) { return l == 0 ? 0.0f : float(l * step) + offset; };
    auto error = [&](int i, int l) {
        int n = origin + scan[i];
        float e = magnitude[n] - reconstructed(l);
        return errorWeights[n] * e * e;
    };
    // The coded levels as a list in scan order, -1 at either end.
    int level[64], previous[64], next[64];
    int last = -1;
    for (uint64_t rest = coded; rest; rest &= rest - 1) {
        int i = __builtin_ctzll(rest);
        level[i] = int(nearest[origin + scan[i]]);
        previous[i] = last;
        if (last >= 0) next[last] = i;
        last = i;
    }
    next[last] = -1;

    EscapeFields escapes(step / 2);
    SetSymbolBits symbolBits(codingSet);
    auto bits = [&](int run, bool isLast, int l) {
        RunLevel s;
        s.run = uint8_t(run);
        s.last = isLast;
        s.level = int16_t(l);
        return symbolBits(s, escapes);
    };
    auto runBefore = [&](int i) { return previous[i] < 0 ? i - first : i - previous[i] - 1; };

    // From the last level back: a later level's choice is already made when
    // an earlier one, whose run it follows, is weighed.
    int lastKept = -1;
    for (int i = last; i >= 0;) {
        int before = previous[i];
        int after = next[i];
        int run = runBefore(i);
        bool isLast = after < 0;
        int current = level[i];
        float ownBits = float(bits(run, isLast, current));
        float best = error(i, current) + lambda * ownBits;
        int chosen = current;
        if (current > 1) {
            float cost = error(i, current - 1) + lambda * float(bits(run, isLast, current - 1));
            if (cost < best) {
                best = cost;
                chosen = current - 1;
            }
        }
        // Zero: the symbol goes, and the next one's run absorbs this one's;
        // when it was the last, the one before becomes the last.
        float zeroBits = 0;
        if (after >= 0) {
            int afterRun = runBefore(after);
            zeroBits = float(bits(afterRun + run + 1, next[after] < 0, level[after]) -
                             bits(afterRun, next[after] < 0, level[after]));
        } else if (before >= 0) {
            int beforeRun = runBefore(before);
            zeroBits = float(bits(beforeRun, true, level[before]) - bits(beforeRun, false, level[before]));
        }
        if (error(i, 0) + lambda * zeroBits < best) chosen = 0;
        level[i] = chosen;
        if (chosen == 0) {
            if (before >= 0) next[before] = after;
            if (after >= 0) previous[after] = before;
        } else if (lastKept < 0) {
            lastKept = i;
        }
        i = before;
    }
    if (lastKept < 0) return outcome;

    // The kept levels, walked from the first: what they cost, and what the
    // zeros among the first-found levels leave of the empty block's error.
    int head = lastKept;
    while (previous[head] >= 0) head = previous[head];
    float distortion = outcome.emptyCost;
    int totalBits = 0;
    for (int i = head; i >= 0; i = next[i]) {
        int n = origin + scan[i];
        int l = level[i];
        int sign = coefficients[n] < 0 ? -1 : 1;
        levels[n] = sign * l;
        dequantized[n] = sign * int32_t(reconstructed(l));
        distortion += error(i, l) - squaredError[n];
        totalBits += bits(runBefore(i), next[i] < 0, l);
    }
    outcome.any = true;
    outcome.codedCost = distortion + lambda * float(totalBits);
    return outcome;
}

}  // namespace vc1
