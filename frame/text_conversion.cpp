/*
 * Each converter calls MultiByteToWideChar twice, first for the length and then to fill a buffer
 * of exactly that size.
 */
#include "text_conversion.h"

#include <new>

HRESULT HResultFromSystemError(int32_t code) {
    // Success and codes that already are failure HRESULTs pass through.
    if (code <= 0) return code;
    // Error 5 becomes 0x80070005, for example.
    return HRESULT(0x80070000u | (uint32_t(code) & 0xFFFFu));
}

HRESULT Utf8ToWide(const char* text, WCHAR** out) {
    if (text == nullptr || out == nullptr) return E_INVALIDARG;
    // The length -1 counts the terminator too, so empty text gives 1 and 0 means failure.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n == 0) return HResultFromSystemError(int32_t(GetLastError()));
    *out = new (std::nothrow) WCHAR[size_t(n)];
    if (*out == nullptr) return E_OUTOFMEMORY;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, *out, n) == 0) {
        // Read before delete[], which may change the last error.
        const HRESULT hr = HResultFromSystemError(int32_t(GetLastError()));
        delete[] * out;
        *out = nullptr;
        return hr;
    }
    return S_OK;
}

int AnsiToWide(const char* text, WCHAR** out) {
    if (text == nullptr || out == nullptr) return -1;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // *out is still unwritten here, so the caller must have set it to null before releasing it.
    if (n == 0) return -1;
    *out = new (std::nothrow) WCHAR[size_t(n)];
    if (*out == nullptr) return -1;
    // On failure the room stays in *out: the caller releases it.
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, *out, n) == 0) return -1;
    return n;
}
