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

}  // namespace
}  // namespace quorvel
