#include "cdlms_filter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wmalossless {

namespace {

inline int32_t Wrap32(uint32_t value) { return int32_t(value); }


// The per-value loop, shared by both sample types and compiled for AVX2 as
// well as the baseline: the dot product and the coefficient update over the
// whole window are where the encoder spends its time.
template <typename Sample>
struct FilterRun {
    int order;
    int scaling;
    int32_t low, high;
    int16_t speed;
    int* recent;
    int16_t* __restrict coefficients;
    int16_t* __restrict history;
    int16_t* __restrict historyLow;
    int16_t* __restrict updates;
};

// The dot product of coefficients and a window of 16-bit values, wrapping
// like the decoder's unsigned sum; 16 x 16 bits never overflows 32.
__attribute__((always_inline)) inline uint32_t DotProduct(const int16_t* __restrict a, const int16_t* __restrict b,
                                                          int n) {
    uint32_t sum = 0;
    for (int j = 0; j < n; ++j) sum += uint32_t(int32_t(a[j]) * b[j]);
    return sum;
}

// One value through the filter: answers its prediction error. kOrder is the
// order when it is known at compile time (the loops then unroll whole), else 0.
template <typename Sample, int kOrder>
__attribute__((always_inline)) inline int32_t FilterValue(const FilterRun<Sample>& run, int& recent, int32_t input) {
    const uint32_t rounding = run.scaling > 0 ? 1u << (run.scaling - 1) : 0u;
    const int n = kOrder > 0 ? kOrder : run.order;
    int16_t* __restrict coefs = run.coefficients;
    int16_t* __restrict history = run.history;
    int16_t* __restrict historyLow = run.historyLow;
    int16_t* __restrict updates = run.updates;
    const int16_t* g = updates + recent;
    uint32_t sum = DotProduct(coefs, history + recent, n);
    // A 24-bit value is high * 2^15 + low: the sum of products splits so,
    // and the unsigned arithmetic wraps as the decoder's does.
    if constexpr (sizeof(Sample) == 4) sum = (sum << 15) + DotProduct(coefs, historyLow + recent, n);
    int32_t prediction = Wrap32(rounding + sum) >> run.scaling;
    int32_t error = Wrap32(uint32_t(input) - uint32_t(prediction));
    // Without a branch: the sign of the error is as good as random.
    const int16_t direction = int16_t((error > 0) - (error < 0));
    for (int j = 0; j < n; ++j) coefs[j] = int16_t(coefs[j] + direction * g[j]);
    // Push the input: the window slides down one place, and when it
    // reaches the start it is copied to the upper half.
    if (recent > 0) {
        --recent;
    } else {
        std::memcpy(history + n, history, sizeof(int16_t) * n);
        if constexpr (sizeof(Sample) == 4) std::memcpy(historyLow + n, historyLow, sizeof(int16_t) * n);
        std::memcpy(updates + n, updates, sizeof(int16_t) * n);
        recent = n - 1;
    }
    const int32_t kept = std::clamp(input, run.low, run.high);
    if constexpr (sizeof(Sample) == 4) {
        history[recent] = int16_t(kept >> 15);
        historyLow[recent] = int16_t(kept & 0x7FFF);
    } else {
        history[recent] = int16_t(kept);
    }
    int sign = (input > 0) - (input < 0);
    updates[recent] = int16_t(sign * run.speed);
    updates[recent + (n >> 4)] >>= 2;
    updates[recent + (n >> 3)] >>= 1;
    // The decoder clears everything past the window; only this entry can
    // be non-zero there.
    updates[recent + n] = 0;
    return error;
}

// Each value depends on the filter's state after the one before, so one
// filter runs at the speed of that chain; a second filter's values (another
// channel's) fill the processor's waits.
template <typename Sample, int kOrder>
__attribute__((always_inline)) inline void FilterValues(const FilterRun<Sample>& run, int32_t* values,
                                                        const FilterRun<Sample>* other, int32_t* otherValues,
                                                        int count) {
    int recent = *run.recent;
    if (other) {
        int otherRecent = *other->recent;
        for (int t = 0; t < count; ++t) {
            values[t] = FilterValue<Sample, kOrder>(run, recent, values[t]);
            otherValues[t] = FilterValue<Sample, kOrder>(*other, otherRecent, otherValues[t]);
        }
        *other->recent = otherRecent;
    } else {
        for (int t = 0; t < count; ++t) values[t] = FilterValue<Sample, kOrder>(run, recent, values[t]);
    }
    *run.recent = recent;
}

// The orders the encoder's tool sets use get loops of their own length.
template <typename Sample>
__attribute__((always_inline)) inline void FilterValuesOfOrder(const FilterRun<Sample>& run, int32_t* values,
                                                               const FilterRun<Sample>* other, int32_t* otherValues,
                                                               int count) {
    switch (run.order) {
        case 16: return FilterValues<Sample, 16>(run, values, other, otherValues, count);
        case 32: return FilterValues<Sample, 32>(run, values, other, otherValues, count);
        case 64: return FilterValues<Sample, 64>(run, values, other, otherValues, count);
        default: return FilterValues<Sample, 0>(run, values, other, otherValues, count);
    }
}

template <typename Sample>
__attribute__((target("avx2"))) void FilterValuesAvx2(const FilterRun<Sample>& run, int32_t* values,
                                                      const FilterRun<Sample>* other, int32_t* otherValues, int count) {
    FilterValuesOfOrder(run, values, other, otherValues, count);
}

template <typename Sample>
void FilterValuesBaseline(const FilterRun<Sample>& run, int32_t* values, const FilterRun<Sample>* other,
                          int32_t* otherValues, int count) {
    FilterValuesOfOrder(run, values, other, otherValues, count);
}

// Chosen once per process by what the processor has. A plain check rather
// than an ifunc: resolvers run before the sanitizers' runtimes are ready.
template <typename Sample>
void RunFilter(const FilterRun<Sample>& run, int32_t* values, const FilterRun<Sample>* other, int32_t* otherValues,
               int count) {
#ifdef WMALOSSLESS_BASELINE_ONLY
    static const bool avx2 = false;  // the build the test compares the AVX2 path with
#else
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    if (avx2)
        FilterValuesAvx2(run, values, other, otherValues, count);
    else
        FilterValuesBaseline(run, values, other, otherValues, count);
}

}  // namespace

template <typename Sample>
void CdlmsFilter<Sample>::Filter(int32_t* values, int count) {
    FilterAlongside(nullptr, values, nullptr, count);
}

template <typename Sample>
void CdlmsFilter<Sample>::FilterAlongside(CdlmsFilter* other, int32_t* values, int32_t* otherValues, int count) {
    auto runOf = [](CdlmsFilter& f) {
        return FilterRun<Sample>{
            f.order,          f.scaling,           f.low,           f.high, f.speed, &f.recent, f.coefficients.data(),
            f.history.data(), f.historyLow.data(), f.updates.data()};
    };
    if (other && other->order != order) throw std::logic_error("filters run alongside must have one order");
    const FilterRun<Sample> run = runOf(*this);
    if (!other) {
        RunFilter<Sample>(run, values, nullptr, nullptr, count);
        return;
    }
    const FilterRun<Sample> otherRun = runOf(*other);
    RunFilter<Sample>(run, values, &otherRun, otherValues, count);
}

template <typename Sample>
void CdlmsFilter<Sample>::Reset(int newOrder, int newScaling, int bitsPerSample) {
    order = newOrder;
    scaling = newScaling;
    high = (1 << (bitsPerSample - 1)) - 1;
    low = -(1 << (bitsPerSample - 1));
    recent = order;
    coefficients.assign(order, 0);
    history.assign(2 * order, 0);
    historyLow.assign(sizeof(Sample) == 4 ? 2 * order : 0, 0);
    updates.assign(2 * order, 0);
}

template <typename Sample>
void CdlmsFilter<Sample>::RescaleUpdates(bool faster) {
    int16_t* window = updates.data() + recent;
    for (int j = 0; j < order; ++j) {
        window[j] = faster ? int16_t(window[j] * 2) : int16_t(window[j] / 2);
    }
}

template class CdlmsFilter<int16_t>;
template class CdlmsFilter<int32_t>;

}  // namespace wmalossless
