// The forward transform that the WMA Pro decoder's inverse undoes exactly: an
// MDCT per block, with sine slopes as long as the shorter of two neighbouring
// blocks, scaled for the stream's sample width.
#pragma once

#include <vector>

#include <cstddef>

extern "C" {
struct AVTXContext;
}

namespace wmapro {

class Transform {
public:
    // Block lengths from minLength to maxLength (powers of two, 64..8192).
    Transform(int minLength, int maxLength, int bitsPerSample);
    ~Transform();
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    bool Valid() const { return valid; }

    // Coefficients of the block of `length` whose 2*length input samples start
    // at `input`, with slopes shaped by the previous and next block lengths.
    void Forward(const float* input, int length, int previousLength, int nextLength, float* coefficients);

private:
    int Index(int length) const;
    const float* Slope(int length) const;

    int minBits = 0;
    int maxBits = 0;
    bool valid = false;
    std::vector<AVTXContext*> contexts;
    // The shape of FFmpeg's av_tx_fn, one per block length.
    using TransformFunction = void (*)(AVTXContext*, void*, void*, ptrdiff_t);
    std::vector<TransformFunction> functions;
    std::vector<std::vector<float>> slopes;  // rising sine quarter per length
    std::vector<float> windowed;
};

}  // namespace wmapro
