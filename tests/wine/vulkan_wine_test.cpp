// The Vulkan probe of the Windows program under Wine: Wine's vulkan-1.dll reaching Mesa's
// lavapipe when there is an X server, and no window-system surface without one.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

struct VulkanRun {
    Result result;
    std::string report;
    std::string section;  // from the Vulkan heading up to the run's verdict
};

VulkanRun RunQuorvel(const std::string& display) {
    const ReportRun ran = RunForReport(InstallQuorvel().exe, MakeTempDir(), display);
    VulkanRun run;
    run.result = ran.result;
    run.report = ran.report;
    const size_t begin = run.report.find("\r\n---------------------\r\nChecking Vulkan ...\r\n");
    const size_t end = run.report.find("\r\n*** ", begin == std::string::npos ? 0 : begin);
    if (begin != std::string::npos && end != std::string::npos) run.section = run.report.substr(begin, end - begin);
    return run;
}

using test_support::EndsWith;

TEST(WineVulkan, LavapipeThroughWinesLoader) {
    const std::string display = StartXvfb();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const VulkanRun run = RunQuorvel(display);
    ASSERT_TRUE(run.result.ran) << run.result.output;
    ASSERT_FALSE(run.section.empty()) << run.report;
    // The four instance extensions of Windows were there, the instance was made, and the
    // software device was listed and judged.
    EXPECT_EQ(run.section.find("error: invalid dynamic loader!"), std::string::npos) << run.section;
    EXPECT_NE(run.section.find("\r\nPreparing physical devices ...\r\n"), std::string::npos) << run.section;
    EXPECT_NE(run.section.find("\r\nDevice name: llvmpipe"), std::string::npos) << run.section;
    EXPECT_NE(run.section.find("\r\nCheck driver version...\r\nerror: Adapter info not found !\r\nCheck memory...\r\n"),
              std::string::npos)
        << run.section;
    EXPECT_TRUE(EndsWith(run.section, "error: The vendor is not supported\r\n\r\n* The device is NOT supported\r\n"
                                      "\r\nSupportedVendors: 0x2000 ( )\r\n\r\n* Vulkan is NOT supported !\r\n"))
        << run.section;
    EXPECT_EQ(run.result.exitCode & 0x07003700u, 0x2000u);
}

TEST(WineVulkan, NoXServerNoInstance) {
    const VulkanRun run = RunQuorvel("");
    ASSERT_TRUE(run.result.ran) << run.result.output;
    ASSERT_FALSE(run.section.empty()) << run.report;
    // Without its display driver Wine's loader offers no window-system surface, so no instance
    // is asked for: the section stops at its one error line and the run goes on to its verdict.
    EXPECT_EQ(run.section,
              "\r\n---------------------\r\nChecking Vulkan ...\r\nerror: instance extension not supported !\r\n");
    EXPECT_EQ(run.result.exitCode & 0x07003700u, 0u);
    EXPECT_NE(run.report.find("\r\nreturn value: "), std::string::npos);
}

}  // namespace
}  // namespace quorvel::wine
