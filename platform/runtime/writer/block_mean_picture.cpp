/*
 * Averages each plane in square tiles and writes the means to tightly packed planes in the
 * caller's storage, so out stays usable only until storage is next reallocated or freed.
 */
#include "writer/block_mean_picture.h"

#include "writer/packed_picture.h"

void BlockMeanPicture(const VideoSegmentPicture& in, int width, int height, int block, std::vector<uint8_t>& storage,
                      VideoSegmentPicture* out) {
    *out = in;
    storage.resize(PackedPicture::Size(width, height));
    const PackedPicture packed(storage.data(), width, height);
    for (int p = 0; p < 3; ++p) {
        const int w = packed.widths[p], h = packed.heights[p];
        const uint8_t* from = in.planes[p];
        const int stride = in.strides[p];
        for (int by = 0; by < h; by += block) {
            for (int bx = 0; bx < w; bx += block) {
                // Tiles at the right and bottom edges are cut short: with w = 18 and block = 8,
                // the last covers columns 16 and 17.
                const int ey = by + block < h ? by + block : h, ex = bx + block < w ? bx + block : w;
                int sum = 0;
                for (int y = by; y < ey; ++y)
                    for (int x = bx; x < ex; ++x) sum += from[intptr_t(y) * stride + x];
                const int count = (ey - by) * (ex - bx);
                // Adding half the count rounds to nearest: 10 over 4 samples gives 3.
                const uint8_t mean = uint8_t((sum + count / 2) / count);
                for (int y = by; y < ey; ++y)
                    for (int x = bx; x < ex; ++x) packed.planes[p][size_t(y) * size_t(w) + size_t(x)] = mean;
            }
        }
        out->planes[p] = packed.planes[p];
        out->strides[p] = w;
    }
}
