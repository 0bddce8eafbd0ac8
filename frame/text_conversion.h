// Text conversion to the runtime's UTF-16, and system error codes as HRESULTs.
// Converted texts are allocated with new[] and released with delete[].
#pragma once

#include "win32.h"

// 0 and negative codes pass unchanged; others become 0x8007xxxx (low 16 bits).
HRESULT HResultFromSystemError(int32_t code);
// UTF-8 to a new UTF-16 text in *out. Never leaves a text behind on failure.
HRESULT Utf8ToWide(const char* text, WCHAR** out);
// ANSI code page to a new UTF-16 text in *out. Answers the code units written,
// terminator included, or -1; the caller releases whatever *out holds afterwards.
int AnsiToWide(const char* text, WCHAR** out);
