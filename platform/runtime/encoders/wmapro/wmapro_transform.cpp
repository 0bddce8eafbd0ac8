/*
 * Turns overlapping blocks of samples into MDCT coefficients through FFmpeg's tx API. The
 * constructor prepares a context, function and sine slope for each power-of-two length; Forward
 * picks them by length, windows the input into a shared scratch buffer and transforms that.
 * Callers must check Valid() before Forward, and must not run Forward concurrently on one object.
 */
#include "wmapro_transform.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/tx.h>
}

namespace wmapro {

namespace {

int Log2(int value) {
    int bits = 0;
    while ((1 << (bits + 1)) <= value) ++bits;
    return bits;
}

}  // namespace

Transform::Transform(int minLength, int maxLength, int bitsPerSample)
    : minBits(Log2(minLength)), maxBits(Log2(maxLength)) {
    const int count = maxBits - minBits + 1;
    contexts.assign(size_t(count), nullptr);
    functions.assign(size_t(count), nullptr);
    slopes.resize(size_t(count));
    // The decoder's inverse carries the opposite sign and a 1/2^(bits-1) gain.
    const float scale = -float(std::ldexp(1.0, bitsPerSample - 1));
    valid = count > 0;
    // Stops at the first length that fails to initialise; the later contexts stay null, which
    // av_tx_uninit accepts.
    for (int i = 0; i < count && valid; ++i) {
        const int length = 1 << (minBits + i);
        av_tx_fn fn = nullptr;
        valid = av_tx_init(&contexts[size_t(i)], &fn, AV_TX_FLOAT_MDCT, 0, length, &scale, AV_TX_UNALIGNED) == 0;
        functions[size_t(i)] = fn;
        std::vector<float>& slope = slopes[size_t(i)];
        slope.resize(size_t(length));
        for (int t = 0; t < length; ++t) slope[size_t(t)] = float(std::sin((t + 0.5) * M_PI / (2.0 * length)));
    }
    windowed.resize(size_t(2) << maxBits);
}

Transform::~Transform() {
    for (AVTXContext*& context : contexts) av_tx_uninit(&context);
}

int Transform::Index(int length) const { return Log2(length) - minBits; }

const float* Transform::Slope(int length) const { return slopes[size_t(Index(length))].data(); }

void Transform::Forward(const float* input, int length, int previousLength, int nextLength, float* coefficients) {
    const int left = std::min(previousLength, length);
    const int right = std::min(nextLength, length);
    const float* rise = Slope(left);
    const float* fall = Slope(right);
    // The slopes are centred on length / 2 and 3 * length / 2, with the input unchanged between
    // them and zeros outside. With length 2048 and previous 256, the rise covers 896 to 1151; with
    // next 2048, the fall starts at 2048.
    const int riseStart = length / 2 - left / 2;
    const int fallStart = 3 * length / 2 - right / 2;
    float* w = windowed.data();
    std::fill(w, w + riseStart, 0.0f);
    for (int t = 0; t < left; ++t) w[riseStart + t] = input[riseStart + t] * rise[t];
    std::copy(input + riseStart + left, input + fallStart, w + riseStart + left);
    // Reading the rising slope backwards gives the fall, so the squares of two overlapping slopes
    // sum to one.
    for (int t = 0; t < right; ++t) w[fallStart + t] = input[fallStart + t] * fall[right - 1 - t];
    std::fill(w + fallStart + right, w + 2 * length, 0.0f);
    const int index = Index(length);
    functions[size_t(index)](contexts[size_t(index)], coefficients, w, sizeof(float));
}

}  // namespace wmapro
