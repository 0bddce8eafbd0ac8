// One picture plane at the macroblock-aligned size, with a replicated border
// so that motion compensation may read outside the picture.
#pragma once

#include <cstdint>
#include <vector>

namespace vc1 {

class PaddedPlane {
public:
    void Allocate(int width, int height, int border);
    int Width() const { return width; }
    int Height() const { return height; }
    int Stride() const { return stride; }
    uint8_t* Row(int y) { return origin + intptr_t(y) * stride; }
    const uint8_t* Row(int y) const { return origin + intptr_t(y) * stride; }
    // Copies a picture of visibleWidth x visibleHeight and repeats its last
    // column and row over the rest of the aligned size.
    void Fill(const uint8_t* source, int sourceStride, int visibleWidth, int visibleHeight);
    // Repeats the edge samples of the aligned picture into the border.
    void ExtendBorder();

private:
    std::vector<uint8_t> storage;
    uint8_t* origin = nullptr;
    int width = 0;
    int height = 0;
    int border = 0;
    int stride = 0;
};

// The three planes of a 4:2:0 picture.
struct PaddedPicture {
    PaddedPlane luma;
    PaddedPlane cb;
    PaddedPlane cr;

    void Allocate(int macroblocksWide, int macroblocksHigh);
    void ExtendBorders() {
        luma.ExtendBorder();
        cb.ExtendBorder();
        cr.ExtendBorder();
    }
};

}  // namespace vc1
