/*
 * Tests the report layer beneath the line templates. FormatReport turns a wide format and values
 * into text, EncodeReportBytes turns that text into file bytes, and the sinks deliver those bytes.
 * The sink tests use the scripted report file, which records writes, opens and closes. Each sink
 * test resets that shared record first, so no state carries over from an earlier test.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include "tests/scripted/report_file_scripted.h"

namespace quorvel {
namespace {

std::string Bytes(const std::wstring& text) { return EncodeReportBytes(text); }

TEST(ReportFormat, Conversions) {
    const wchar_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    EXPECT_EQ(FormatReport(L"%s = %s\n", L"version", L"3"), L"version = 3\n");
    EXPECT_EQ(FormatReport(L"GL Vendor : %S\n", "NVIDIA Corporation"), L"GL Vendor : NVIDIA Corporation\n");
    // The cast turns 0x80000000u into INT32_MIN, which must print in full with its minus sign.
    EXPECT_EQ(FormatReport(L"%d|%d|%d", 0, -1, static_cast<int32_t>(0x80000000u)), L"0|-1|-2147483648");
    // A width is a minimum: 9 pads to "09", and 123 keeps all three digits.
    EXPECT_EQ(FormatReport(L"%02d%02d|%02d", 9, 5, 123), L"0905|123");
    // Zero is written bare, without "0x", just as Number in the matcher expects.
    EXPECT_EQ(FormatReport(L"return value: %#x\n", 0u), L"return value: 0\n");
    EXPECT_EQ(FormatReport(L"return value: %#x\n", 0x2107u), L"return value: 0x2107\n");
    EXPECT_EQ(FormatReport(L"%#x", 0xFFFFFFFFu), L"0xffffffff");
    EXPECT_EQ(FormatReport(L"%s|%S", nullWide, nullNarrow), L"(null)|(null)");
    EXPECT_EQ(FormatReport(L"100%%"), L"100%");
    // A format that asks for more than it was given never reads beyond its arguments.
    EXPECT_EQ(FormatReport(L"a%sb%dc"), L"abc");
    // An int given to %s still appears, written as its digits.
    EXPECT_EQ(FormatReport(L"%s", 7), L"7");
}

TEST(ReportBytes, ByteTable) {
    EXPECT_EQ(Bytes(L"\nChecking OpenGL... \n"), "\r\nChecking OpenGL... \r\n");
    EXPECT_EQ(Bytes(L"caf\u00E9 \u00FF"), "caf\xE9 \xFF");
    // The expected bytes are split into two literals so the three characters cannot be read as a
    // trigraph. Both U+0100 and U+20AC are beyond a byte, so each becomes one "?".
    EXPECT_EQ(Bytes(L"\u0100\u20AC!"), "?" "?!");
    std::wstring pair;  // one character outside the Basic Multilingual Plane
    if (sizeof(wchar_t) == 2) {
        pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    } else {
        pair = {static_cast<wchar_t>(0x1F600)};
    }
    // Whether wchar_t holds a surrogate pair or a single code point, the character outside the
    // Basic Multilingual Plane is expected as two "?".
    EXPECT_EQ(Bytes(L"[" + pair + L"]"), "[??]");
    // Narrow strings reach the file byte for byte, their line feeds as CR LF.
    EXPECT_EQ(Bytes(FormatReport(L"%S", "llvmpipe \x80\xFF\n")), "llvmpipe \x80\xFF\r\n");
}

TEST(ReportSinks, EachPieceReachesItsDestinationAtOnce) {
    scripted::ResetReportFile();
    StandardOutputSink().Write(L"create file\n");
    // Standard output gets the same line-end conversion as the file.
    EXPECT_EQ(scripted::ReportFile().inheritedOutput, "create file\r\n");
    {
        // The block bounds the sink's life, so the close happens at the closing brace and is
        // checked after it.
        ReportFileSink file(L"a.txt");
        ASSERT_TRUE(file.opened());
        file.Write(FormatReport(L"line %d\n", 1));
        // In the file before the next piece is even made: a crash now loses nothing.
        EXPECT_EQ(scripted::ReportFile().files[L"a.txt"], "line 1\r\n");
        EXPECT_FALSE(scripted::ReportFile().closed);
    }
    EXPECT_TRUE(scripted::ReportFile().closed);
    // The file's bytes do not reach the inherited standard output.
    EXPECT_EQ(scripted::ReportFile().inheritedOutput, "create file\r\n");

    CollectingReportSink collected;
    collected.Write(L"caf\u00E9\n");
    collected.Write(L"\u20AC");
    // The collecting sink keeps every piece it is given, each encoded as written: "é" as one byte
    // and "€" as "?".
    EXPECT_EQ(collected.bytes(), "caf\xE9\r\n?");
}

TEST(ReportSinks, AFileThatCannotBeOpenedDiscardsTheReport) {
    scripted::ResetReportFile();
    scripted::ReportFile().openFails = true;
    {
        ReportFileSink file(L"b.txt");
        EXPECT_FALSE(file.opened());
        file.Write(L"lost\n");
    }
    // When the open fails, the writes are dropped rather than sent to standard output.
    EXPECT_TRUE(scripted::ReportFile().inheritedOutput.empty());
    EXPECT_TRUE(scripted::ReportFile().files.empty());
    // A file that was never opened is never closed.
    EXPECT_FALSE(scripted::ReportFile().closed);
}

}  // namespace
}  // namespace quorvel
