// The shared decimal reader's Microsoft sets against msvcrt's own wcstol, over every UTF-16
// code unit, and the Windows program reading a settings file written with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

// The probe's lines for one reader: "hhhh a b" for each code unit c that the reader does not
// simply stop at, with a = value of {c, ' ', '7'} and b = value of {c, '7'}.
std::string Listing(long (*read)(const wchar_t*)) {
    std::string out;
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        const wchar_t spaced[] = {static_cast<wchar_t>(c), L' ', L'7', L'\0'};
        const wchar_t joined[] = {static_cast<wchar_t>(c), L'7', L'\0'};
        const long a = read(spaced);
        const long b = read(joined);
        if (a == 0 && b == 0) continue;
        char line[48];
        std::snprintf(line, sizeof line, "%04x %ld %ld\n", c, a, b);
        out += line;
    }
    return out;
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

TEST(WineDecimal, MicrosoftSetsMatchMsvcrtWcstol) {
    const Result run = RunUnderWine(BuildDir() + "/tests/wine/wcstol_probe/wcstol_probe.exe", {}, MakeTempDir());
    ASSERT_TRUE(run.ran) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::string msvcrt = WithoutCarriageReturns(run.output);
    const std::string shared = Listing([](const wchar_t* text) { return static_cast<long>(ParseDecimal(text, DecimalSet::Microsoft)); });
    // Far more than the ASCII digits, spaces and signs: the probe did read Unicode.
    EXPECT_GT(std::count(msvcrt.begin(), msvcrt.end(), '\n'), 150);
    EXPECT_EQ(shared, msvcrt);
}

std::string Utf16Le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The numbers of a settings file as the Windows C runtime reads them: a full-width version 3
// is the current version, a date after an ideographic space keeps its value.
TEST(WineDecimal, TheWindowsProgramReadsUnicodeDigitsInItsSettings) {
    const Installed it = InstallQuorvel();
    const std::string ini = it.dir + "/quorvel.ini";
    ASSERT_TRUE(WriteFile(ini, Utf16Le(u"[quorvel]\r\nversion=\uFF13\r\nAllow GL Intel=1\r\n"
                                       u"GL NV driver date=\u3000\uFF12\uFF10\uFF12\uFF12\r\n")));
    const ReportRun run = RunForReport(it.exe, MakeTempDir());
    ASSERT_TRUE(run.result.ran) << run.result.output;
    EXPECT_NE(run.report.find("Reading config file...\r\nversion = ?\r\nAllow GL NVIDIA = 1\r\n"), std::string::npos)
        << run.report;
    EXPECT_EQ(run.report.find("Wrong version"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("\r\nGL NV driver date = ?????\r\n"), std::string::npos) << run.report;
    // Written back as the numbers they were read as.
    const std::string after = ReadFile(ini);
    for (const std::u16string& line : {std::u16string(u"version=3\r\n"), std::u16string(u"Allow GL Intel=1\r\n"),
                                       std::u16string(u"GL NV driver date=2022\r\n")}) {
        EXPECT_NE(after.find(Utf16Le(line).substr(2)), std::string::npos) << std::string(line.begin(), line.end());
    }
}

}  // namespace
}  // namespace quorvel::wine
