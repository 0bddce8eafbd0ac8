#include "cdlms_filter.h"

#include <algorithm>
#include <cstring>

namespace wmalossless {

namespace {

inline int32_t Wrap32(uint32_t value) { return static_cast<int32_t>(value); }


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
    Sample* __restrict history;
    int16_t* __restrict updates;
};

template <typename Sample>
__attribute__((always_inline)) inline void FilterValues(const FilterRun<Sample>& run, int32_t* values, int count) {
    const uint32_t rounding = run.scaling > 0 ? 1u << (run.scaling - 1) : 0u;
    const int n = run.order;
    int16_t* __restrict coefs = run.coefficients;
    Sample* __restrict history = run.history;
    int16_t* __restrict updates = run.updates;
    int recent = *run.recent;
    for (int t = 0; t < count; ++t) {
        const Sample* h = history + recent;
        const int16_t* g = updates + recent;
        // The products wrap like the decoder's unsigned sum.
        uint32_t sum = 0;
        if constexpr (sizeof(Sample) == 2) {
            // 16 x 16 bits never overflows 32.
            for (int j = 0; j < n; ++j) sum += static_cast<uint32_t>(static_cast<int32_t>(coefs[j]) * h[j]);
        } else {
            for (int j = 0; j < n; ++j) sum += static_cast<uint32_t>(coefs[j]) * static_cast<uint32_t>(h[j]);
        }
        int32_t prediction = Wrap32(rounding + sum) >> run.scaling;
        int32_t input = values[t];
        int32_t error = Wrap32(static_cast<uint32_t>(input) - static_cast<uint32_t>(prediction));
        // Without a branch: the sign of the error is as good as random.
        const int16_t direction = static_cast<int16_t>((error > 0) - (error < 0));
        for (int j = 0; j < n; ++j) coefs[j] = static_cast<int16_t>(coefs[j] + direction * g[j]);
        // Push the input: the window slides down one place, and when it
        // reaches the start it is copied to the upper half.
        if (recent > 0) {
            --recent;
        } else {
            std::memcpy(history + n, history, sizeof(Sample) * n);
            std::memcpy(updates + n, updates, sizeof(int16_t) * n);
            recent = n - 1;
        }
        history[recent] = static_cast<Sample>(std::clamp(input, run.low, run.high));
        int sign = (input > 0) - (input < 0);
        updates[recent] = static_cast<int16_t>(sign * run.speed);
        updates[recent + (n >> 4)] >>= 2;
        updates[recent + (n >> 3)] >>= 1;
        // The decoder clears everything past the window; only this entry can
        // be non-zero there.
        updates[recent + n] = 0;
        values[t] = error;
    }
    *run.recent = recent;
}

// Chosen once per process by what the processor has. A plain check rather
// than an ifunc: resolvers run before the sanitizers' runtimes are ready.
template <typename Sample>
__attribute__((target("avx2"))) void FilterValuesAvx2(const FilterRun<Sample>& run, int32_t* values, int count) {
    FilterValues(run, values, count);
}

template <typename Sample>
void FilterValuesBaseline(const FilterRun<Sample>& run, int32_t* values, int count) {
    FilterValues(run, values, count);
}

template <typename Sample>
void RunFilter(const FilterRun<Sample>& run, int32_t* values, int count) {
#ifdef WMALOSSLESS_BASELINE_ONLY
    static const bool avx2 = false;  // the build the test compares the AVX2 path with
#else
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    if (avx2) FilterValuesAvx2(run, values, count);
    else FilterValuesBaseline(run, values, count);
}

}  // namespace

template <typename Sample>
void CdlmsFilter<Sample>::Filter(int32_t* values, int count) {
    FilterRun<Sample> run{order,  scaling, low, high, speed, &recent, coefficients.data(), history.data(),
                          updates.data()};
    RunFilter(run, values, count);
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
    updates.assign(2 * order, 0);
}

template <typename Sample>
void CdlmsFilter<Sample>::RescaleUpdates(bool faster) {
    int16_t* window = updates.data() + recent;
    for (int j = 0; j < order; ++j) {
        window[j] = faster ? static_cast<int16_t>(window[j] * 2) : static_cast<int16_t>(window[j] / 2);
    }
}

template class CdlmsFilter<int16_t>;
template class CdlmsFilter<int32_t>;

}  // namespace wmalossless
