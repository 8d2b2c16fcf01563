// The adapter inventory of the Windows program under Wine: WMI's Win32_VideoController,
// user32's display devices and the registry, as Wine provides them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

using test_support::AdapterBlock;

std::string RunAndReadReport(const std::string& display) {
    const Installed it = InstallQuorvel();
    const ReportRun run = RunForReport(it.exe, it.dir, display);
    EXPECT_TRUE(run.result.ran) << run.result.output;
    if (run.reports != 1) ADD_FAILURE() << run.reports << " reports";
    return run.report;
}

// With an X server Wine's WMI describes the GPU it emulates (an NVIDIA card, PCI\VEN_10DE...)
// while its one display device carries the identifier PCI\VEN_0000&DEV_0000...: the
// controller is read without a failure but drives no desktop, so nothing is listed.
TEST(WineAdapters, EmulatedControllerMatchesNoDisplayDevice) {
    const std::string display = StartXvfb();
    if (display.empty()) GTEST_SKIP() << "no X server";
    const std::string report = RunAndReadReport(display);
    EXPECT_EQ(AdapterBlock(report), "Adapters test ...\r\n\r\n0 active video adapters were found.\r\n") << report;
}

// Without one, Wine's controller and display device both carry the all-zero identifier, so
// they match: the controller is active and listed under its lower-cased caption, and the
// display device's registry key opens without a version, leaving WMI's.
TEST(WineAdapters, PlaceholderControllerMatchesItsDisplayDevice) {
    const std::string report = RunAndReadReport("");
    EXPECT_EQ(AdapterBlock(report),
              "Adapters test ...\r\n\r\n1 active video adapters were found.\r\ncaption: videocontroller1 \r\n")
        << report;
}

// The raw answers behind those runs: WMI delivers the unsigned AdapterRAM as VT_I4 (4095 MiB
// arrives as -1048576) and ConfigManagerErrorCode as an integer, texts as strings.
TEST(WineAdapters, SourcesHandOverTheServicesTypes) {
    const std::string display = StartXvfb();
    if (display.empty()) GTEST_SKIP() << "no X server";
    const std::string dir = MakeTempDir();
    const Result run = RunUnderWine(BuildDir() + "/adapters/adapters_source_dump.exe", {}, dir, display);
    ASSERT_TRUE(run.ran) << run.output;
    EXPECT_EQ(run.exitCode, 0u);
    const std::string output = test_support::WithoutCarriageReturns(run.output);
    EXPECT_NE(output.find("failure 0 controllers 1\n"
                          "ConfigManagerErrorCode int 0\n"
                          "Caption text NVIDIA GeForce GTX 470\n"
                          "AdapterRAM int -1048576\n"
                          "DriverDate text 2"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("PNPDeviceID text PCI\\VEN_10DE&DEV_06CD&SUBSYS_00000000&REV_00\\"), std::string::npos)
        << output;
    EXPECT_NE(output.find("displays status 0 count 1\ndisplay 0x5 PCI\\VEN_0000&DEV_0000&SUBSYS_00000000&REV_00\n"
                          "registry opened DriverVersion= ReleaseVersion=\n"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace quorvel::wine
