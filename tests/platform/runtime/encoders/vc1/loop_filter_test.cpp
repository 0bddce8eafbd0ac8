#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "loop_filter.h"
#include "padded_plane.h"

namespace {

// The decoder's filter of one line across an edge, p[0] the first sample
// after it, one line at a time: what the picture's filter must match.
bool FilterOneLine(uint8_t* p, intptr_t across, int pquant) {
    auto at = [&](int k) { return int(p[k * across]); };
    auto measure = [&](int k) { return (2 * (at(k) - at(k + 3)) - 5 * (at(k + 1) - at(k + 2)) + 4) >> 3; };
    int a0Signed = measure(-2);
    int a0 = std::abs(a0Signed);
    int a1 = std::abs(measure(-4));
    int a2 = std::abs(measure(0));
    int clip = std::abs(at(-1) - at(0)) / 2;
    if (a0 >= pquant || (a1 >= a0 && a2 >= a0) || clip == 0) return false;
    int d = 5 * (std::min(a1, a2) - a0);
    int magnitude = std::abs(d) / 8;
    bool negative = (d < 0) != (a0Signed < 0);
    if (negative == (at(-1) - at(0) < 0)) {
        int correction = std::min(magnitude, clip) * (negative ? -1 : 1);
        p[-across] = uint8_t(std::clamp(at(-1) - correction, 0, 255));
        p[0] = uint8_t(std::clamp(at(0) + correction, 0, 255));
    }
    return true;
}

// Block edges of one plane where `filtered(a, b)` says so for the blocks
// either side: the horizontal ones, then the vertical ones, each segment
// of four lines as its third line decides.
template <typename Filtered>
void ReferenceFilter(vc1::PaddedPlane& plane, int blocksWide, int blocksHigh, int pquant, bool horizontal,
                     Filtered filtered) {
    intptr_t stride = plane.Stride();
    for (int by = horizontal ? 1 : 0; by < blocksHigh; ++by) {
        for (int bx = horizontal ? 0 : 1; bx < blocksWide; ++bx) {
            if (!filtered(horizontal ? bx : bx - 1, horizontal ? by - 1 : by, bx, by)) continue;
            uint8_t* origin = plane.Row(8 * by) + 8 * bx;
            intptr_t across = horizontal ? stride : 1, along = horizontal ? 1 : stride;
            for (int segment = 0; segment < 2; ++segment) {
                uint8_t* p = origin + 4 * segment * along;
                if (!FilterOneLine(p + 2 * along, across, pquant)) continue;
                for (int line : {0, 1, 3}) FilterOneLine(p + line * along, across, pquant);
            }
        }
    }
}

struct LoopFilterCase {
    const char* name;
    int pquant;
    int blockiness;    // the spread of each block's offset
    int noise;         // the spread of each sample's own
    int intraPercent;  // of the macroblocks; the others are inter, without coefficients, all with one vector
};

class LoopFilterTest : public ::testing::TestWithParam<LoopFilterCase> {};

// Pictures of blocks at random levels over a gradient, with noise: the
// picture's filter moves exactly the samples the line-by-line decoder's
// does, on planes wider and higher than the filter takes at once.
TEST_P(LoopFilterTest, MatchesTheDecoderLineByLine) {
    const LoopFilterCase& c = GetParam();
    const int mbw = 6, mbh = 9;
    std::mt19937 random(7 + c.pquant);
    std::uniform_int_distribution<int> offset(-c.blockiness, c.blockiness), grain(-c.noise, c.noise), percent(0, 99);
    vc1::PaddedPicture picture, expected;
    picture.Allocate(mbw, mbh);
    expected.Allocate(mbw, mbh);
    vc1::PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    vc1::PaddedPlane* expectedPlanes[3] = {&expected.luma, &expected.cb, &expected.cr};
    std::vector<uint8_t> original[3];
    for (int plane = 0; plane < 3; ++plane) {
        vc1::PaddedPlane& target = *planes[plane];
        std::vector<int> blockOffsets(size_t(target.Width() / 8 + 1) * size_t(target.Height() / 8 + 1));
        for (int& o : blockOffsets) o = offset(random);
        for (int y = 0; y < target.Height(); ++y) {
            for (int x = 0; x < target.Width(); ++x) {
                int value = 40 + x + y / 2 +
                            blockOffsets[size_t(y / 8) * size_t(target.Width() / 8 + 1) + size_t(x / 8)] +
                            grain(random);
                target.Row(y)[x] = uint8_t(std::clamp(value, 0, 255));
            }
        }
        for (int y = 0; y < target.Height(); ++y) {
            std::copy(target.Row(y), target.Row(y) + target.Width(), expectedPlanes[plane]->Row(y));
            original[size_t(plane)].insert(original[size_t(plane)].end(), target.Row(y),
                                           target.Row(y) + target.Width());
        }
    }
    std::vector<vc1::FilteredMacroblock> macroblocks(size_t(mbw) * size_t(mbh));
    for (vc1::FilteredMacroblock& m : macroblocks) {
        m.intra = percent(random) < c.intraPercent;
        m.mv = vc1::MotionVector{4, -2};
    }
    vc1::LoopFilterPicture(picture, mbw, mbh, c.pquant, macroblocks);

    for (bool horizontal : {true, false}) {
        for (int plane = 0; plane < 3; ++plane) {
            int shift = plane == 0 ? 1 : 0;
            auto filtered = [&](int ax, int ay, int bx, int by) {
                return macroblocks[size_t(ay >> shift) * size_t(mbw) + size_t(ax >> shift)].intra ||
                       macroblocks[size_t(by >> shift) * size_t(mbw) + size_t(bx >> shift)].intra;
            };
            ReferenceFilter(*expectedPlanes[plane], mbw << shift, mbh << shift, c.pquant, horizontal, filtered);
        }
    }
    int moved = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const vc1::PaddedPlane& got = *planes[plane];
        const vc1::PaddedPlane& want = *expectedPlanes[plane];
        for (int y = 0; y < got.Height(); ++y) {
            for (int x = 0; x < got.Width(); ++x) {
                ASSERT_EQ(int(got.Row(y)[x]), int(want.Row(y)[x])) << "plane " << plane << " x " << x << " y " << y;
                moved += got.Row(y)[x] != original[size_t(plane)][size_t(y * got.Width() + x)] ? 1 : 0;
            }
        }
    }
    // Inter macroblocks of one vector and no coefficients leave every edge
    // alone; the other cases give the filter work.
    if (c.intraPercent == 0)
        EXPECT_EQ(moved, 0);
    else
        EXPECT_GT(moved, 100);
    RecordProperty("moved", moved);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LoopFilterTest,
    ::testing::Values(LoopFilterCase{"all_intra_fine", 4, 3, 0, 100}, LoopFilterCase{"all_intra_mid", 8, 10, 3, 100},
                      LoopFilterCase{"all_intra_coarse_noisy", 31, 40, 20, 100},
                      LoopFilterCase{"mixed_mid", 10, 12, 2, 40}, LoopFilterCase{"inter_only", 12, 12, 2, 0}),
    [](const ::testing::TestParamInfo<LoopFilterCase>& param) { return std::string(param.param.name); });

}  // namespace
