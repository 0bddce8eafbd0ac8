// The catalogue listing the host calls by name: the audio formats and video
// codecs the installed runtime offers, printed to standard output.
#pragma once

#include "export.h"

extern "C" XWMV_EXPORT void wmvPrintAllFormat();
