#include "writer/block_mean_picture.h"

void BlockMeanPicture(const VideoSegmentPicture& in, int width, int height, int block, std::vector<uint8_t>& storage,
                      VideoSegmentPicture* out) {
    *out = in;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const size_t lumaSize = size_t(width) * size_t(height);
    const size_t chromaSize = size_t(chromaWidth) * size_t(chromaHeight);
    storage.resize(lumaSize + 2 * chromaSize);
    uint8_t* planes[3] = {storage.data(), storage.data() + lumaSize, storage.data() + lumaSize + chromaSize};
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : chromaWidth, h = p == 0 ? height : chromaHeight;
        const uint8_t* from = in.planes[p];
        const int stride = in.strides[p];
        for (int by = 0; by < h; by += block) {
            for (int bx = 0; bx < w; bx += block) {
                const int ey = by + block < h ? by + block : h, ex = bx + block < w ? bx + block : w;
                int sum = 0;
                for (int y = by; y < ey; ++y)
                    for (int x = bx; x < ex; ++x) sum += from[intptr_t(y) * stride + x];
                const int count = (ey - by) * (ex - bx);
                const uint8_t mean = uint8_t((sum + count / 2) / count);
                for (int y = by; y < ey; ++y)
                    for (int x = bx; x < ex; ++x) planes[p][size_t(y) * size_t(w) + size_t(x)] = mean;
            }
        }
        out->planes[p] = planes[p];
        out->strides[p] = w;
    }
}
