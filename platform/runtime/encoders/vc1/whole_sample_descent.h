// The whole-sample part of the motion searches: from a start, move to the
// cheapest of the four neighbours at a step size while that lowers the cost,
// then at the next smaller step.
#pragma once

#include <initializer_list>

#include "vector_clones.h"

namespace vc1 {

// The whole-sample displacements a search may take, inclusive.
struct WholeSampleArea {
    int minX, maxX, minY, maxY;
};

// *x, *y, *best and *bestSad hold the start and its cost on entry and the
// end on return. cost(px, py, &sad) prices a position and gives its SAD.
// The direction just come from is not priced again: it cost more than
// where the search now stands.
template <class Cost>
VC1_INLINE_INTO_CLONES void DescendWholeSamples(std::initializer_list<int> steps, int maxMoves,
                                                const WholeSampleArea& area, int* x, int* y, int* best, int* bestSad,
                                                Cost&& cost) {
    static const int kDx[4] = {1, -1, 0, 0}, kDy[4] = {0, 0, 1, -1};
    for (int step : steps) {
        int cameFrom = -1;
        for (int moves = 0; moves < maxMoves; ++moves) {
            int nextX = *x, nextY = *y, nextFrom = -1;
            for (int k = 0; k < 4; ++k) {
                if (k == cameFrom) continue;
                int px = *x + step * kDx[k], py = *y + step * kDy[k];
                if (px < area.minX || px > area.maxX || py < area.minY || py > area.maxY) continue;
                int sad = 0;
                int c = cost(px, py, &sad);
                if (c < *best) {
                    *best = c;
                    *bestSad = sad;
                    nextX = px;
                    nextY = py;
                    nextFrom = k ^ 1;
                }
            }
            if (nextX == *x && nextY == *y) break;
            cameFrom = nextFrom;
            *x = nextX;
            *y = nextY;
        }
    }
}

}  // namespace vc1
