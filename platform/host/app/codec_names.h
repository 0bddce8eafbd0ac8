// The names users know codecs by (WMV2, WMA 9 Professional, ...), for what
// info reports a file holds.
#pragma once

#include <string>

namespace xwmvapp {

// FFmpeg's codec id → the codec's name; Windows Media codecs by their own
// names, anything else by FFmpeg's short name.
std::string codecDisplayName(int ffmpegCodecId);

}  // namespace xwmvapp
