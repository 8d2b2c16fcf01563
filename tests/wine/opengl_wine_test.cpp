// The OpenGL probe of the Windows program under Wine: Mesa's llvmpipe behind a hidden window
// when there is an X server, the no-window path when there is none.
#include <gtest/gtest.h>

#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

using test_support::EndsWith;
using test_support::StartsWith;

ReportRun RunQuorvel(const std::string& display) { return RunForReport(InstallQuorvel().exe, MakeTempDir(), display); }

// The OpenGL section: from its heading up to and including its verdict line.
std::string OpenGlSection(const std::string& report) {
    const size_t begin = report.find("\r\nChecking OpenGL... \r\n");
    if (begin == std::string::npos) return "";
    for (const std::string verdict : {"\r\n* OpenGL is supported\r\n", "\r\n* OpenGL is NOT supported !\r\n"}) {
        const size_t at = report.find(verdict, begin);
        if (at != std::string::npos) return report.substr(begin, at + verdict.size() - begin);
    }
    return report.substr(begin);
}

std::string LineAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t end = text.find("\r\n", at);
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TEST(WineOpenGl, LlvmpipeBehindAHiddenWindow) {
    const std::string display = StartXvfb();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const ReportRun run = RunQuorvel(display);
    ASSERT_TRUE(run.result.ran) << run.result.output;
    ASSERT_FALSE(run.report.empty());
    const std::string section = OpenGlSection(run.report);
    EXPECT_TRUE(StartsWith(section,
                           "\r\nChecking OpenGL... \r\n"
                           "GL Vendor : Mesa/X.org\r\n"
                           "GL Renderer : llvmpipe ("))
        << run.report;
    EXPECT_TRUE(StartsWith(LineAfter(section, "GL Version : "), "4.5 (Compatibility Profile) Mesa ")) << section;
    // Vendor 0 is never allowed, whatever the adapter checks found before.
    EXPECT_TRUE(EndsWith(section, "\r\nerror: The vendor is not supported !\r\n\r\n* OpenGL is NOT supported !\r\n"))
        << section;
    EXPECT_EQ(run.report.find("error : "), std::string::npos) << run.report;
    EXPECT_EQ(run.result.exitCode & 0x3F, 0u);
    EXPECT_NE(run.report.find("\r\nreturn value: "), std::string::npos);
}

TEST(WineOpenGl, NoXServerIsTheNoWindowPath) {
    const ReportRun run = RunQuorvel("");
    ASSERT_TRUE(run.result.ran) << run.result.output;
    ASSERT_FALSE(run.report.empty());
    // One error line, no section, and the run still reaches its verdict and word.
    const size_t error = run.report.find("\r\nerror : Can't create window !\r\n");
    EXPECT_NE(error, std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("error : ", error + 3), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("Checking OpenGL"), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("* OpenGL is"), std::string::npos) << run.report;
    const size_t verdict = run.report.find("\r\n*** ");
    EXPECT_NE(verdict, std::string::npos);
    EXPECT_LT(error, verdict);
    EXPECT_EQ(run.result.exitCode & 0x3F, 0u);
}

}  // namespace
}  // namespace quorvel::wine
