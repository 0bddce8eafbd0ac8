// The codecs and encoder options a conversion's output takes: the Windows
// Media codecs (by our names or FFmpeg's) for .wmv, .wma and .asf outputs,
// FFmpeg's encoders and their options for every other output.
#pragma once

#include "command_line.h"

namespace xwmvapp {

// Whether the options' output (or a batch's --to) is written through the module.
bool writesWindowsMedia(const ConvertOptions& options);

// Turns the codec names as typed into the ones the output's writer knows
// and checks the encoder options; throws UsageError for a choice the output
// cannot take, naming what to use instead.
void resolveCodecChoice(ConvertOptions& options);

}  // namespace xwmvapp
