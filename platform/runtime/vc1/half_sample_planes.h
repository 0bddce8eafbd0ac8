// The reference luma at the three half-sample positions, filtered once per
// picture exactly as the decoder's bicubic filter gives them, so that the
// motion search compares half- and quarter-sample vectors without filtering
// each candidate.
#pragma once

#include <cstdint>

#include "padded_plane.h"

namespace vc1 {

class HalfSamplePlanes {
public:
    void Build(const PaddedPlane& reference, int rnd);
    // The sample at a half-sample grid position in quarter samples (both
    // coordinates even), within the reference's border less a few samples.
    const uint8_t* At(int qx, int qy) const {
        const PaddedPlane& plane = (qx & 2) ? ((qy & 2) ? both : horizontal) : ((qy & 2) ? vertical : *whole);
        return plane.Row(qy >> 2) + (qx >> 2);
    }
    int Stride() const { return horizontal.Stride(); }

private:
    const PaddedPlane* whole = nullptr;
    PaddedPlane horizontal, vertical, both;
};

}  // namespace vc1
