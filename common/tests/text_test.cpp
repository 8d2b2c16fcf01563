#include "common/text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ParseDecimal, FollowsWcstolKeptTo32Bits) {
    const struct {
        const wchar_t* text;
        int32_t value;
    } cases[] = {
        {L"3", 3},           {L"03", 3},          {L"+3", 3},        {L"3abc", 3},
        {L"  \t42", 42},     {L"-1", -1},         {L"", 0},          {L"abc", 0},
        {L"- 5", 0},         {L"2021-10-26", 2021}, {L"0x1", 0},     {L"2147483647", 2147483647},
        {L"2147483648", 2147483647}, {L"99999999999999999999", 2147483647},
        {L"-2147483648", -2147483647 - 1}, {L"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "text: " << c.text;
    EXPECT_EQ(ParseDecimal(nullptr), 0);
}

// Microsoft's wcstol reads more white space and more digits than the C locale's; a text that
// holds only ASCII reads alike under both.
TEST(ParseDecimal, MicrosoftSetsReadUnicodeSpaceAndDigits) {
    const struct {
        const wchar_t* text;
        int32_t microsoft;
        int32_t ascii;
    } cases[] = {
        {L"\uFF13", 3, 0},                      // full-width 3
        {L"\uFF10\uFF13", 3, 0},
        {L"\u0662\u0660\u0662\u0661\u0661\u0660\u0662\u0666", 20211026, 0},  // Arabic-Indic
        {L"2\u0966\u09E8\u0A67x", 2021, 2},      // scripts mixed, as wcstol takes them
        {L"\u3000\u00A0 \t-\uFF11", -1, 0},     // ideographic and no-break space, then ASCII
        {L"\u2000\u200A\u2028\u2029\u202F\u205F\u16807", 7, 0},
        {L"\u200B7", 0, 0},                      // zero-width space is no white space
        {L"\u00857", 0, 0},                      // nor is the next-line control
        {L"+\u30007", 0, 0},                     // no white space after the sign
        {L"\u0BE7", 0, 0},                       // Tamil digits are not among them
        {L"\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19\uFF19", 2147483647, 0},
        {L"  42", 42, 42},
        {L"-2147483649", -2147483647 - 1, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text, DecimalSet::Microsoft), c.microsoft) << NarrowUtf8(c.text);
        EXPECT_EQ(ParseDecimal(c.text, DecimalSet::Ascii), c.ascii) << NarrowUtf8(c.text);
    }
    // A character outside the Basic Multilingual Plane is never a digit (mathematical bold 1).
    EXPECT_EQ(MicrosoftDigitValue(0x1D7CF), -1);
    EXPECT_EQ(MicrosoftDigitValue(0xFF19), 9);
    EXPECT_EQ(MicrosoftDigitValue(0x1819), 9);
    EXPECT_EQ(MicrosoftDigitValue(0x181A), -1);
}

TEST(LowerAscii, ChangesOnlyCapitalsAToZ) {
    wchar_t text[] = L"NVIDIA \u00C9T\u0130 [Z]@";
    LowerAscii(text);
    EXPECT_STREQ(text, L"nvidia \u00C9t\u0130 [z]@");
}

TEST(CopyTruncated, CutsAndTerminates) {
    wchar_t buffer[4];
    CopyTruncated(buffer, 4, L"abcdef");
    EXPECT_STREQ(buffer, L"abc");
    CopyTruncated(buffer, 4, nullptr);
    EXPECT_STREQ(buffer, L"");
}

TEST(Utf8, RoundTripsAndReplacesMalformedBytes) {
    EXPECT_EQ(WidenUtf8("caf\xC3\xA9"), std::wstring(L"caf\u00E9"));
    EXPECT_EQ(WidenUtf8("a\xFF" "b"), std::wstring(L"a\uFFFD" L"b"));
    EXPECT_EQ(WidenUtf8("\xE2\x82"), std::wstring(L"\uFFFD"));
    EXPECT_EQ(NarrowUtf8(L"caf\u00E9/\u20AC"), std::string("caf\xC3\xA9/\xE2\x82\xAC"));
}

TEST(PathBytes, CarryEveryByteOfALinuxPath) {
    const std::string cases[] = {
        "/opt/quorvel/quorvel",
        "/opt/caf\xC3\xA9/\xE2\x82\xAC",
        "/opt/bad\xFF\xFE/name",          // not UTF-8 at all
        "/opt/latin1-caf\xE9",             // a Latin-1 byte
        "/opt/\xE2\x82",                  // a cut sequence
        "/opt/\xED\xB2\x80",              // an encoded surrogate, which UTF-8 forbids
        "/opt/\xC0\xAF",                  // an overlong slash
        std::string("a\x80\x81\xBF\xC2"),
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(PathBytes(PathFromBytes(bytes)), bytes) << bytes;
    }
    // Valid UTF-8 reads as the characters it names.
    EXPECT_EQ(PathFromBytes("/opt/caf\xC3\xA9"), WidenUtf8("/opt/caf\xC3\xA9"));
    EXPECT_EQ(PathBytes(L"/opt/caf\u00E9"), "/opt/caf\xC3\xA9");
    // Two different byte paths never meet in one wide path.
    EXPECT_NE(PathFromBytes("/opt/\xFF"), PathFromBytes("/opt/\xFE"));
    EXPECT_NE(PathFromBytes("/opt/\xFF"), PathFromBytes("/opt/\xEF\xBF\xBD"));
}

TEST(LongPathForm, PrefixesOnlyFullPathsBeyond259Characters) {
    const std::wstring folder(250, L'd');
    const struct {
        std::wstring path;
        std::wstring form;
    } cases[] = {
        {L"C:\\Tools\\quorvel.ini", L"C:\\Tools\\quorvel.ini"},
        {L"C:\\" + std::wstring(256, L'x'), L"C:\\" + std::wstring(256, L'x')},  // 259 characters
        {L"C:\\" + folder + L"\\quorvel.ini", L"\\\\?\\C:\\" + folder + L"\\quorvel.ini"},
        {L"z:\\" + folder + L"\\quorvel.ini", L"\\\\?\\z:\\" + folder + L"\\quorvel.ini"},
        {L"\\\\server\\share\\" + folder, L"\\\\?\\UNC\\server\\share\\" + folder},
        {L"\\\\?\\C:\\" + folder + L"\\x", L"\\\\?\\C:\\" + folder + L"\\x"},
        {L"\\\\.\\pipe\\" + folder, L"\\\\.\\pipe\\" + folder},
        {folder + L"\\quorvel.ini", folder + L"\\quorvel.ini"},  // relative: not full
    };
    for (const auto& c : cases) EXPECT_EQ(LongPathForm(c.path), c.form) << NarrowUtf8(c.path);
}

}  // namespace
}  // namespace quorvel
