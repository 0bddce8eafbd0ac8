// What the Windows Media video encoders here take: picture sizes and the
// bit rates they can reach, checked before the module is asked, so that a
// refusal names the limit and the option that helps.
#pragma once

#include <cstdint>
#include <string>

namespace xwmvapp {

// Why codec (wmv1x, wmv2x, wmv3x) cannot take width x height, with a size
// that fits and the options that make it; "" when it can.
std::string videoSizeProblem(const std::string& codec, int width, int height);

// The bit rate nearest to requested that the codec can reach for these
// pictures: 16 kbit/s at least (its coarsest pictures take that much), at
// most the raw pictures' own rate (12 bits a pixel in YUV 4:2:0).
int64_t reachableVideoBitRate(int64_t requested, int width, int height, int rateNum, int rateDen);

}  // namespace xwmvapp
