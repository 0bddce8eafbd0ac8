/*
 * Decides whether a codec takes a picture size and which bit rates are in reach. videoSizeProblem
 * asks fits, and on a refusal joins the broken limit to the smaller size that fittingSize looks
 * for with the same test. reachableVideoBitRate stands apart and only clamps a number.
 */
#include "video_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace xwmvapp {
namespace {

constexpr int kWmv3MaxSide = 4096;
constexpr int64_t kWmv3MaxMacroblocks = 8192;
constexpr int kWmv12MaxSide = 8192;
constexpr int64_t kLeastVideoBitRate = 16000;

// Sides round up to whole blocks: 1920x1080 is 120 x 68 = 8160. The cast comes before the product
// so that it is made in 64 bits.
int64_t macroblocks(int width, int height) { return int64_t((width + 15) / 16) * ((height + 15) / 16); }

// Every name but wmv3x falls under the second rule, where the width must be even but the height
// may be odd.
bool fits(const std::string& codec, int width, int height) {
    if (width < 1 || height < 1) return false;
    if (codec == "wmv3x")
        return width <= kWmv3MaxSide && height <= kWmv3MaxSide && macroblocks(width, height) <= kWmv3MaxMacroblocks;
    // FFmpeg's MPEG-4-derived encoders behind WMV 1 and 2 code whole chroma columns.
    return width >= 2 && width % 2 == 0 && width <= kWmv12MaxSide && height <= kWmv12MaxSide;
}

// The largest size of the same shape (even sides) that the codec takes.
void fittingSize(const std::string& codec, int width, int height, int& w, int& h) {
    // A size people know, when one has the same shape.
    const int known[][2] = {{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {1440, 1080},
                            {1024, 768},  {960, 720},   {854, 480},   {640, 480},  {640, 360}};
    // The first match wins, so larger sizes of a shape must come first. For wmv3x, 3840x2160
    // passes over itself and 2560x1440 (14400 macroblocks) and gets 1920x1080.
    for (const auto& k : known)
        if (std::abs(double(k[0]) / k[1] - double(width) / height) < 0.01 && k[0] <= width && fits(codec, k[0], k[1])) {
            w = k[0];
            h = k[1];
            return;
        }
    // Scaled to the codec's limits, each side even and never above the source's.
    const bool v3 = codec == "wmv3x";
    const double maxSide = v3 ? kWmv3MaxSide : kWmv12MaxSide;
    double scale = std::min({1.0, maxSide / width, maxSide / height});
    // The area shrinks with the square of the scale, hence the root.
    if (v3) scale = std::min(scale, std::sqrt(double(kWmv3MaxMacroblocks) * 256 / (double(width) * height)));
    auto side = [](int source, double s) {
        const int rounded = static_cast<int>(std::lround(source * s / 2)) * 2;
        return std::max(2, std::min(rounded, source & ~1));
    };
    // The root ignores partly filled blocks, so its result can still be too large. For wmv3x,
    // 3000x3000 first gives 1448x1448, 91 x 91 = 8281 macroblocks; one step down gives 1440x1440,
    // 8100.
    for (; scale > 0.001; scale *= 0.995) {
        w = side(width, scale);
        h = side(height, scale);
        if (fits(codec, w, h)) return;
    }
}

}  // namespace

std::string videoSizeProblem(const std::string& codec, int width, int height) {
    if (fits(codec, width, height)) return {};
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string limit;
    if (codec == "wmv3x")
        limit = codec + " takes pictures of at most " + std::to_string(kWmv3MaxSide) + " pixels a side and " +
                std::to_string(kWmv3MaxMacroblocks) + " macroblocks of 16x16 (1920x1080 is 8160), and " + size +
                " is " + std::to_string(macroblocks(width, height)) + " macroblocks";
    else
        limit = codec + " takes pictures of an even width from 2 to " + std::to_string(kWmv12MaxSide) +
                " pixels and at most " + std::to_string(kWmv12MaxSide) + " pixels high, not " + size;
    int w = 0, h = 0;
    fittingSize(codec, width, height, w, h);
    // With -2 the scale filter works out an even height from the picture's shape.
    std::string advice = "; scale the pictures with -s " + std::to_string(w) + "x" + std::to_string(h) +
                         " (or -vf scale=" + std::to_string(w) + ":-2)";
    if (codec == "wmv3x" && fits("wmv2x", width, height)) advice += ", or write them with --vcodec wmv2x";
    return limit + advice;
}

int64_t reachableVideoBitRate(int64_t requested, int width, int height, int rateNum, int rateDen) {
    const double fps = rateNum > 0 && rateDen > 0 ? double(rateNum) / rateDen : 25.0;
    const double raw = 12.0 * width * height * fps;
    // Limited before the cast, so the value fits. The floor applies here too, because std::clamp
    // needs its bounds in order: 16x16 at 1 fps is only 3072 bit/s raw.
    const int64_t most = std::max<int64_t>(kLeastVideoBitRate, static_cast<int64_t>(std::min(raw, double(INT32_MAX))));
    return std::clamp<int64_t>(requested, kLeastVideoBitRate, most);
}

}  // namespace xwmvapp
