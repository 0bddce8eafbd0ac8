// The converters over a code-page conversion that fails on demand: the size
// query or the conversion itself, with a chosen system error. Real UTF-8 input
// cannot make either fail with flags 0.
#include <gtest/gtest.h>

#include <string>

#include "text_conversion.h"

namespace {

struct CodePageFault {
    int failOnCall = 0;  // 1: the size query, 2: the conversion, 0: never
    DWORD error = 0;
    int calls = 0;
    UINT lastCodePage = 0xFFFF;
} g_fault;

}  // namespace

// Replaces the stand-in's code pages for this program only.
int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR text, int length, LPWSTR target, int capacity) {
    ++g_fault.calls;
    g_fault.lastCodePage = CodePage;
    if (g_fault.calls == g_fault.failOnCall) {
        SetLastError(g_fault.error);
        return 0;
    }
    const int n = length == -1 ? int(std::strlen(text)) + 1 : length;  // ASCII only here
    if (capacity == 0) return n;
    if (capacity < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < n; ++i) target[i] = WCHAR(uint8_t(text[i]));
    return n;
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR, int, LPSTR, int, LPCSTR, BOOL*) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

namespace {

class TextConversionFaults : public ::testing::Test {
protected:
    void Fail(int call, DWORD error) {
        g_fault = CodePageFault();
        g_fault.failOnCall = call;
        g_fault.error = error;
    }
};

TEST_F(TextConversionFaults, Utf8ToWideSizeQueryFailureLeavesOutUntouched) {
    Fail(1, ERROR_INVALID_PARAMETER);
    WCHAR sentinel = 0;
    WCHAR* out = &sentinel;
    EXPECT_EQ(uint32_t(Utf8ToWide("abc", &out)), 0x80070057u);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(g_fault.lastCodePage, UINT(CP_UTF8));
}

TEST_F(TextConversionFaults, Utf8ToWideConversionFailureReleasesTheText) {
    Fail(2, ERROR_NO_UNICODE_TRANSLATION);
    WCHAR* out = nullptr;
    EXPECT_EQ(uint32_t(Utf8ToWide("abc", &out)), 0x80070459u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_fault.calls, 2);
}

TEST_F(TextConversionFaults, AnsiToWideSizeQueryFailure) {
    Fail(1, ERROR_INVALID_PARAMETER);
    WCHAR* out = nullptr;
    EXPECT_EQ(AnsiToWide("abc", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_fault.lastCodePage, UINT(CP_ACP));
}

TEST_F(TextConversionFaults, AnsiToWideConversionFailureLeavesTheRoomToTheCaller) {
    Fail(2, ERROR_NO_UNICODE_TRANSLATION);
    WCHAR* out = nullptr;
    EXPECT_EQ(AnsiToWide("abc", &out), -1);
    EXPECT_NE(out, nullptr);  // the caller's to release
    delete[] out;
}

}  // namespace
