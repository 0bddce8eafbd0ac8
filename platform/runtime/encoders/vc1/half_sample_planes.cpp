#include "half_sample_planes.h"

#include <algorithm>
#include "vector_clones.h"

namespace vc1 {

namespace {

// The half-sample taps (-1, 9, 9, -1) over p[-step], p[0], p[step], p[2 step].
// The sum lies within -510..4590: 16 bits, eight lanes to a vector.
inline int16_t HalfTaps(const uint8_t* p, intptr_t step) {
    return int16_t(int16_t(9) * int16_t(p[0] + p[step]) - int16_t(p[-step] + p[2 * step]));
}

inline uint8_t Clip255(int16_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// The search reads whole-sample positions down to -17 and up to the aligned
// size plus 16; the filters reach two samples further.
const int kMargin = 24;

void HalfSamplePlanes::Prepare(const PaddedPlane& reference, int rnd) {
    whole = &reference;
    rounding = rnd;
    if (horizontal.Width() != reference.Width() || horizontal.Height() != reference.Height()) {
        horizontal.Allocate(reference.Width(), reference.Height(), 32);
        vertical.Allocate(reference.Width(), reference.Height(), 32);
        both.Allocate(reference.Width(), reference.Height(), 32);
    }
    horizontalBuilt.assign(size_t(reference.Height() + 2 * kMargin + 1), 0);
    built.assign(size_t(reference.Height() + 2 * kMargin), 0);
}

void HalfSamplePlanes::EnsureRows(int first, int last) {
    first = std::max(first, -kMargin);
    last = std::min(last, whole->Height() + kMargin - 1);
    // The centre row y averages the horizontal rows y and y + 1: those first.
    for (int y = first; y <= last + 1; ++y) {
        uint8_t& done = horizontalBuilt[size_t(y + kMargin)];
        if (!done) BuildHorizontalRow(y);
        done = 1;
    }
    for (int y = first; y <= last; ++y) {
        uint8_t& done = built[size_t(y + kMargin)];
        if (!done) BuildVerticalAndCentreRows(y);
        done = 1;
    }
}

// One simple loop per plane, so that each one vectorises.
VC1_VECTOR_CLONES void HalfSamplePlanes::BuildHorizontalRow(int y) {
    const uint8_t* r = whole->Row(y);
    uint8_t* hOut = horizontal.Row(y);
    const int16_t hBias = int16_t(8 - rounding);
    const int last = whole->Width() + kMargin;  // a local: the stores could alias the member
    for (int x = -kMargin; x < last; ++x) hOut[x] = Clip255(int16_t((HalfTaps(r + x, 1) + hBias) >> 4));
}

VC1_VECTOR_CLONES void HalfSamplePlanes::BuildVerticalAndCentreRows(int y) {
    const PaddedPlane& reference = *whole;
    intptr_t stride = reference.Stride();
    int first = -kMargin, last = reference.Width() + kMargin;  // the columns written
    const uint8_t* r = reference.Row(y);
    uint8_t* vOut = vertical.Row(y);
    const int16_t vBias = int16_t(7 + rounding);
    for (int x = first; x < last; ++x) vOut[x] = Clip255(int16_t((HalfTaps(r + x, stride) + vBias) >> 4));
    // The centre position only ranks candidates (the chosen vector is
    // predicted exactly): the mean of the horizontal half samples above and
    // below it is close enough, at a fraction of the two-dimensional filter.
    const uint8_t* above = horizontal.Row(y);
    const uint8_t* below = horizontal.Row(y + 1);
    uint8_t* bOut = both.Row(y);
    for (int x = first; x < last; ++x) bOut[x] = uint8_t((above[x] + below[x] + 1) >> 1);
}

}  // namespace vc1
