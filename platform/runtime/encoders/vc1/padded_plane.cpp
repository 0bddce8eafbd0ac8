/*
 * Keeps macroblock-aligned planes inside a replicated border. Allocate comes first, Fill then sets
 * the aligned area, and ExtendBorder has to run again whenever samples that motion compensation
 * reads have changed.
 */
#include "padded_plane.h"

#include <cstring>

namespace vc1 {

void PaddedPlane::Allocate(int newWidth, int newHeight, int newBorder) {
    width = newWidth;
    height = newHeight;
    border = newBorder;
    // Rows start 16-byte aligned so that the compiler may vectorise.
    stride = (width + 2 * border + 15) & ~15;
    storage.assign(size_t(stride) * size_t(height + 2 * border) + 16, 0);
    // Sample (0, 0) lies `border` rows down and `border` samples in, so coordinates down to
    // -border stay inside storage.
    origin = storage.data() + size_t(border) * size_t(stride) + size_t(border);
}

// The visible size must be at least 1 and no larger than the aligned one, or the last-sample read
// and the memset length go wrong.
void PaddedPlane::Fill(const uint8_t* source, int sourceStride, int visibleWidth, int visibleHeight) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + intptr_t(y < visibleHeight ? y : visibleHeight - 1) * sourceStride;
        uint8_t* out = Row(y);
        std::memcpy(out, in, size_t(visibleWidth));
        std::memset(out + visibleWidth, in[visibleWidth - 1], size_t(width - visibleWidth));
    }
}

void PaddedPlane::ExtendBorder() {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = Row(y);
        std::memset(row - border, row[0], size_t(border));
        std::memset(row + width, row[width - 1], size_t(border));
    }
    // Runs after the sides are filled: the copied rows include them, which fills the corners.
    for (int y = 1; y <= border; ++y) {
        std::memcpy(Row(-y) - border, Row(0) - border, size_t(width + 2 * border));
        std::memcpy(Row(height - 1 + y) - border, Row(height - 1) - border, size_t(width + 2 * border));
    }
}

void PaddedPicture::Allocate(int macroblocksWide, int macroblocksHigh) {
    // Motion vectors reach at most 16 luma samples past the edge (the source
    // clip) plus the filter taps; 32 leaves room.
    luma.Allocate(16 * macroblocksWide, 16 * macroblocksHigh, 32);
    cb.Allocate(8 * macroblocksWide, 8 * macroblocksHigh, 16);
    cr.Allocate(8 * macroblocksWide, 8 * macroblocksHigh, 16);
}

}  // namespace vc1
