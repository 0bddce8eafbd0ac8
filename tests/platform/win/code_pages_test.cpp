/*
 * Checks MultiByteToWideChar and WideCharToMultiByte as the platform layer provides them. Tables
 * of inputs and expected outputs go through ToWide and ToNarrow, which ask for the size first and
 * then convert into a buffer of exactly that size. The other tests call the functions directly,
 * because they look at what the helpers hide: the counted terminator, a target that is too small
 * and the last error. Where a failure is expected, the last error is set to 0 beforehand, so that
 * a code left by an earlier call cannot satisfy the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32.h"

namespace {

// The conversion tables run once for each of these with the same expected text, so CP_ACP has to
// convert as UTF-8 does. The two differ in whether they accept a default character, which
// ErrInvalidCharsAndDefaultCharacters checks.
const UINT kCodePages[] = {CP_UTF8, CP_ACP};

// Converts the whole of bytes (length given, no terminator added).
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    // A null target with length 0 only asks for the number of units needed.
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    // A visible marker instead of an empty string, so that a failed conversion cannot match an
    // expected value. Empty input ends here too, because a source length of 0 is an error.
    if (n == 0) return u"<fail>";
    std::u16string out(size_t(n), u'\0');
    // The conversion has to produce exactly the count that the size query promised.
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), &out[0], n), n);
    return out;
}

// The counterpart of ToWide. The last two arguments stay null because CP_UTF8 refuses both a
// default character and a used flag.
std::string ToNarrow(UINT cp, const std::u16string& units, DWORD flags = 0) {
    const int n = WideCharToMultiByte(cp, flags, units.data(), int(units.size()), nullptr, 0, nullptr, nullptr);
    if (n == 0) return "<fail>";
    std::string out(size_t(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, flags, units.data(), int(units.size()), &out[0], n, nullptr, nullptr), n);
    return out;
}

struct MultiByteCase {
    const char* what;
    std::string bytes;
    std::u16string expected;
};

TEST(MultiByteToWideChar, ConvertsAndReplacesIllFormedInput) {
    // The number of U+FFFD depends on how far a sequence was valid. E2 82 is a proper beginning of
    // a three-byte character, so the two bytes together give one replacement. In E0 80 AF the
    // second byte can never follow E0, so each of the three bytes is replaced by itself; the
    // encoded surrogate ED A0 80 goes the same way.
    const MultiByteCase cases[] = {
        {"ascii", "abc", u"abc"},
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded NUL kept with an explicit length", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated sequence before ascii", "\xE2\x82z", u"\uFFFDz"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
    };
    for (UINT cp : kCodePages)
        for (const auto& c : cases) EXPECT_EQ(ToWide(cp, c.bytes), c.expected) << c.what << " cp " << cp;
}

TEST(MultiByteToWideChar, LengthMinusOneIncludesTheTerminator) {
    // Filled with x so that the check of out[0] proves the terminator was really written.
    WCHAR out[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, nullptr, 0), 1);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, out, 4), 1);
    EXPECT_EQ(out[0], u'\0');
    // Two surrogate units and the terminator make 3.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, nullptr, 0), 3);
    // a, b, é and the terminator fill the four units exactly; a target without a spare unit is
    // enough.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC3\xA9", -1, out, 4), 4);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"ab\u00E9\0", 4));
}

TEST(MultiByteToWideChar, ErrInvalidCharsFailsOnIllFormedInput) {
    // A lone continuation byte, a lead byte with nothing after it, and an encoded surrogate.
    // Without the flag such input is replaced, as the first table shows.
    for (const char* bytes : {"a\x80", "\xC3", "\xED\xA0\x80"}) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, nullptr, 0), 0) << bytes;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
    // The flag must not disturb well-formed input: o, k, é and the terminator are 4 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "ok\xC3\xA9", -1, nullptr, 0), 4);
}

TEST(MultiByteToWideChar, TooSmallTargetKeepsWholeCharactersAndFails) {
    WCHAR out[4];
    // "a" then a character that needs a surrogate pair: with room for two units
    // only "a" fits, never half of the pair.
    for (int i = 0; i < 4; ++i) out[i] = u'#';
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", -1, out, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(out[0], u'a');
    // The untouched # shows that the high surrogate was not written on its own.
    EXPECT_EQ(out[1], u'#');
    // Room for everything but the terminator.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The call returns 0, yet the three units that fit are in the target. After this failure the
    // target holds text without a terminator.
    EXPECT_EQ(std::u16string(out, 3), u"abc");
}

TEST(MultiByteToWideChar, InvalidArgumentsFail) {
    WCHAR out[4];
    const char text[] = "abc";
    // Each row spoils one argument of an otherwise valid call, so a row that fails points at the
    // check concerned. A null target is only wrong together with a nonzero length; with 0 it is a
    // size query.
    struct Case {
        const char* what;
        UINT cp;
        LPCSTR src;
        int srcLength;
        LPWSTR dst;
        int dstLength;
    } cases[] = {
        {"no source", CP_UTF8, nullptr, -1, out, 4},
        {"zero source length", CP_UTF8, text, 0, out, 4},
        {"source length below -1", CP_UTF8, text, -2, out, 4},
        {"negative target length", CP_UTF8, text, -1, out, -1},
        {"target length without a target", CP_UTF8, text, -1, nullptr, 4},
        {"unknown code page", 1252, text, -1, out, 4},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.src, c.srcLength, c.dst, c.dstLength), 0) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
}

struct WideCase {
    const char* what;
    std::u16string units;
    std::string expected;
};

TEST(WideCharToMultiByte, ConvertsAndReplacesLoneSurrogates) {
    const WideCase cases[] = {
        {"ascii", u"abc", "abc"},
        {"two-byte", u"\u00E9", "\xC3\xA9"},
        {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {"lone low surrogate", u"x" + std::u16string(1, char16_t(0xDE00)), "x\xEF\xBF\xBD"},
        {"high surrogate at the end", u"a" + std::u16string(1, char16_t(0xD800)), "a\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (UINT cp : kCodePages)
        for (const auto& c : cases) EXPECT_EQ(ToNarrow(cp, c.units), c.expected) << c.what << " cp " << cp;
}

TEST(WideCharToMultiByte, LengthMinusOneAndSizeQueries) {
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"", -1, nullptr, 0, nullptr, nullptr), 1);
    // Two bytes for é, four for the surrogate pair and one for the terminator make 7.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\U0001F600", -1, nullptr, 0, nullptr, nullptr), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\U0001F600", -1, out, 8, nullptr, nullptr), 7);
    EXPECT_STREQ(out, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(WideCharToMultiByte, TooSmallTargetNeverCutsASequence) {
    char out[8];
    std::memset(out, '#', sizeof out);
    SetLastError(0);
    // "é" (2 bytes) then the pair (4 bytes): with 5 bytes only "é" fits.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\U0001F600", -1, out, 5, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Three bytes are left after é and the pair needs four. The # in the third place shows that no
    // part of the longer sequence was written.
    EXPECT_EQ(std::string(out, 3), "\xC3\xA9#");
    std::memset(out, '#', sizeof out);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // One byte cannot hold the two bytes of é, so the target stays as it was.
    EXPECT_EQ(out[0], '#');
}

TEST(WideCharToMultiByte, ErrInvalidCharsAndDefaultCharacters) {
    // The closing 0 is needed because the calls pass -1 as the length and so read up to a
    // terminator.
    const char16_t lone[] = {u'a', char16_t(0xD800), 0};
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));

    // UTF-8 takes no default character.
    BOOL used = FALSE;
    SetLastError(0);
    // The default character and the used flag are passed in separate calls, since either one alone
    // has to be refused.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // The ANSI code page does, and reports its use.
    char out[8];
    used = FALSE;
    // a, the default character in place of the surrogate, and the terminator make 3.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 8, "?", &used), 3);
    EXPECT_STREQ(out, "a?");
    EXPECT_TRUE(used);
    // used is still TRUE from the call before, so this also checks that the flag is reset when
    // nothing was replaced.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 8, "?", &used), 3);
    EXPECT_FALSE(used);
}

TEST(WideCharToMultiByte, InvalidArgumentsFail) {
    char out[4];
    // The same rows as for the other direction. The default character and the used flag are null
    // throughout, so they cannot be the cause of the refusal.
    struct Case {
        const char* what;
        UINT cp;
        LPCWSTR src;
        int srcLength;
        LPSTR dst;
        int dstLength;
    } cases[] = {
        {"no source", CP_UTF8, nullptr, -1, out, 4},
        {"zero source length", CP_UTF8, u"abc", 0, out, 4},
        {"source length below -1", CP_UTF8, u"abc", -5, out, 4},
        {"negative target length", CP_UTF8, u"abc", -1, out, -1},
        {"target length without a target", CP_UTF8, u"abc", -1, nullptr, 4},
        {"unknown code page", 437, u"abc", -1, out, 4},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.cp, 0, c.src, c.srcLength, c.dst, c.dstLength, nullptr, nullptr), 0) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
}

TEST(CodePages, RoundTripOfEveryScalarValueClass) {
    std::u16string all;
    // Values on both sides of the points where the UTF-8 length changes: 0x7F and 0x80, 0x7FF and
    // 0x800, then 0xFFFF and the first code point beyond it. 0xD7FF and 0xE000 are the neighbours
    // of the surrogate range.
    for (uint32_t c : {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu}) all += char16_t(c);
    all += u"\U00010000\U0010FFFF";
    // A round trip only shows that the two directions agree with each other; the tables above
    // check the actual bytes.
    EXPECT_EQ(ToWide(CP_UTF8, ToNarrow(CP_UTF8, all)), all);
}

}  // namespace
