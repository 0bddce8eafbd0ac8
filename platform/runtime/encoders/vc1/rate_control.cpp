#include "rate_control.h"

#include <algorithm>
#include <cmath>

namespace vc1 {

namespace {
const int kMaxQuantizer = 31;
}

void RateControl::Open(uint32_t bitsPerSecond, uint32_t bufferWindowMs, int pixels, int minQuantizer) {
    bitRate = bitsPerSecond;
    bufferBits = std::max(double(bitsPerSecond) * double(bufferWindowMs) / 1000.0, double(bitsPerSecond) / 4.0);
    minimum = std::clamp(minQuantizer, 1, kMaxQuantizer);
    // Typical material: about one bit per pixel for an I picture at
    // quantizer 8, P pictures a fifth of that.
    intraComplexity = double(pixels) * 8.0;
    interComplexity = intraComplexity / 5.0;
    fullness = 0;
    lastInter = 0;
    sinceKey = 0;
}

int RateControl::Choose(bool intra, int64_t duration) const {
    double budget = Budget(duration);
    // Spend the lag (or the lead) over about a quarter of the window.
    double framesInWindow = std::max(1.0, bufferBits / std::max(budget, 1.0));
    double horizon = std::min(framesInWindow / 4.0, PicturesToNextKey(duration));
    double target = budget - fullness / std::max(1.0, horizon);
    target = std::max(target, budget * 0.1);
    double complexity = keyShare * intraComplexity + (1.0 - keyShare) * interComplexity;
    int q = int(std::lround(complexity / target));
    q = std::clamp(q, minimum, kMaxQuantizer);
    // P pictures move gently; an I picture, which the next ones build on,
    // takes what the model gives.
    if (!intra && lastInter > 0) q = std::clamp(q, lastInter - 2, lastInter + 2);
    // An I picture that cuts into the stretch before the next key frame (a
    // new scene) costs several pictures' budgets: it may take at most half
    // of what is left to spend there, or the pictures after it starve.
    if (intra && keySpacing > 0) {
        double left = budget * PicturesToNextKey(duration) - fullness;
        q = std::max(q, int(std::lround(intraComplexity / std::max(left / 2.0, budget))));
    }
    return std::clamp(q, minimum, kMaxQuantizer);
}

double RateControl::PicturesToNextKey(int64_t duration) const {
    if (keySpacing <= 0) return 1e9;
    return double(std::max<int64_t>(keySpacing - sinceKey, duration)) / double(duration);
}

bool RateControl::Overflows(size_t bits, int64_t duration) const {
    return fullness + double(bits) - Budget(duration) > bufferBits / 2;
}

int RateControl::Reduce(int quantizer, size_t bits, int64_t duration) const {
    double allowed = std::max(bufferBits / 2 - fullness + Budget(duration), Budget(duration));
    int q = int(std::ceil(double(quantizer) * double(bits) / allowed));
    return std::clamp(std::max(q, quantizer + 1), minimum, kMaxQuantizer);
}

void RateControl::Update(bool intra, int quantizer, size_t bits, int64_t duration, double skippedShare) {
    double complexity = double(bits) * double(quantizer);
    // A cut's I picture leaves the schedule where it was.
    sinceKey += duration;
    if (intra && sinceKey > keySpacing) sinceKey = duration;
    if (intra) {
        intraComplexity = 0.3 * intraComplexity + 0.7 * complexity;
    } else if (skippedShare < 0.99) {
        interComplexity = 0.5 * interComplexity + 0.5 * complexity;
        lastInter = quantizer;
    }
    fullness += double(bits) - Budget(duration);
    // Bits not spent in quiet scenes are gone, as in a constant-rate channel.
    fullness = std::max(fullness, -bufferBits / 2);
}

}  // namespace vc1
