// The reference luma at the three half-sample positions, filtered once per
// picture (the horizontal and vertical ones exactly as the decoder's bicubic
// filter gives them, the centre one approximated), so that the motion search
// compares half- and quarter-sample vectors without filtering each candidate.
#pragma once

#include <cstdint>
#include <vector>

#include "padded_plane.h"

namespace vc1 {

class HalfSamplePlanes {
public:
    // Starts a picture: rows are filtered only when a search first needs them.
    void Prepare(const PaddedPlane& reference, int rnd);
    // Filters the rows first..last (clamped to the border) not yet filtered.
    void EnsureRows(int first, int last);
    // The sample at a half-sample grid position in quarter samples (both
    // coordinates even), within the reference's border less a few samples.
    const uint8_t* At(int qx, int qy) const {
        const PaddedPlane& plane = (qx & 2) ? ((qy & 2) ? both : horizontal) : ((qy & 2) ? vertical : *whole);
        return plane.Row(qy >> 2) + (qx >> 2);
    }
    int Stride() const { return horizontal.Stride(); }

private:
    void BuildHorizontalRow(int y);
    void BuildVerticalAndCentreRows(int y);

    const PaddedPlane* whole = nullptr;
    int rounding = 0;
    PaddedPlane horizontal, vertical, both;
    std::vector<uint8_t> horizontalBuilt;  // per row, from -kMargin
    std::vector<uint8_t> built;            // vertical and centre, per row
};

}  // namespace vc1
