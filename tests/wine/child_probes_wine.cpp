// The shipped quorvel.exe, with its own 20-second limit, whose Vulkan driver crashes or hangs
// inside the probe child: Wine's vulkan-1.dll reaches the host's loader, which is given the
// test Vulkan driver (tests/icd) alone. The run must still write its whole report, return the
// word with the Vulkan probe's bit, write its settings file back, leave no child behind, and
// never start the system's crash debugger. Each case is a test of its own, in a Wine prefix
// of its own, so that the slow cases run side by side with the rest.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

constexpr uint32_t kVkAbnormal = 0x00200000;

// The host processes whose command line mentions the text (a folder's unique name).
std::vector<std::string> ProcessesMentioning(const std::string& text) {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string words = test_support::ReadFile("/proc/" + pid + "/cmdline");
        for (char& c : words) c = c == '\0' ? ' ' : c;
        if (words.find(text) != std::string::npos) found.push_back(pid + ": " + words);
    }
    closedir(proc);
    return found;
}

struct DriverRun {
    ReportRun run;
    std::string report;         // line ends as LF
    uint32_t reportedWord = 0;  // from the return line
    std::string settings;
    std::vector<std::string> left;  // processes of the installed program after the run
    bool debuggerRan = false;
};

// quorvel.exe, installed alone, run once with the test driver failing as the scenario says,
// in a prefix whose crash debugger is the marker program.
DriverRun RunWithDriver(const std::string& failure) {
    const std::string display = StartXvfb();
    EXPECT_FALSE(display.empty()) << "Xvfb did not start";
    const std::string dir = MakeTempDir();
    const std::string marker = dir + "/debugger-ran";
    const std::string aeDebug = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
    EXPECT_EQ(RunWineProgram({"reg", "add", aeDebug, "/v", "Debugger", "/t", "REG_SZ", "/d",
                              WindowsPath(BuildDir() + "/tests/wine/runner/crash_debugger_marker.exe") + " " +
                                  WindowsPath(marker) + " -p %ld -e %ld",
                              "/f"}),
              0);
    EXPECT_EQ(RunWineProgram({"reg", "add", aeDebug, "/v", "Auto", "/t", "REG_SZ", "/d", "1", "/f"}), 0);

    // Wine's display driver offers a window surface only over the host's Xlib surface.
    WriteFile(dir + "/driver.txt",
              "instance-extensions VK_KHR_surface VK_KHR_xlib_surface VK_KHR_xcb_surface "
              "VK_KHR_get_physical_device_properties2\n"
              "device Example GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\napi-version 0x4030fa\n"
              "heap 17179869184 1\n" +
                  failure);
    WriteFile(dir + "/icd.json", std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                                     QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");
    setenv("VK_DRIVER_FILES", (dir + "/icd.json").c_str(), 1);
    unsetenv("VK_ICD_FILENAMES");
    setenv("NODEVICE_SELECT", "1", 1);
    setenv("QUORVEL_TEST_ICD_SCENARIO", (dir + "/driver.txt").c_str(), 1);

    const Installed installed = InstallQuorvel();
    DriverRun result;
    result.run = RunForReport(installed.exe, MakeTempDir(), display);
    result.report = test_support::WithoutCarriageReturns(result.run.report);
    const std::string returnLine = "\nreturn value: ";
    const size_t at = result.report.rfind(returnLine);
    if (at != std::string::npos) {
        result.reportedWord = static_cast<uint32_t>(std::strtoul(result.report.c_str() + at + returnLine.size(), nullptr, 16));
    }
    result.settings = ReadFile(installed.dir + "/quorvel.ini");
    // The installed folder's name is unique to this run: no process of it may be left.
    result.left = ProcessesMentioning(installed.dir.substr(installed.dir.rfind('/') + 1));
    result.debuggerRan = access(marker.c_str(), F_OK) == 0;
    return result;
}

void ExpectWholeRun(const DriverRun& run, const std::string& lines) {
    ASSERT_TRUE(run.run.result.ran) << run.run.result.output;
    ASSERT_EQ(run.run.reports, 1u);
    EXPECT_NE(run.report.find(lines), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("\n*** "), std::string::npos) << run.report;
    EXPECT_TRUE(test_support::EndsWith(run.report, "\n")) << run.report;
    EXPECT_EQ(run.run.result.exitCode, run.reportedWord) << run.report;
    EXPECT_EQ(run.run.result.exitCode & kVkAbnormal, kVkAbnormal);
    EXPECT_EQ(run.run.result.exitCode & 0x00100000u, 0u) << run.report;
    EXPECT_NE(run.settings.find("version=3"), std::string::npos) << run.settings;
    EXPECT_TRUE(run.left.empty()) << run.left.front();
    EXPECT_FALSE(run.debuggerRan);
}

// A fault inside the host driver, under Wine's Vulkan, ends the child with exit code 3.
TEST(WineChildProbes, VulkanCrashInCreateInstance) {
    const DriverRun run = RunWithDriver("fail-at vkCreateInstance crash\n");
    ExpectWholeRun(run, "\nChecking Vulkan ...\nerror: the Vulkan probe crashed (exit code 3) !\n\n*** ");
}

// Wine's Vulkan lists the host's physical devices while it creates the instance, so a driver
// that hangs there stops the probe at instance creation, before its devices are prepared.
TEST(WineChildProbes, VulkanHangInEnumeration) {
    const DriverRun run = RunWithDriver("fail-at vkEnumeratePhysicalDevices hang\n");
    ExpectWholeRun(run, "\nChecking Vulkan ...\nerror: the Vulkan probe gave no answer within 20 s !\n\n*** ");
}

}  // namespace
}  // namespace quorvel::wine
