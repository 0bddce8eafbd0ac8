// The audio formats the Windows Media writer offers here: the rates and
// channel counts it takes and the constant bit rates it offers for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_types.h"

namespace xwmvapp {

// What each codec writes for a source: its rate, channel count and sample
// width where the codec takes them, else the smallest offered value that
// holds them (the largest offered when none does). 16-bit sources always
// keep 16 bits, which the module widens for the 24-bit codecs.
//
// WMA 2 ("wma7x", "wma8x"): 8 to 48 kHz, mono or stereo, 16-bit.
AudioParams writableAudio(AudioParams source);
// The bit rate for a written format: the offered rate nearest to requested
// (0: a default that suits the format).
int64_t audioBitRateFor(AudioParams format, int64_t requested);
// WMA Lossless ("wmalsl"): 44.1, 48, 88.2 and 96 kHz, 1, 2, 6 or 8 channels,
// 24-bit, and the nominal bit rate the runtime gives that format: the
// search matches it.
AudioParams writableLosslessAudio(AudioParams source);
int64_t losslessBitRate(AudioParams format);
// WMA 9 Professional ("wma9x"): 44.1, 48 and 96 kHz, mono, stereo or 5.1,
// 24-bit, at constant bit rates from 64 to 384 kbit/s (192 in mono, from 128
// in 5.1, from 64 per channel at 96 kHz). The offered bit rate nearest to
// requested (0: about 1.5 bits per sample).
AudioParams writableProAudio(AudioParams source);
int64_t proBitRateFor(AudioParams format, int64_t requested);
// What writing source as written changes, one line each: a mix-down (or a
// layout of more channels), a resample, a cut in sample width.
std::vector<std::string> audioChanges(const std::string& codec, AudioParams source, AudioParams written);
// The default video bit rate for a picture size: 2 Mbit/s up to 640x480,
// more for larger pictures.
int64_t defaultVideoBitRate(int width, int height);

}  // namespace xwmvapp
