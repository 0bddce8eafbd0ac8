/*
 * Checks the conversions from bytes to UTF-16 and from system error codes to HRESULT. Both
 * converters hand the caller an array to release with delete[], but they report differently:
 * Utf8ToWide answers an HRESULT, AnsiToWide the number of units written or -1. The replaced
 * operator new[] serves the whole program, so the flag that makes it fail is raised around a
 * single call and lowered before the checks.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "text_conversion.h"

namespace {
bool g_failNothrowArrays = false;
}

// The converters allocate with new (std::nothrow); this lets a test see that
// path fail. Everything else goes to the ordinary allocation.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNothrowArrays) return nullptr;
    // The function is noexcept, so a std::bad_alloc let through would end the program.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// The count is explicit so that the terminating zero is compared too; building from the pointer
// alone would stop before it.
std::u16string Text(const WCHAR* text, int units) { return std::u16string(text, size_t(units)); }

TEST(HResultFromSystemError, MapsSystemCodesAndPassesResults) {
    // Zero and negative codes come back unchanged; 87 is 0x57 and gives 0x80070057, while 70000 is
    // 0x11170 and keeps only 0x1170.
    const struct {
        int32_t code;
        uint32_t expected;
    } cases[] = {
        {0, 0},
        {2, 0x80070002},
        {87, 0x80070057},
        {1113, 0x80070459},
        {70000, 0x80071170},  // only the low 16 bits count
        {int32_t(0x80004005), 0x80004005},
        {-1, 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(uint32_t(HResultFromSystemError(c.code)), c.expected) << c.code;
}

TEST(Utf8ToWide, ConvertsWithTheTerminator) {
    // Explicit lengths keep the zero in the expected texts: U+1F600 takes two surrogate units, so
    // with the terminator it counts 3.
    const struct {
        const char* what;
        const char* text;
        std::u16string expected;  // terminator included
    } cases[] = {
        {"empty", "", std::u16string(1, u'\0')},
        {"two-byte", "\xC3\xA9", std::u16string(u"\u00E9\0", 2)},
        {"outside the basic plane", "\xF0\x9F\x98\x80", std::u16string(u"\U0001F600\0", 3)},
        {"ill-formed bytes are replaced", "a\xFF", std::u16string(u"a\uFFFD\0", 3)},
        {"file name", "/tmp/out.wmv", std::u16string(u"/tmp/out.wmv\0", 13)},
    };
    for (const auto& c : cases) {
        WCHAR* out = nullptr;
        ASSERT_EQ(Utf8ToWide(c.text, &out), S_OK) << c.what;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Text(out, int(c.expected.size())), c.expected) << c.what;
        delete[] out;
    }
}

TEST(Utf8ToWide, RefusesMissingArgumentsWithoutTouchingOut) {
    WCHAR sentinel = 0;
    WCHAR* out = &sentinel;
    EXPECT_EQ(Utf8ToWide(nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(Utf8ToWide("abc", nullptr), E_INVALIDARG);
}

TEST(Utf8ToWide, AllocationFailureGivesOutOfMemoryAndNoText) {
    WCHAR sentinel = 0;
    WCHAR* out = &sentinel;
    g_failNothrowArrays = true;
    const HRESULT hr = Utf8ToWide("abc", &out);
    g_failNothrowArrays = false;
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // Unlike a refused argument, a failed allocation overwrites the caller's pointer with null.
    EXPECT_EQ(out, nullptr);
}

TEST(AnsiToWide, AnswersTheUnitsWrittenWithTheTerminator) {
    // The last text counts 8: four letters, a space, two surrogates and the terminator.
    const struct {
        const char* text;
        int expected;
        std::u16string units;
    } cases[] = {
        {"abc", 4, std::u16string(u"abc\0", 4)},
        {"", 1, std::u16string(1, u'\0')},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", 8, std::u16string(u"caf\u00E9 \U0001F600\0", 8)},
    };
    for (const auto& c : cases) {
        WCHAR* out = nullptr;
        EXPECT_EQ(AnsiToWide(c.text, &out), c.expected) << c.text;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Text(out, c.expected), c.units) << c.text;
        delete[] out;
    }
}

TEST(AnsiToWide, FailuresAnswerMinusOne) {
    // -1 cannot be mistaken for a count, as even empty text answers 1.
    WCHAR* out = nullptr;
    EXPECT_EQ(AnsiToWide(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(AnsiToWide("abc", nullptr), -1);

    g_failNothrowArrays = true;
    const int n = AnsiToWide("abc", &out);
    g_failNothrowArrays = false;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
