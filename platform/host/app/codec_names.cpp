/*
 * Turns a numeric FFmpeg codec id into text for people. The switch supplies fixed names for the
 * Windows Media and related Microsoft codecs, and an id it does not list goes to FFmpeg's own name
 * lookup, so the caller gets a name either way.
 */
#include "codec_names.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace xwmvapp {

std::string codecDisplayName(int ffmpegCodecId) {
    switch (static_cast<AVCodecID>(ffmpegCodecId)) {
        case AV_CODEC_ID_WMV1: return "WMV1 (Windows Media Video 7)";
        case AV_CODEC_ID_WMV2: return "WMV2 (Windows Media Video 8)";
        case AV_CODEC_ID_WMV3: return "WMV3 (Windows Media Video 9)";
        case AV_CODEC_ID_WMV3IMAGE: return "WMV3 Image";
        case AV_CODEC_ID_VC1: return "VC-1 Advanced (WVC1)";
        case AV_CODEC_ID_VC1IMAGE: return "VC-1 Image";
        case AV_CODEC_ID_MSMPEG4V1: return "MS-MPEG4 v1";
        case AV_CODEC_ID_MSMPEG4V2: return "MS-MPEG4 v2";
        case AV_CODEC_ID_MSMPEG4V3: return "MS-MPEG4 v3 (MP43)";
        case AV_CODEC_ID_MPEG4: return "MPEG-4 Part 2 (MP4S)";
        case AV_CODEC_ID_MSS1: return "MSS1 (Windows Media Screen)";
        case AV_CODEC_ID_MSS2: return "MSS2 (Windows Media Screen 9)";
        case AV_CODEC_ID_WMAV1: return "WMA 1";
        case AV_CODEC_ID_WMAV2: return "WMA 2";
        case AV_CODEC_ID_WMAPRO: return "WMA 9 Professional";
        case AV_CODEC_ID_WMALOSSLESS: return "WMA Lossless";
        case AV_CODEC_ID_WMAVOICE: return "WMA Voice";
        // FFmpeg's own name for this id is "none", which the default branch would otherwise
        // answer.
        case AV_CODEC_ID_NONE: return "unknown";
        default: return avcodec_get_name(static_cast<AVCodecID>(ffmpegCodecId));
    }
}

}  // namespace xwmvapp
