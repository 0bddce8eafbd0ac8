// One stage of WMA Lossless's prediction: a sign-sign LMS filter. It predicts
// each value from the previous `order` values it has seen and nudges its
// coefficients by the sign of its error, with steps that shrink for older
// values. The decoder runs the same arithmetic on what it reconstructs, so
// every rounding, clamp and 16-bit wrap here matches it exactly.
//
// Sample is int16_t for 16-bit streams and int32_t for 24-bit ones: the width
// of the history, which holds the values clamped to the sample range.
#pragma once

#include <cstdint>
#include <vector>

namespace wmalossless {

template <typename Sample>
class CdlmsFilter {
public:
    static constexpr int kMaxOrder = 256;

    // A seekable tile starts the filter afresh: zero coefficients and history.
    void Reset(int order, int scaling, int bitsPerSample);
    // Update speed 16 on seekable tiles, 8 on the others: the switch rescales
    // the update steps of the live window.
    void RescaleUpdates(bool faster);
    void SetSpeed(int updateSpeed) { speed = int16_t(updateSpeed); }

    // Replaces each value of the block by its prediction error.
    void Filter(int32_t* values, int count);
    // The same for this filter's values and, side by side, another filter's
    // of the same order (another channel's): faster than one after the other.
    void FilterAlongside(CdlmsFilter* other, int32_t* values, int32_t* otherValues, int count);

    int Order() const { return order; }
    int Scaling() const { return scaling; }
    const std::vector<int16_t>& Coefficients() const { return coefficients; }
    // Where the history window starts: order after a reset, one less per value.
    int Recent() const { return recent; }

private:
    int order = 0;
    int scaling = 0;
    int32_t low = 0, high = 0;  // the sample range that history is clamped to
    int recent = 0;             // the history window is [recent, recent + order)
    int16_t speed = 0;
    std::vector<int16_t> coefficients;
    // 2 * order: the window slides down, then is copied up. 16-bit values as
    // they are; 24-bit ones v as v >> 15 and v & 0x7FFF, so that the dot
    // product takes 16-bit multiplies for either width.
    std::vector<int16_t> history;
    std::vector<int16_t> historyLow;  // 24-bit only
    std::vector<int16_t> updates;     // same layout as history
};

extern template class CdlmsFilter<int16_t>;
extern template class CdlmsFilter<int32_t>;

}  // namespace wmalossless
