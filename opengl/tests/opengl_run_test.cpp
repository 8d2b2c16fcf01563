// Whole runs on the scripted machine: the OpenGL section in its place in the report, and
// the word it leaves to the run.
#include <gtest/gtest.h>

#include "tests/support/run_scripted.h"
#include "tests/scripted/adapters_scripted.h"
#include "adapters/inventory.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "tests/scripted/report_file_scripted.h"
#include "settings/settings.h"
#include "tests/support/workstation_scripted.h"

namespace quorvel {
namespace {

// The typical workstation with a GeForce GTX 1650 as its NVIDIA adapter.
scripted::Workstation WithGtx1650() {
    scripted::Workstation workstation;
    workstation.nvidia = {L"NVIDIA GeForce GTX 1650",
                          L"PCI\\VEN_10DE&DEV_1F82&SUBSYS_86941043&REV_A1\\4&1F5B7A2&0&0008",
                          4293918720u,
                          L"20230519000000.000000-000",
                          L"31.0.15.3598",
                          L""};
    return workstation;
}

class OpenGlRun : public testing::Test {
protected:
    void SetUp() override { scripted::ResetAll(); }
    void TearDown() override { scripted::ResetAll(); }
    static void IntelAndNvidia() { scripted::ScriptWorkstationAdapters(WithGtx1650()); }
    static std::string Report() { return scripted::RunReport(); }
};

GlContextAnswers NvidiaContext() { return scripted::WorkstationGlContext(WithGtx1650()); }

TEST_F(OpenGlRun, TypicalWorkstation) {
    IntelAndNvidia();
    scripted::OpenGl().answers = NvidiaContext();
    // The marker's address is handed to the run as its instance; the test then checks that the
    // very same pointer reached the GL query, so the run passes it through unchanged.
    int marker = 0;
    const RunResult word = scripted::RunInProcess(&marker);
    // Exactly one context query: the default display answers, so no second display path is tried.
    EXPECT_EQ(scripted::OpenGl().queries, 1);
    EXPECT_EQ(scripted::OpenGl().instance, &marker);
    EXPECT_EQ(scripted::OpenGl().firstPath, GlDisplayPath::Default);
    EXPECT_EQ(word, 0x21u);
    // Looked for as one contiguous substring, so line order, the CRLF endings, the trailing spaces
    // and the lowercased caption and device id all count. The 4293918720 bytes given for the
    // adapter are exactly 4095 × 1048576, the 4095 MB shown.
    const std::string section =
        "caption: nvidia geforce gtx 1650 \r\n"
        "Memory size on nvidia geforce gtx 1650 is : 4095 MB or more\r\n"
        "\r\nChecking OpenGL... \r\n"
        "GL Vendor : NVIDIA Corporation\r\n"
        "GL Renderer : NVIDIA GeForce GTX 1650/PCIe/SSE2\r\n"
        "GL Version : 4.6.0 NVIDIA 536.23\r\n"
        "GLSL version: 4.60 NVIDIA\r\n"
        "\r\nChecking driver date...\r\n"
        "Check nvidia geforce gtx 1650 (pci\\ven_10de&dev_1f82&subsys_86941043&rev_a1\\4&1f5b7a2&0&0008) \r\n"
        "driver version: 535.98.0.0\r\n"
        "Checking driver date 20230519 (required 20211026)...OK\r\n"
        "\r\nDynamic switchable graphics detected.\r\n\r\n"
        "\r\n* OpenGL is supported\r\n";
    // The streamed Report() runs only on failure, to show the whole report beside the missing
    // part.
    EXPECT_NE(Report().find(section), std::string::npos) << Report();
    EXPECT_NE(Report().find("\r\n*** Supported graphics card detected ! ***\r\nreturn value: 0x21\r\n"),
              std::string::npos)
        << Report();
}

// A failed platform step writes its line where the section would be; the word, remote
// session included, goes on to the verdict untouched.
TEST_F(OpenGlRun, NoWindowKeepsTheWord) {
    IntelAndNvidia();
    // The remote flag is set here so that the expected word shows what becomes of it when the
    // platform step fails.
    scripted::Current().remote = true;
    scripted::OpenGl().answers = NvidiaContext();
    // The scripted context stops at window creation, so the error line takes the place of the
    // memory, GL and driver lines.
    scripted::OpenGl().answers.step = GlStep::NoWindow;
    const RunResult word = scripted::RunInProcess();
    EXPECT_EQ(word, 0x10000u);
    EXPECT_NE(Report().find("caption: nvidia geforce gtx 1650 \r\nerror : Can't create window !\r\n"),
              std::string::npos)
        << Report();
    // Neither verdict line nor memory line may appear once the window step failed.
    EXPECT_EQ(Report().find("OpenGL is"), std::string::npos);
    EXPECT_EQ(Report().find("Memory size"), std::string::npos);
    EXPECT_NE(Report().find("\r\n*** No supported graphics card detected ! ***\r\nreturn value: 0x10000\r\n"),
              std::string::npos);
}

// The old driver drops the remote-session bit with everything else.
TEST_F(OpenGlRun, OldDriverReplacesTheWord) {
    IntelAndNvidia();
    // 20211025 is one day before the required 20211026, so the date check fails even with the
    // remote flag set.
    scripted::Adapters().controllers.controllers[1].driverDate = PropertyValue::OfText(L"20211025000000.000000-000");
    scripted::Current().remote = true;
    scripted::OpenGl().answers = NvidiaContext();
    // The expected word is 0x10 alone: whatever the remote flag added is gone.
    EXPECT_EQ(scripted::RunInProcess(), 0x10u);
    EXPECT_NE(Report().find("(required 20211026)...Failed !\r\n\r\n* OpenGL is NOT supported !\r\n"), std::string::npos)
        << Report();
    EXPECT_NE(Report().find("return value: 0x10\r\n"), std::string::npos);
}

// The answers of a child that ended abnormally, through this program's own adapter checks:
// their lines at their places when the strings had arrived, none when they had not.
TEST_F(OpenGlRun, AbnormalEndsThroughTheAdapterChecks) {
    IntelAndNvidia();
    // ReportOpenGL is called directly here, with the inventory this program's own adapter listing
    // builds from the scripted answers, so the abnormal end is judged by the same checks a real
    // run uses.
    const SettingsValues settings = DefaultSettingsValues();
    const std::vector<AdapterRecord> inventory = BuildAdapterListing(GatherAdapterAnswers()).inventory;
    // The child ended on signal 11, but its answers had arrived before it ended.
    GlProbeOutcome probe{NvidiaContext(), ProbeEnd{ProbeEnd::Outcome::Signal, 11, std::nullopt}, true};
    CollectingReportSink written;
    GlFindings found = ReportOpenGL(probe, inventory, false, settings, 0x10000, written);
    std::string report = written.bytes();
    EXPECT_EQ(found.context.glVendor, kVendorNvidia);
    // 0x110021 still holds the 0x10000 passed in, with more bits set beside it.
    EXPECT_EQ(found.word, 0x110021u);
    // The reasons behind the lines, as values.
    EXPECT_EQ(found.end, probe.end);
    EXPECT_EQ(found.checks.memory.record.memoryMb, 4095u);
    EXPECT_EQ(found.checks.memory.MissedBoundMb(), 0u);
    EXPECT_EQ(found.checks.driverDate.record.driverDate, 20230519u);
    EXPECT_EQ(found.checks.driverDate.requiredDate, 20211026u);
    EXPECT_EQ(found.checks.driverDate.requiredDateKey, L"GL NV driver date");
    EXPECT_EQ(found.checks.permission.key, L"Allow GL NVIDIA");
    EXPECT_TRUE(found.checks.permission.allowed);
    // With the answers in hand the whole section is written, and the crash line follows it last.
    EXPECT_EQ(report,
              "Memory size on nvidia geforce gtx 1650 is : 4095 MB or more\r\n"
              "\r\nChecking OpenGL... \r\n"
              "GL Vendor : NVIDIA Corporation\r\n"
              "GL Renderer : NVIDIA GeForce GTX 1650/PCIe/SSE2\r\n"
              "GL Version : 4.6.0 NVIDIA 536.23\r\n"
              "GLSL version: 4.60 NVIDIA\r\n"
              "\r\nChecking driver date...\r\n"
              "Check nvidia geforce gtx 1650 (pci\\ven_10de&dev_1f82&subsys_86941043&rev_a1\\4&1f5b7a2&0&0008) \r\n"
              "driver version: 535.98.0.0\r\n"
              "Checking driver date 20230519 (required 20211026)...OK\r\n"
              "\r\nDynamic switchable graphics detected.\r\n\r\n"
              "\r\n* OpenGL is supported\r\n"
              "error : the OpenGL probe crashed (signal 11) !\r\n");

    // Same end, but now the strings never arrived: the vendor falls back to none, the word keeps
    // only 0x110000, and the report holds the crash line alone.
    probe.answersArrived = false;
    CollectingReportSink lost;
    found = ReportOpenGL(probe, inventory, false, settings, 0x10000, lost);
    report = lost.bytes();
    EXPECT_EQ(found.context.glVendor, kVendorNone);
    EXPECT_EQ(found.word, 0x110000u);
    EXPECT_TRUE(found.answersLost);
    EXPECT_EQ(report, "error : the OpenGL probe crashed (signal 11) !\r\n");
}

}  // namespace
}  // namespace quorvel
