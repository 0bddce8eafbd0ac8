// The audio formats the Windows Media writer offers here: the rates and
// channel counts it takes and the constant bit rates it offers for them.
#pragma once

#include <cstdint>

#include "media_types.h"

namespace xwmvapp {

// The rate and channel count written for a source: the source's own when the
// writer takes them, else the nearest it takes (at most 48 kHz, two channels).
AudioParams writableAudio(AudioParams source);
// The bit rate for a written format: the offered rate nearest to requested
// (0: a default that suits the format).
int64_t audioBitRateFor(AudioParams format, int64_t requested);
// WMA Lossless ("wmalsl"): the runtime offers it at 44.1, 48, 88.2 and
// 96 kHz, with 24-bit input. The rate and channel count written for a source
// (the smallest offered rate that keeps it, at most two channels), and the
// nominal bit rate the runtime gives that format: the search matches it.
AudioParams writableLosslessAudio(AudioParams source);
int64_t losslessBitRate(AudioParams format);
// WMA 9 Professional ("wma9x"): the runtime offers it at 44.1 and 48 kHz
// (and 96 kHz, above what the converter writes), mono or stereo, at constant
// bit rates from 64 to 384 kbit/s (192 in mono). The rate and channel count
// written for a source (the smallest offered rate that keeps it), and the
// offered bit rate nearest to requested (0: about 1.5 bits per sample).
AudioParams writableProAudio(AudioParams source);
int64_t proBitRateFor(AudioParams format, int64_t requested);
// The default video bit rate for a picture size: 2 Mbit/s up to 640x480,
// more for larger pictures.
int64_t defaultVideoBitRate(int width, int height);

}  // namespace xwmvapp
