// Code-page conversion between narrow text and UTF-16. The ANSI code page is
// UTF-8 on this platform, so CP_ACP and CP_UTF8 convert alike; CP_ACP keeps the
// default-character arguments that Windows allows for ANSI code pages.
//
// Ill-formed input is replaced, one U+FFFD per maximal ill-formed subpart (the
// substitution Unicode recommends and Windows applies), unless the caller asks
// for ERR_INVALID_CHARS. A target that is too small receives only whole
// characters: never the start of a UTF-8 sequence or half a surrogate pair.
#include "win32.h"

#define WIN32_LOCAL __attribute__((visibility("hidden")))

namespace {

constexpr DWORD kErrorInvalidFlags = 1004;  // ERROR_INVALID_FLAGS
constexpr uint32_t kReplacement = 0xFFFD;

constexpr DWORD kMbPrecomposed = 0x1, kMbComposite = 0x2, kMbUseGlyphChars = 0x4;
constexpr DWORD kWcDiscardNs = 0x10, kWcSepChars = 0x20, kWcDefaultChar = 0x40, kWcCompositeCheck = 0x200,
                kWcNoBestFitChars = 0x400;

bool IsKnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one character at text[0..count) (count >= 1). Answers the number of
// bytes it takes; *codePoint is the character, or kReplacement with *valid
// false for an ill-formed subpart.
int DecodeUtf8(const uint8_t* text, int count, uint32_t* codePoint, bool* valid) {
    const uint8_t b0 = text[0];
    *valid = true;
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    int length;
    uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    uint32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        *valid = false;
        *codePoint = kReplacement;
        return 1;
    }
    for (int k = 1; k < length; ++k) {
        const bool inRange = k < count && (k == 1 ? text[k] >= low && text[k] <= high : IsContinuation(text[k]));
        if (!inRange) {
            *valid = false;
            *codePoint = kReplacement;
            return k;
        }
        value = (value << 6) | (text[k] & 0x3F);
    }
    *codePoint = value;
    return length;
}

// Decodes one character of UTF-16 at text[0..count) (count >= 1); a lone
// surrogate is ill-formed.
int DecodeUtf16(const WCHAR* text, int count, uint32_t* codePoint, bool* valid) {
    const uint32_t u0 = text[0];
    *valid = true;
    if (u0 < 0xD800 || u0 > 0xDFFF) {
        *codePoint = u0;
        return 1;
    }
    if (u0 <= 0xDBFF && count > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        *codePoint = 0x10000 + ((u0 - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
        return 2;
    }
    *valid = false;
    *codePoint = kReplacement;
    return 1;
}

int EncodeUtf8(uint32_t c, uint8_t out[4]) {
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

int EncodeUtf16(uint32_t c, WCHAR out[2]) {
    if (c < 0x10000) {
        out[0] = WCHAR(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = WCHAR(0xD800 + (c >> 10));
    out[1] = WCHAR(0xDC00 + (c & 0x3FF));
    return 2;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

WIN32_LOCAL int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                    LPWSTR lpWideCharStr, int cchWideChar) {
    if (!IsKnownCodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD allowed = MB_ERR_INVALID_CHARS |
                          (CodePage == CP_ACP ? kMbPrecomposed | kMbComposite | kMbUseGlyphChars : 0);
    if ((dwFlags & ~allowed) != 0) return Fail(kErrorInvalidFlags);
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr) ||
        (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))
        return Fail(ERROR_INVALID_PARAMETER);

    const int length = cbMultiByte == -1 ? int(std::strlen(lpMultiByteStr)) + 1 : cbMultiByte;
    const uint8_t* text = reinterpret_cast<const uint8_t*>(lpMultiByteStr);
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    int produced = 0;
    for (int i = 0; i < length;) {
        uint32_t c;
        bool valid;
        i += DecodeUtf8(text + i, length - i, &c, &valid);
        if (!valid && strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        WCHAR units[2];
        const int n = EncodeUtf16(c, units);
        if (cchWideChar > 0) {
            if (produced + n > cchWideChar) return Fail(ERROR_INSUFFICIENT_BUFFER);
            for (int k = 0; k < n; ++k) lpWideCharStr[produced + k] = units[k];
        }
        produced += n;
    }
    return produced;
}

WIN32_LOCAL int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                    BOOL* lpUsedDefaultChar) {
    if (!IsKnownCodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD allowed =
        WC_ERR_INVALID_CHARS |
        (CodePage == CP_ACP ? kWcDiscardNs | kWcSepChars | kWcDefaultChar | kWcCompositeCheck | kWcNoBestFitChars : 0);
    if ((dwFlags & ~allowed) != 0) return Fail(kErrorInvalidFlags);
    // UTF-8 has no default character: Windows refuses one for CP_UTF8.
    if (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))
        return Fail(ERROR_INVALID_PARAMETER);

    int length = cchWideChar;
    if (length == -1) {
        length = 0;
        while (lpWideCharStr[length] != 0) ++length;
        ++length;
    }
    const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    const size_t defaultLength = lpDefaultChar != nullptr ? std::strlen(lpDefaultChar) : 0;
    BOOL usedDefault = FALSE;
    int produced = 0;
    for (int i = 0; i < length;) {
        uint32_t c;
        bool valid;
        i += DecodeUtf16(lpWideCharStr + i, length - i, &c, &valid);
        if (!valid && strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        uint8_t bytes[4];
        const uint8_t* run = bytes;
        int n;
        if (!valid && defaultLength > 0) {
            run = reinterpret_cast<const uint8_t*>(lpDefaultChar);
            n = int(defaultLength);
        } else {
            n = EncodeUtf8(c, bytes);
        }
        if (!valid) usedDefault = TRUE;
        if (cbMultiByte > 0) {
            if (produced + n > cbMultiByte) return Fail(ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(lpMultiByteStr + produced, run, size_t(n));
        }
        produced += n;
    }
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault;
    return produced;
}
