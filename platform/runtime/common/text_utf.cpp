/*
 * Converts between UTF-8 and UTF-16 through the Win32 conversion calls, each time in two passes:
 * one to learn the size, one to fill a string of exactly that size.
 */
#include "common/text_utf.h"

#include "win32.h"

std::u16string Utf8ToUtf16(const std::string& text) {
    if (text.empty()) return std::u16string();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    // A failed conversion comes back as an empty string, just as empty input does.
    if (n <= 0) return std::u16string();
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t count) {
    if (!text) return std::string();
    size_t len = 0;
    while (len < count && text[len] != u'\0') ++len;
    if (len == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, int(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(len), &out[0], n, nullptr, nullptr);
    return out;
}
