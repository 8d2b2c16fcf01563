/*
 * Table-driven checks of the run's pure decisions: the report destination from the command line,
 * the log file's name and its replaced characters, the verdict line, the host-name conversion and
 * the Linux exit status. Each row pairs an input with its expected outcome, and a failure prints
 * the row's size or its word in hex.
 */
#include "app/run.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A "-1" in the second word selects Null, and one in the fourth is ignored: only the third word
// counts.
TEST(ReportDestination, FromTheCommandLine) {
    using D = ReportDestination;
    const struct {
        std::vector<std::wstring> words;
        D destination;
    } cases[] = {
        {{}, D::LogFile},
        {{L"q"}, D::LogFile},
        {{L"q", L"-1"}, D::Null},
        {{L"q", L"anything"}, D::Null},
        {{L"q", L"x", L"-1"}, D::LogFile},
        {{L"q", L"x", L"-10"}, D::LogFile},
        {{L"q", L"x", L"a-1"}, D::LogFile},
        {{L"q", L"x", L"-2"}, D::Null},
        {{L"q", L"x", L"1"}, D::Null},
        {{L"q", L"x", L"-1", L"y"}, D::LogFile},
        {{L"q", L"x", L"y", L"-1"}, D::Null},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseReportDestination(c.words), c.destination) << c.words.size();
}

TEST(LogFileName, PadsOnlyHourAndMinute) {
    // The date parts are unpadded while the hour and minute take two digits: 1 October at 9:05
    // gives "2024-10-1_0905"; an empty computer leaves two underscores in a row.
    EXPECT_EQ(LogFileName(L"WS-0042", LocalTime{2024, 10, 1, 9, 5}), L"quorvel_WS-0042_2024-10-1_0905.txt");
    EXPECT_EQ(LogFileName(L"", LocalTime{2026, 12, 31, 23, 59}), L"quorvel__2026-12-31_2359.txt");
}

// Each character that could hide or reorder part of the name becomes one "_"; its neighbours,
// printable and shown in place, stay as they are.
TEST(LogFileName, HiddenCharactersOfTheComputerNameBecomeUnderscores) {
    // The rows sit on either side of each range: 0x1F is replaced and 0x20 kept, 0x202A to 0x202E
    // are replaced while 0x2029 and 0x202F are kept.
    const struct {
        wchar_t unit;
        bool replaced;
    } cases[] = {
        {0x0000, true},  {0x0009, true},  {0x000A, true},  {0x001B, true},  {0x001F, true},  {0x0020, false},
        {0x007E, false}, {0x007F, true},  {0x0080, false}, {0x00E9, false}, {0x061B, false}, {0x061C, true},
        {0x061D, false}, {0x200D, false}, {0x200E, true},  {0x200F, true},  {0x2010, false}, {0x2029, false},
        {0x202A, true},  {0x202B, true},  {0x202C, true},  {0x202D, true},  {0x202E, true},  {0x202F, false},
        {0x2065, false}, {0x2066, true},  {0x2067, true},  {0x2068, true},  {0x2069, true},  {0x206A, false},
    };
    const LocalTime time{2024, 10, 1, 9, 5};
    for (const auto& c : cases) {
        const std::wstring computer = std::wstring(L"A") + c.unit + L"B";
        const std::wstring expected = std::wstring(L"quorvel_A") + (c.replaced ? L'_' : c.unit) + L"B_2024-10-1_0905.txt";
        EXPECT_EQ(LogFileName(computer, time), expected) << std::hex << static_cast<uint32_t>(c.unit);
    }
    // Several together, one "_" each.
    EXPECT_EQ(LogFileName(L"\x202Ev\x2066\x2069\r", time), L"quorvel__v____2024-10-1_0905.txt");
}

// Bits outside kSupportedMask, such as 0x8 or 0x2000, leave the verdict negative.
TEST(VerdictLine, OnlyOpenGlVendorsAndVulkanDevicesCount) {
    const std::wstring yes = L"\n*** Supported graphics card detected ! ***\n";
    const std::wstring no = L"\n*** No supported graphics card detected ! ***\n";
    const struct {
        RunResult word;
        bool supported;
    } cases[] = {
        {0, false},     {0x2000, false}, {0x10000, false}, {0x0F000000, false}, {0x8, false},
        {0x10, false},  {0x1020, false}, {0x1, true},      {0x4, true},         {0x400, true},
        {0x100, true},  {0x1002121, true},
    };
    for (const auto& c : cases) EXPECT_EQ(VerdictLine(c.word), c.supported ? yes : no) << std::hex << c.word;
}

TEST(ComputerNameFromHostName, FirstLabelCutTo15) {
    EXPECT_EQ(ComputerNameFromHostName("ws-0042.corp.example"), L"ws-0042");
    // "Build-Machine-Number-Seven" has no dot, so the whole name is cut to its first 15
    // characters.
    EXPECT_EQ(ComputerNameFromHostName("Build-Machine-Number-Seven"), L"Build-Machine-N");
    // The first label "a/b" has its "/" replaced, giving "a_b".
    EXPECT_EQ(ComputerNameFromHostName("a/b.x"), L"a_b");
    EXPECT_EQ(ComputerNameFromHostName(""), L"");
}

TEST(LinuxExitStatus, SummarisesTheWord) {
    const struct {
        RunResult word;
        int status;
    } cases[] = {
        {0, 0},          {0x1, 1},        {0x4, 1},         {0x8, 0},       {0x100, 2},
        {0x400, 2},      {0x10, 4},       {0x1000, 8},      {0x20, 16},     {0x10000, 32},
        {0x1000000, 64}, {0x8000000, 64}, {0x2000, 0},      {0x1002121, 1 | 2 | 16 | 64},
        {0x0F01F737, 127},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxExitStatus(c.word), c.status) << std::hex << c.word;
}

}  // namespace
}  // namespace quorvel
