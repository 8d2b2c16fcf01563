/*
 * Tests the OpenGL decision and its report. Decide drives ClassifyGlContext, DecideOpenGL and
 * RenderOpenGL with fixed context answers and fake check findings, and the tables compare the
 * vendor, the word and the report text. The remaining tests cover the helpers these rest on:
 * BoundedGlString's limit, NextDisplayPath's order, PassesVersionGate's byte comparisons and
 * ClassifyGlVendor's cut copy. Expected reports are built from shared line constants with Cat, so
 * a change to one rendered line shows in many rows. Buffers sized exactly to their contents let
 * the address sanitizer catch reads past the input.
 */
#include "opengl/opengl_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/scripted/platform_scripted.h"
#include "common/text.h"
#include "report/report.h"

namespace quorvel {
namespace {

// What the adapter checks and the settings answer, and what the probe asked of them. The
// checks' findings name an adapter of their own, so that the report shows where their lines
// were written.
struct FakeChecks {
    // Passed to the memory finding as it stands. In the tables 2 is enough, 1 is less yet still
    // supported, and 0 or below is too little.
    int32_t memoryClass = 2;
    bool datePasses = true;
    bool allowed = true;
    // Lets each test check that the checks were asked once, and about the vendor the context was
    // classified as.
    std::vector<VendorCode> asked;  // the vendors the checks were asked about
};

const char kMemoryLines[] = "Memory size on checked adapter is : 3000 MB\n";
const char kDateLines[] = "Check checked adapter (pci\\checked) \ndriver version: 1.2.3.4\n";

// The findings the fake checks give: their verdicts as told, about the same adapter.
GlCheckAnswers FakeFindings(const FakeChecks& checks) {
    AdapterRecord adapter;
    // Both text fields are copied with a bound of 256, the same for caption and device id.
    CopyTruncated(adapter.caption, 256, L"checked adapter");
    CopyTruncated(adapter.pnpDeviceId, 256, L"pci\\checked");
    adapter.memoryMb = 3000;
    // Parts 1, 2, 3 and 4, which kDateLines shows as 1.2.3.4.
    for (int32_t part = 0; part < 4; ++part) adapter.driverVersion[part] = part + 1;
    GlCheckAnswers values;
    values.memory.found = true;
    values.memory.record = adapter;
    values.memory.memoryClass = checks.memoryClass;
    // The date outcome is the same in every row; only recentEnough changes, from datePasses.
    values.driverDate.outcome = GlDriverDateFinding::Outcome::NoRequiredDate;
    values.driverDate.record = adapter;
    values.driverDate.recentEnough = checks.datePasses;
    values.permission.allowed = checks.allowed;
    return values;
}

struct Outcome {
    VendorCode vendor;
    uint32_t word;
    std::string report;  // with plain line feeds
};

// How a probe ended: its end, and whether the context's answers had arrived by then.
struct Ending {
    ProbeEnd end;
    bool answersArrived = true;
};

// The probe's steps after the query, as the run driver makes them: classify, ask the checks
// about the context's vendor, decide, render.
Outcome Decide(const GlContextAnswers& answers, bool intelAbsent, FakeChecks& checks, uint32_t word,
               const Ending& ending = Ending()) {
    Outcome out{};
    GlFindings findings;
    // The same outcome goes to both the classification and the decision, so they see the same end
    // and arrival.
    const GlProbeOutcome probe{answers, ending.end, ending.answersArrived};
    const GlContextClass context = ClassifyGlContext(probe, intelAbsent);
    GlCheckAnswers values;
    // The checks are asked only when the classification opens a section, and then about its
    // vendor. Otherwise the findings stay default-constructed.
    if (context.section) {
        checks.asked.push_back(context.glVendor);
        values = FakeFindings(checks);
    }
    findings = DecideOpenGL(probe, context, values, word);
    CollectingReportSink report;
    // Renders from the raw answers as well as the findings, so the strings are written even when
    // the vendor is classified from a cut copy.
    RenderOpenGL(answers, findings, report);
    // Normalises the line endings so the expected texts can use plain line feeds.
    out.report = scripted::WithLineFeeds(report.bytes());
    out.vendor = findings.context.glVendor;
    out.word = findings.word;
    return out;
}

// A null argument leaves that field absent. The step is always Done, so a test that wants another
// step sets it afterwards.
GlContextAnswers Context(const char* vendor, const char* renderer, const char* version, const char* glsl) {
    GlContextAnswers answers;
    answers.step = GlStep::Done;
    if (vendor) answers.vendor = vendor;
    if (renderer) answers.renderer = renderer;
    if (version) answers.version = version;
    if (glsl) answers.shadingLanguage = glsl;
    return answers;
}

// Every section opens with the adapter's memory lines, a blank line and the OpenGL heading.
const std::string kHeading = std::string(kMemoryLines) + "\nChecking OpenGL... \n";
const std::string kDate = std::string("\nChecking driver date...\n") + kDateLines;
// Fragments of the section's end, in the order they appear: the switchable line, then one verdict,
// where a refusal also carries the unsupported line.
const char kSwitchable[] = "\nDynamic switchable graphics detected.\n\n";
const char kSupported[] = "\n* OpenGL is supported\n";
const char kNotSupported[] = "\n* OpenGL is NOT supported !\n";
const char kRefused[] = "\nerror: The vendor is not supported !\n\n* OpenGL is NOT supported !\n";
const char kTooOld[] = "\nerror: OpenGL version 4.5 is required !\n";

const char kNvLines[] =
    "GL Vendor : NVIDIA Corporation\nGL Renderer : NVIDIA GeForce RTX 3060/PCIe/SSE2\n"
    "GL Version : 4.6.0 NVIDIA 537.13\n";
const char kNvGlsl[] = "GLSL version: 4.60 NVIDIA\n";
const char kAmdLines[] =
    "GL Vendor : ATI Technologies Inc.\nGL Renderer : AMD Radeon RX 580\nGL Version : 4.6.0 Compatibility Profile "
    "Context 22.20.29\n";
const char kAmdGlsl[] = "GLSL version: 4.60\n";
const char kIntelLines[] =
    "GL Vendor : Intel\nGL Renderer : Intel(R) UHD Graphics 630\nGL Version : 4.5.0 - Build 31.0.101.4502\n";
const char kIntelGlsl[] = "GLSL version: 4.50 - Build 31.0.101.4502\n";

// Match the kNvLines, kAmdLines and kIntelLines texts, so a row's answers and its expected report
// agree.
const GlContextAnswers kNvidia = Context("NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2",
                                         "4.6.0 NVIDIA 537.13", "4.60 NVIDIA");
const GlContextAnswers kAmd = Context("ATI Technologies Inc.", "AMD Radeon RX 580",
                                      "4.6.0 Compatibility Profile Context 22.20.29", "4.60");
const GlContextAnswers kIntel = Context("Intel", "Intel(R) UHD Graphics 630", "4.5.0 - Build 31.0.101.4502",
                                        "4.50 - Build 31.0.101.4502");

std::string Cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
}

// Every row of the outcome table, with the permission and switchable graphics on top.
TEST(DecideOpenGL, Outcomes) {
    // One row per case: the answers, intelAbsent, the three fake verdicts and the word before,
    // then the expected vendor, word and report. Each too-little-memory row keeps the word before
    // and adds the same value (0x10000 becomes 0x01010000, 0 becomes 0x01000000). Each settings
    // refusal leaves 0, whatever came before.
    const struct {
        const char* name;
        GlContextAnswers answers;
        bool intelAbsent;
        int32_t memoryClass;
        bool datePasses;
        bool allowed;
        uint32_t wordBefore;
        VendorCode vendor;
        uint32_t word;
        std::string report;
    } cases[] = {
        {"nvidia, enough memory, beside an active intel adapter", kNvidia, 0, 2, true, true, 0x10000, kVendorNvidia,
         0x10021, Cat({kHeading, kNvLines, kNvGlsl, kDate, kSwitchable, kSupported})},
        {"nvidia, less than 4 GB, no intel adapter", kNvidia, 1, 1, true, true, 0, kVendorNvidia, 0x01000001,
         Cat({kHeading, kNvLines, kNvGlsl, kDate, kSupported})},
        {"nvidia, less than 4 GB, switchable", kNvidia, 0, 1, true, true, 0x10000, kVendorNvidia, 0x01010021,
         Cat({kHeading, kNvLines, kNvGlsl, kDate, kSwitchable, kSupported})},
        {"amd, enough memory, old driver drops every bit", kAmd, 1, 2, false, true, 0x10000, kVendorAmd, 0x10,
         Cat({kHeading, kAmdLines, kAmdGlsl, kDate, kNotSupported})},
        {"amd, less than 4 GB, old driver, never switchable", kAmd, 0, 1, false, true, 0x10000, kVendorAmd, 0x02000010,
         Cat({kHeading, kAmdLines, kAmdGlsl, kDate, kNotSupported})},
        {"amd, enough memory, switchable", kAmd, 0, 2, true, true, 0, kVendorAmd, 0x22,
         Cat({kHeading, kAmdLines, kAmdGlsl, kDate, kSwitchable, kSupported})},
        {"nvidia, too little memory: no glsl, no date", kNvidia, 0, 0, true, true, 0x10000, kVendorNvidia, 0x01010000,
         Cat({kHeading, kNvLines, kNotSupported})},
        {"memory class below 0 counts as too little", kNvidia, 1, -1, true, true, 0, kVendorNvidia, 0x01000000,
         Cat({kHeading, kNvLines, kNotSupported})},
        {"version too old leaves the word", Context("NVIDIA Corporation", "GT 730", "4.4.0 NVIDIA 391.35", "4.40"), 0,
         2, true, true, 0x10000, kVendorNvidia, 0x10000,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : NVIDIA Corporation\nGL Renderer : GT 730\n"
         "GL Version : 4.4.0 NVIDIA 391.35\n" +
             std::string(kTooOld) + kNotSupported},
        {"version too old, memory class 0: no memory bits", Context("NVIDIA Corporation", "GT 730", "3.3.0", nullptr),
         1, 0, true, true, 0, kVendorNvidia, 0,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : NVIDIA Corporation\nGL Renderer : GT 730\n"
         "GL Version : 3.3.0\n" +
             std::string(kTooOld) + kNotSupported},
        {"intel is never switchable", kIntel, 0, 2, true, true, 0, kVendorIntel, 0x4,
         Cat({kHeading, kIntelLines, kIntelGlsl, kDate, kSupported})},
        {"intel not allowed after a passing date", kIntel, 0, 2, true, false, 0x10000, kVendorIntel, 0,
         Cat({kHeading, kIntelLines, kIntelGlsl, kDate, kRefused})},
        {"vendor not allowed after the switchable line", kNvidia, 0, 2, true, false, 0x10000, kVendorNvidia, 0,
         Cat({kHeading, kNvLines, kNvGlsl, kDate, kSwitchable, kRefused})},
        {"microsoft renderer with an old version", Context("Microsoft Corporation", "GDI Generic", "1.1.0", nullptr), 0,
         0, false, false, 0x10000, kVendorMicrosoft, 0,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : Microsoft Corporation\nGL Renderer : GDI Generic\n"
         "GL Version : 1.1.0\n" +
             std::string(kTooOld) + kRefused},
        {"microsoft renderer past the gate",
         Context("Microsoft Corporation", "Microsoft Basic Render Driver", "4.5 D3D12", "4.50"), 0, 2, false, false,
         0x10000, kVendorMicrosoft, 0,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : Microsoft Corporation\nGL Renderer : Microsoft Basic "
         "Render Driver\nGL Version : 4.5 D3D12\nGLSL version: 4.50\n" +
             std::string(kDate) + kRefused},
        {"unrecognised vendor, no adapter of vendor 0",
         Context("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6", "4.50"),
         0, 0, false, false, 0x10000, kVendorNone, 0,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : Mesa/X.org\nGL Renderer : llvmpipe (LLVM 15.0.6, 256 "
         "bits)\nGL Version : 4.5 (Compatibility Profile) Mesa 22.3.6\n" +
             std::string(kRefused)},
        {"no strings at all", Context(nullptr, nullptr, nullptr, nullptr), 0, 2, true, false, 0x10000, kVendorNone, 0,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : (null)\nGL Renderer : (null)\nGL Version : (null)\n" +
             std::string(kTooOld) + kRefused},
        {"no renderer and no glsl past the gate", Context("NVIDIA Corporation", nullptr, "4.6.0", nullptr), 1, 2, true,
         true, 0, kVendorNvidia, 1,
         std::string(kMemoryLines) + "\nChecking OpenGL... \nGL Vendor : NVIDIA Corporation\nGL Renderer : (null)\n"
         "GL Version : 4.6.0\n" +
             std::string(kDate) + kSupported},
    };
    // Each row gets fresh fake checks, so asked holds only that row's question.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChecks checks;
        checks.memoryClass = c.memoryClass;
        checks.datePasses = c.datePasses;
        checks.allowed = c.allowed;
        const Outcome out = Decide(c.answers, c.intelAbsent, checks, c.wordBefore);
        EXPECT_EQ(out.vendor, c.vendor);
        // Printed in hex on failure, so the differing bits are easy to read.
        EXPECT_EQ(out.word, c.word) << std::hex << out.word;
        EXPECT_EQ(out.report, c.report);
        // The checks are asked about the context's vendor.
        EXPECT_EQ(checks.asked, std::vector<VendorCode>{c.vendor});
    }
}

// The strings of kNvidia stay in place to show that a step other than Done makes the decision
// ignore them. Each step writes its own error line, and NoContext writes none. The word stays
// 0x10000, and the checks are never asked.
TEST(DecideOpenGL, PlatformFailuresWriteTheirLineAndLeaveTheWord) {
    const struct {
        GlStep step;
        const char* report;
    } cases[] = {
        {GlStep::NoWindow, "error : Can't create window !\n"},
        {GlStep::NoPixelFormat, "error : ChoosePixelFormat fails !\n"},
        {GlStep::FormatNotSet, "error : SetPixelFormat fails !\n"},
        {GlStep::NoContext, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        // Strings left over from a platform that failed late are not looked at.
        GlContextAnswers answers = kNvidia;
        answers.step = c.step;
        FakeChecks checks;
        const Outcome out = Decide(answers, 0, checks, 0x10000);
        EXPECT_EQ(out.vendor, kVendorNone);
        EXPECT_EQ(out.word, 0x10000u);
        EXPECT_EQ(out.report, c.report);
        EXPECT_TRUE(checks.asked.empty());
    }
}

// Builds an abnormal end with the given kind and code, and whether the context's answers had
// arrived by then.
Ending Stopped(ProbeEnd::Outcome outcome, uint32_t code, bool answersArrived) {
    Ending ending;
    ending.end.outcome = outcome;
    ending.end.code = code;
    ending.answersArrived = answersArrived;
    return ending;
}

// A probe whose child ended abnormally: before its answers arrived it is the no-window
// outcome with the abnormal line instead of the error line; after, the section as the answers
// give it and the abnormal line after it. Either way the word gains the abnormal bit and
// nothing else changes.
TEST(DecideOpenGL, AbnormalEnds) {
    using Kind = ProbeEnd::Outcome;
    // Written after the section, or alone when no answers arrived; the code and kind are printed
    // in the line, as the exception row shows in hex.
    const std::string crashed = "error : the OpenGL probe crashed (signal 11) !\n";
    const std::string noAnswer = "error : the OpenGL probe gave no answer within 20 s !\n";
    GlContextAnswers noWindow = kNvidia;
    noWindow.step = GlStep::NoWindow;
    GlContextAnswers noContext = kNvidia;
    noContext.step = GlStep::NoContext;
    const struct {
        const char* name;
        GlContextAnswers answers;
        Ending end;
        int32_t memoryClass;
        bool datePasses;
        bool allowed;
        uint32_t wordBefore;
        VendorCode vendor;
        uint32_t word;
        std::string report;
    } cases[] = {
        {"crash before the strings: whatever arrived is not looked at", kNvidia, Stopped(Kind::Signal, 11, false), 2,
         true, true, 0x10000, kVendorNone, 0x110000, crashed},
        {"no answer before the strings", GlContextAnswers(), Stopped(Kind::TimedOut, 0, false), 2, true, true, 0,
         kVendorNone, 0x100000, noAnswer},
        {"exception before the strings", noWindow, Stopped(Kind::Exception, 0xC0000005u, false), 2, true, true, 0,
         kVendorNone, 0x100000, "error : the OpenGL probe crashed (exception 0xc0000005) !\n"},
        {"crash while releasing: the section, then the line", kNvidia, Stopped(Kind::Signal, 11, true), 2, true, true,
         0x10000, kVendorNvidia, 0x110021,
         Cat({kHeading, kNvLines, kNvGlsl, kDate, kSwitchable, kSupported}) + crashed},
        {"no answer while releasing, old driver: 0x10 plus the bit", kAmd, Stopped(Kind::TimedOut, 0, true), 1, false,
         true, 0x10000, kVendorAmd, 0x02100010, Cat({kHeading, kAmdLines, kAmdGlsl, kDate, kNotSupported}) + noAnswer},
        {"vendor refused while releasing: only the bit is left", kIntel, Stopped(Kind::ExitCode, 3, true), 2, true,
         false, 0x10000, kVendorIntel, 0x100000,
         Cat({kHeading, kIntelLines, kIntelGlsl, kDate, kRefused}) +
             "error : the OpenGL probe crashed (exit code 3) !\n"},
        {"no window arrived, then a crash: its error line, then the line", noWindow, Stopped(Kind::BadAnswer, 0, true),
         2, true, true, 0x10000, kVendorNone, 0x110000,
         "error : Can't create window !\nerror : the OpenGL probe crashed (bad answer) !\n"},
        {"no context arrived, then no answer: the line alone", noContext, Stopped(Kind::TimedOut, 0, true), 2, true,
         true, 0, kVendorNone, 0x100000, noAnswer},
    };
    // Every row is decided with intelAbsent 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChecks checks;
        checks.memoryClass = c.memoryClass;
        checks.datePasses = c.datePasses;
        checks.allowed = c.allowed;
        const Outcome out = Decide(c.answers, 0, checks, c.wordBefore, c.end);
        EXPECT_EQ(out.vendor, c.vendor);
        EXPECT_EQ(out.word, c.word) << std::hex << out.word;
        EXPECT_EQ(out.report, c.report);
        // The checks are asked only when there is a section to write.
        const bool section = c.report.find("Checking OpenGL") != std::string::npos;
        EXPECT_EQ(checks.asked.size(), section ? 1u : 0u);
    }
}

TEST(BoundedGlString, KeepsTheFirst4096Bytes) {
    // Null gives no value, while an empty string gives an empty one.
    EXPECT_FALSE(BoundedGlString(nullptr).has_value());
    const struct {
        size_t length;
        size_t kept;
    } cases[] = {{0, 0}, {1, 1}, {4095, 4095}, {4096, 4096}, {4097, 4096}, {1 << 20, 4096}};
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        // A letter in every seventh byte, so a copy cut at the wrong offset or shifted by a byte
        // fails to match.
        for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
        const auto bounded = BoundedGlString(reinterpret_cast<const unsigned char*>(text.c_str()));
        ASSERT_TRUE(bounded.has_value());
        EXPECT_EQ(*bounded, text.substr(0, c.kept)) << c.length;
    }
    // A string with no terminator within the limit is not read past it: the buffer holds
    // exactly 4096 bytes, and a read beyond is one the address sanitizer sees.
    std::unique_ptr<unsigned char[]> unterminated(new unsigned char[kGlStringLimit]);
    // Fills all 4096 bytes with no terminator; the result must be exactly those 4096 bytes.
    std::fill(unterminated.get(), unterminated.get() + kGlStringLimit, static_cast<unsigned char>('v'));
    EXPECT_EQ(BoundedGlString(unterminated.get()), std::string(kGlStringLimit, 'v'));
}

// Device is the last path: nothing follows it.
TEST(NextDisplayPath, DefaultThenSurfacelessThenDevice) {
    EXPECT_EQ(NextDisplayPath(GlDisplayPath::Default), GlDisplayPath::Surfaceless);
    EXPECT_EQ(NextDisplayPath(GlDisplayPath::Surfaceless), GlDisplayPath::Device);
    EXPECT_FALSE(NextDisplayPath(GlDisplayPath::Device).has_value());
}

TEST(VersionGate, FirstAndThirdBytes) {
    // As the cases show, a string shorter than three bytes fails whatever its first byte.
    // Otherwise the bytes are compared unsigned: a first byte above '4' passes, while a first byte
    // of '4' passes only with a third byte of '5' or above, so "4.10" fails.
    const struct {
        const char* version;
        bool passes;
    } cases[] = {
        {"4.6.0 NVIDIA 537.13", true},
        {"4.5.0 - Build 31.0.101.4502", true},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true},
        {"4.5", true},
        {"5.0", true},
        {"4.4.0", false},
        {"4.4 (Compatibility Profile) Mesa 22.3.6", false},
        {"3.3.0", false},
        {"1.1.0", false},
        {"4.10", false},  // only the third byte is compared
        {"4.9", true},
        {"", false},
        {"4", false},
        {"4.", false},
        {"5", false},
        {"\xC3" "\xA9" "0", true},  // bytes compared unsigned: 0xC3 is above '4'
        {"4.\xB5", true},
    };
    // A null version fails, like an empty one.
    for (const auto& c : cases) EXPECT_EQ(PassesVersionGate(c.version), c.passes) << c.version;
    EXPECT_FALSE(PassesVersionGate(nullptr));

    // Short strings in buffers of exactly their size: a read past the terminator is caught
    // by the address sanitizer.
    for (const char* text : {"", "4", "5."}) {
        const size_t size = std::char_traits<char>::length(text) + 1;
        std::unique_ptr<char[]> exact(new char[size]);
        std::char_traits<char>::copy(exact.get(), text, size);
        EXPECT_FALSE(PassesVersionGate(exact.get())) << text;
    }
}

TEST(ClassifyGlVendor, ScratchCopy) {
    // As the cases show, only the first 259 characters are searched. pad253 plus the six-letter
    // fragment is 259 and matches; one more byte pushes the fragment's last letter past the cut.
    const std::string pad253(253, 'x');
    const struct {
        std::string vendor;
        VendorCode code;
    } cases[] = {
        {"NVIDIA Corporation", kVendorNvidia},
        {"ATI Technologies Inc.", kVendorAmd},
        {"AMD", kVendorAmd},
        {"Intel", kVendorIntel},
        {"Intel Open Source Technology Center", kVendorIntel},
        {"Microsoft Corporation", kVendorMicrosoft},
        {"Mesa/X.org", kVendorNone},
        {"VMware, Inc.", kVendorNone},
        {"Advanced Micro Devices, Inc.", kVendorNone},
        {"", kVendorNone},
        {"Caf\xC9 NVIDIA", kVendorNvidia},  // a byte above 0x7F neither stops nor shifts the search
        {pad253 + "NVIDIA", kVendorNvidia},                      // 259 characters: all of it is read
        {pad253 + "xNVIDIA", kVendorNone},                       // 260: the fragment is cut
        {std::string(5000, 'y') + "intel", kVendorNone},         // far longer: cut, never overflowed
    };
    // Null classifies as no vendor, like an empty string.
    for (const auto& c : cases) EXPECT_EQ(ClassifyGlVendor(c.vendor.c_str()), c.code) << c.vendor.size();
    EXPECT_EQ(ClassifyGlVendor(nullptr), kVendorNone);
}

TEST(DecideOpenGL, LongVendorIsWrittenWholeButClassifiedCut) {
    // The vendor is 307 characters long, so the fragment lies past the cut. The report still
    // writes the vendor whole, while the classification finds no vendor.
    const std::string vendor = std::string(300, 'v') + " NVIDIA";
    FakeChecks checks;
    const Outcome out = Decide(Context(vendor.c_str(), "r", "4.6", "4.60"), 0, checks, 0);
    EXPECT_EQ(out.vendor, kVendorNone);
    EXPECT_NE(out.report.find("GL Vendor : " + vendor + "\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// What kept OpenGL from counting, as findings in the order the rules meet them; nothing when
// it counts.
TEST(DecideOpenGL, RefusalsAreFindings) {
    // Builds findings with the date check marked Checked, a memory finding, and a permission with
    // its settings key.
    auto checked = [](int32_t memoryClass, bool found, bool dateOk, const wchar_t* allowKey, bool allowed) {
        GlCheckAnswers checks;
        checks.memory.found = found;
        checks.memory.memoryClass = memoryClass;
        checks.driverDate.outcome = GlDriverDateFinding::Outcome::Checked;
        checks.driverDate.recentEnough = dateOk;
        checks.permission = VendorPermission{allowed, allowKey};
        return checks;
    };
    const GlCheckAnswers fine = checked(2, true, true, L"Allow GL NVIDIA", true);
    GlContextAnswers noWindow, noFormat;
    noWindow.step = GlStep::NoWindow;
    noFormat.step = GlStep::NoPixelFormat;
    const GlContextAnswers gdi = Context("Microsoft Corporation", "GDI Generic", "1.1.0", nullptr);
    const GlContextAnswers old = Context("NVIDIA Corporation", "NVIDIA GeForce GT 710", "3.3.0", nullptr);
    const GlContextAnswers vmware = Context("VMware, Inc.", "SVGA3D", "4.5 Mesa", nullptr);
    using R = GlRefusal;
    // Rows give a refusal list in the order the rules meet them; an empty list means OpenGL
    // counts. A word before of 0x10000 marks a remote session, so the same answers give
    // RemoteDisplay in one and VersionTooOld with VendorUnknown outside it.
    const struct {
        const char* name;
        GlContextAnswers answers;
        GlCheckAnswers checks;
        uint32_t wordBefore;
        Ending ending;
        std::vector<GlRefusal> refusals;
    } cases[] = {
        {"supported", kNvidia, fine, 0, {}, {}},
        {"supported in a remote session on the card's own driver", kNvidia, fine, 0x10000, {}, {}},
        {"no window", noWindow, fine, 0, {}, {R::NoDesktop}},
        {"no pixel format", noFormat, fine, 0, {}, {R::NoContext}},
        {"ended before its answers", kNvidia, fine, 0, Stopped(ProbeEnd::Outcome::Signal, 11, false), {R::ProbeEnded}},
        {"the remote session's display driver", gdi, checked(0, false, false, L"", false), 0x10000, {},
         {R::RemoteDisplay}},
        {"the same driver outside a remote session", gdi, checked(0, false, false, L"", false), 0, {},
         {R::VersionTooOld, R::VendorUnknown}},
        {"below 4.5", old, fine, 0, {}, {R::VersionTooOld}},
        {"too little memory", kNvidia, checked(0, true, true, L"Allow GL NVIDIA", true), 0, {}, {R::TooLittleMemory}},
        {"an old driver", kNvidia, checked(2, true, false, L"Allow GL NVIDIA", true), 0, {}, {R::DriverTooOld}},
        {"no adapter of its vendor", kNvidia, checked(0, false, false, L"Allow GL NVIDIA", true), 0, {},
         {R::AdapterNotListed}},
        {"refused by the settings", kIntel, checked(2, true, true, L"Allow GL Intel", false), 0, {},
         {R::VendorRefused}},
        {"a vendor without rules", vmware, checked(0, false, false, L"", false), 0, {}, {R::VendorUnknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GlProbeOutcome probe{c.answers, c.ending.end, c.ending.answersArrived};
        // Every row is classified with intelAbsent true.
        const GlContextClass context = ClassifyGlContext(probe, true);
        const GlFindings found = DecideOpenGL(probe, context, c.checks, c.wordBefore);
        EXPECT_EQ(found.refusals, c.refusals);
        // In these rows remoteSession is set exactly when the word before is 0x10000.
        EXPECT_EQ(found.remoteSession, c.wordBefore == 0x10000);
    }
}

}  // namespace
}  // namespace quorvel
