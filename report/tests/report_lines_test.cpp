/*
 * Checks the report's line templates from both ends. One side is LineText, which writes a template
 * with outside values and keeps those values on their line; the other is MatchLine, ResemblesLine
 * and LineTemplateText, which read those bytes back. Each table test builds its cases first, then
 * runs every case under SCOPED_TRACE, so a failure names its case. The last test feeds lines of
 * 200000 separators to show that matching time stays bounded by the line's length.
 */
#include "report/report_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// Outside texts stay on their line; the template's own line feeds and every other character
// are written as before.
TEST(ReportLines, ArgumentTextsStayOnTheirLine) {
    // The case's label, shown by SCOPED_TRACE when an expectation fails.
    const struct {
        const char* name;
        // The wide line that LineText made; it is encoded only inside the loop.
        std::wstring text;
        // The exact file bytes expected, CR LF included. For "a wide text": the line feed and
        // U+007F each become "?", U+0085 and U+00E9 stay as one byte each, and U+4E2D, which is
        // beyond a byte, is written as "?".
        std::string bytes;
    } cases[] = {
        {"a forged line", LineText(line::kGlVendor, "X\r\nreturn value: 0x1"), "GL Vendor : X??return value: 0x1\r\n"},
        {"every control character and DEL", LineText(line::kGlRenderer, "\x01\t\x1f\x7f."), "GL Renderer : ????.\r\n"},
        {"0x80 to 0xFF stay", LineText(line::kGlVersion, "\x80\xa0\xff"), "GL Version : \x80\xa0\xff\r\n"},
        {"a wide text", LineText(line::kCaption, L"a\nb\u007f\u0085\u00e9\u4e2d"), "caption: a?b?\x85\xe9? \r\n"},
        {"two texts", LineText(line::kCheckAdapter, L"c\r", L"\x1b[0m"), "Check c? (?[0m) \r\n"},
        {"a null text", LineText(line::kGlVendor, static_cast<const char*>(nullptr)), "GL Vendor : (null)\r\n"},
        {"numbers as ever", LineText(line::kReturnValue, 0x2107u), "return value: 0x2107\r\n"},
        {"a blank line", LineText(line::kBlank), "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check runs through EncodeReportBytes, so it covers the report's line end and byte
        // table as well as the replacement of control characters.
        EXPECT_EQ(EncodeReportBytes(c.text), c.bytes);
    }
    // Formatting outside the report's lines keeps the texts as they are.
    EXPECT_EQ(FormatReport(L"%S", "a\nb"), L"a\nb");
}

struct MatchCase {
    const char* name;
    ReportLine line;
    std::string bytes;
    // Whether MatchLine should accept the bytes at all; texts is only read when it does.
    bool matches;
    // Only the listed fields are compared; an empty list checks the match alone.
    std::vector<std::string> texts;  // each field as its bytes
};

TEST(ReportLines, MatchReadsWhatTheWriterWrites) {
    const MatchCase cases[] = {
        {"a literal line", line::kCheckMemory, "Check memory...", true, {}},
        {"a literal line misspelt", line::kCheckMemory, "Check memroy...", false, {}},
        {"a literal line with more", line::kCheckMemory, "Check memory... ", false, {}},
        {"an empty line", line::kBlank, "", true, {}},
        {"numbers", line::kHeap, "Heap 0 size: -8192 MB", true, {"0", "-8192"}},
        {"a leading zero", line::kHeap, "Heap 01 size: 1 MB", false, {}},
        {"minus zero", line::kHeap, "Heap -0 size: 1 MB", false, {}},
        {"beyond 32 bits", line::kHeap, "Heap 0 size: 2147483648 MB", false, {}},
        {"the least 32-bit number", line::kHeap, "Heap 0 size: -2147483648 MB", true, {"0", "-2147483648"}},
        {"no number", line::kHeap, "Heap  size: 1 MB", false, {}},
        {"a word", line::kReturnValue, "return value: 0x1002121", true, {"0x1002121"}},
        {"a zero word", line::kReturnValue, "return value: 0", true, {"0"}},
        {"a word in capitals", line::kReturnValue, "return value: 0x1002ABC", false, {}},
        {"a word with a leading zero", line::kReturnValue, "return value: 0x01", false, {}},
        {"a word beyond 32 bits", line::kReturnValue, "return value: 0x100000000", false, {}},
        {"a word without its prefix", line::kReturnValue, "return value: 12", false, {}},
        {"an empty text", line::kCaption, "caption:  ", true, {""}},
        {"a text holding the template", line::kGlVendor, "GL Vendor : GL Vendor : x", true, {"GL Vendor : x"}},
        {"the first text takes the longest", line::kCheckAdapter, "Check a (b) (c) ", true, {"a (b)", "c"}},
        {"a text before a number", line::kMemorySize, "Memory size on x is : 1 MB is : 2 MB", true, {"x is : 1 MB", "2"}},
        {"a text and its vendors", line::kSupportedVendors, "SupportedVendors: 0x100 ( NVIDIA )", true,
         {"0x100", " NVIDIA"}},
        {"no vendors", line::kSupportedVendors, "SupportedVendors: 0 ( )", true, {"0", ""}},
        {"a line too short for its template", line::kCheckAdapter, "Check (", false, {}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = MatchLine(c.line, c.bytes);
        // ASSERT ends the whole test at the first case whose verdict is wrong, so no field of a
        // wrong match is read.
        ASSERT_EQ(match.has_value(), c.matches);
        // A rejected line has no fields; continue keeps Text from being called on an empty
        // optional.
        if (!match) continue;
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(match->Text(i), c.texts[i]) << i;
    }
    // Signed reads the stored value back as a 32-bit int: field 1 holds -8192 and field 0 holds 3.
    EXPECT_EQ(MatchLine(line::kHeap, "Heap 3 size: -8192 MB")->Signed(1), -8192);
    // "0xffffffff" is eight digits, the most Number allows. Its value of 4294967295 fits the int64
    // field and reads back through Word unchanged.
    EXPECT_EQ(MatchLine(line::kReturnValue, "return value: 0xffffffff")->Word(0), 0xFFFFFFFFu);
}

TEST(ReportLines, KnownValuesAndDamagedNumbers) {
    // A settings text may hold the separator itself: the key is known, the rest is the text.
    const auto key = MatchLine(line::kSettingsKey, "version = 3 = 4", {std::string_view("version")});
    // Field 0 must be exactly "version", and the last text has no literal after it, so it takes
    // every remaining byte, including the second " = ".
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Text(1), "3 = 4");
    // "versio" does not begin with the known "version", so the line is rejected before any other
    // split is tried.
    EXPECT_FALSE(MatchLine(line::kSettingsKey, "versio = 3", {std::string_view("version")}));

    // The template has a %d, so ResemblesLine matches it with numbers read as texts: "8l92" passes
    // as a text even though it is not a number.
    EXPECT_TRUE(ResemblesLine(line::kHeap, "Heap 0 size: 8l92 MB"));
    // The literal " MB" is still required, so a changed unit is not a damaged number.
    EXPECT_FALSE(ResemblesLine(line::kHeap, "Heap 0 size: 8192 GB"));
    EXPECT_EQ(LineTemplateText(line::kHeap), "Heap %d size: %d MB");
}

// A line of any length, with its separators everywhere, is matched in steps it bounds: a
// report is read from another machine.
TEST(ReportLines, LongLinesOfSeparators) {
    std::string many = "Check ";
    for (int i = 0; i < 200000; ++i) many += " (";
    EXPECT_FALSE(MatchLine(line::kCheckAdapter, many));
    // The first text tries its end at each " (" from the last one back. With ") " appended, the
    // last " (" lets the second text take nothing, so the line matches at the first try.
    EXPECT_TRUE(MatchLine(line::kCheckAdapter, many + ") "));
    std::string memory = "Memory size on ";
    for (int i = 0; i < 200000; ++i) memory += " is : ";
    // Each " is : " is a place where the first text could end, but what follows has no digit, so
    // every try fails at once and the line is rejected.
    EXPECT_FALSE(MatchLine(line::kMemorySize, memory + "x MB"));
}

}  // namespace
}  // namespace quorvel
