// UTF-8 and UTF-16 conversions for the runtime's own use.
#pragma once

#include <string>

std::u16string Utf8ToUtf16(const std::string& text);
// Stops at the first NUL or after count code units, whichever comes first.
std::string Utf16ToUtf8(const char16_t* text, size_t count);
