// The pass-through codecs: they copy raw samples between the host's frames and
// packets; the Windows Media runtime does the real coding.
#pragma once

#include <atomic>
#include <cstdint>

#include "host_framework.h"

// Plug-in codec ids: version character, 'A' or 'V', 'M', 0xD7 from the lowest byte up.
constexpr host::CodecID CODEC_ID_WMA9X = 0xD74D4139;
constexpr host::CodecID CODEC_ID_WMA8X = 0xD74D4138;
constexpr host::CodecID CODEC_ID_WMA7X = 0xD74D4137;
constexpr host::CodecID CODEC_ID_WMALSL = 0xD74D414C;
constexpr host::CodecID CODEC_ID_WMV3X = 0xD74D5633;
constexpr host::CodecID CODEC_ID_WMV2X = 0xD74D5632;
constexpr host::CodecID CODEC_ID_WMV1X = 0xD74D5631;

// The nine records, in registration order.
extern host::AVCodec g_wmv3xEncoder;
extern host::AVCodec g_wmv2xEncoder;
extern host::AVCodec g_wmv1xEncoder;
extern host::AVCodec g_wma9xEncoder;
extern host::AVCodec g_wma8xEncoder;
extern host::AVCodec g_wma7xEncoder;
extern host::AVCodec g_wmalslEncoder;
extern host::AVCodec g_wmv3xDecoder;
extern host::AVCodec g_wma9Decoder;

// 1 when the reader delivers decoded pictures as IYUV (Y, U, V), 0 for YV12
// (Y, V, U). Process-wide; a video stream's own codec tag, when it names one
// of the two FourCCs, takes precedence. Atomic because batch conversions open
// readers on several threads at once; relaxed, since it orders nothing else.
extern std::atomic<int32_t> g_decodedVideoIsIyuv;
