// Whole runs on a scripted machine: every phase answers from a scenario, and the complete
// report bytes and the result word are compared.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/probe_source.h"
#include "app/run.h"
#include "report/report.h"
#include "tests/scripted/opengl_scripted.h"
#include "tests/support/files.h"
#include "tests/support/run_scripted.h"
#include "tests/support/workstation_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const wchar_t kDefaultSettingsBlock[] =
    L"Reading config file...\n"
    L"version = 3\n"
    L"Allow GL NVIDIA = 1\n"
    L"Allow GL AMD = 1\n"
    L"Allow GL Intel = 0\n"
    L"Allow VK NVIDIA = 1\n"
    L"Allow VK AMD = 1\n"
    L"Allow VK Intel = 0\n"
    L"GL NV driver date = 20211026\n"
    L"GL AMD driver date = 20211203\n"
    L"GL Intel driver date = 20210820\n"
    L"VK NV driver date = 20220210\n"
    L"VK AMD driver date = 20220428\n"
    L"VK Intel driver date = 20220601\n"
    L"\n";

class WholeRun : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::ResetAll();
        // The settings file beside a scripted executable in a folder of this test's own.
        scripted::Current().executablePath = fs::path(dir_.File("quorvel.exe")).wstring();
    }

    std::string Report() const { return scripted::RunReport(); }

    std::string SettingsFile() const { return test_support::ReadFile(dir_.File("quorvel.ini")); }

    test_support::TempDir dir_{"quorvel-whole-run"};
};

TEST_F(WholeRun, TypicalWorkstation) {
    scripted::ScriptTypicalWorkstation();
    const RunResult word = scripted::RunInProcess();

    const std::wstring expected =
        std::wstring(L"OpenGL and Vulkan test application version: 5.1\n\n") + kDefaultSettingsBlock +
        L"Adapters test ...\n\n"
        L"2 active video adapters were found.\n"
        L"caption: intel(r) uhd graphics 630 \n"
        L"caption: nvidia geforce rtx 3060 \n"
        L"Memory size on nvidia geforce rtx 3060 is : 4095 MB or more\n"
        L"\nChecking OpenGL... \n"
        L"GL Vendor : NVIDIA Corporation\n"
        L"GL Renderer : NVIDIA GeForce RTX 3060/PCIe/SSE2\n"
        L"GL Version : 4.6.0 NVIDIA 536.23\n"
        L"GLSL version: 4.60 NVIDIA\n"
        L"\nChecking driver date...\n"
        L"Check nvidia geforce rtx 3060 (pci\\ven_10de&dev_2504&subsys_88661043&rev_a1\\4&1f5b7a2&0&0008) \n"
        L"driver version: 536.23.0.0\n"
        L"Checking driver date 20230518 (required 20211026)...OK\n"
        L"\nDynamic switchable graphics detected.\n\n"
        L"\n* OpenGL is supported\n"
        L"\n---------------------\nChecking Vulkan ...\n"
        L"Preparing physical devices ...\n"
        L"Enumerate 2 physical device...\n"
        L"\nDevice name: NVIDIA GeForce RTX 3060\nSupported Vulkan version: 1.3.250\n"
        L"Check driver version...\n"
        L"Checking driver date 20230518 (required 20220210)...OK\n"
        L"Check memory...\n"
        L"Heap 0 size: 8192 MB\n"
        L"Memory OK\n"
        L"* The device is supported\n"
        L"\nDevice name: Intel(R) UHD Graphics 630\nSupported Vulkan version: 1.3.250\n"
        L"Check driver version...\n"
        L"Checking driver date 20230315 (required 20220601)...OK\n"
        L"Check memory...\n"
        L"Heap 0 size: 4096 MB\n"
        L"Memory OK\n"
        L"error: The vendor is not supported\n\n"
        L"* The device is NOT supported\n"
        L"\nSupportedVendors: 0x1002100 ( NVIDIA )\n"
        L"\n* Vulkan is supported \n"
        L"\n*** Supported graphics card detected ! ***\n"
        L"return value: 0x1002121\n";
    EXPECT_EQ(word, 0x1002121u);
    EXPECT_EQ(Report(), EncodeReportBytes(expected));
    EXPECT_EQ(scripted::ReportFile().openedNames, std::vector<std::wstring>{L"quorvel_WS-0042_2024-10-1_0905.txt"});
    EXPECT_EQ(scripted::ReportFile().inheritedOutput, "create file\r\n");
    EXPECT_TRUE(scripted::ReportFile().closed);
    EXPECT_EQ(LinuxExitStatus(word), 1 | 2 | 16 | 64);

    // The settings file is written back with its defaults after the report is closed.
    const std::string settings = SettingsFile();
    EXPECT_EQ(settings.rfind("[quorvel]", 0), 0u) << settings;
    EXPECT_NE(settings.find("VK Intel driver date=20220601"), std::string::npos) << settings;
}

// The OpenGL probe's two ways of replacing the word, and how they meet the remote-session bit
// and the Vulkan bits that are added afterwards.
TEST_F(WholeRun, RemoteSessionAndTheOpenGlVerdicts) {
    const struct {
        const char* name;
        const char* glVendor;
        const wchar_t* nvidiaDate;
        int32_t nvidiaRam;
        bool vulkan;
        RunResult word;
        const wchar_t* verdict;
    } cases[] = {
        // Intel OpenGL is not allowed by default: the word is cleared, the remote bit too.
        {"not allowed", "Intel", L"20230518", 1073741824, false, 0, L"No supported"},
        // A driver date too old: exactly 0x10, remote bit gone.
        {"old driver", "NVIDIA Corporation", L"20200101", static_cast<int32_t>(0xFFF00000u), false, 0x10,
         L"No supported"},
        // ... plus the vendor mark when the memory is under 4000 MB.
        {"old driver, 3 GB", "NVIDIA Corporation", L"20200101", 3 << 30, false, 0x1000010, L"No supported"},
        // The Vulkan bits come after the OpenGL probe and survive its clearing: the same old
        // driver makes the NVIDIA device one that a driver update could help.
        {"old driver, Vulkan device", "NVIDIA Corporation", L"20200101", static_cast<int32_t>(0xFFF00000u), true,
         0x10 | 0x2000 | 0x1000, L"No supported"},
    };
    for (const auto& c : cases) {
        SetUp();
        scripted::ScriptTypicalWorkstation();
        scripted::Current().remote = true;
        scripted::OpenGl().answers.vendor = c.glVendor;
        auto& nvidia = scripted::Adapters().controllers.controllers[1];
        nvidia.driverDate = PropertyValue::OfText(c.nvidiaDate);
        nvidia.adapterRam = PropertyValue::OfInteger(c.nvidiaRam);
        if (!c.vulkan) scripted::Vulkan().libraryOpen = false;
        if (c.vulkan) scripted::Vulkan().devices.resize(1);
        const RunResult word = scripted::RunInProcess();
        EXPECT_EQ(word, c.word) << c.name;
        const std::string report = Report();
        EXPECT_NE(report.find("Adapters test ...\r\n\r\nRemote session detected \r\n"), std::string::npos) << c.name;
        EXPECT_NE(report.find(EncodeReportBytes(std::wstring(L"\n*** ") + c.verdict)), std::string::npos) << c.name;
        EXPECT_EQ(report.substr(report.rfind("return value: ")),
                  EncodeReportBytes(FormatReport(L"return value: %#x\n", word)))
            << c.name;
        TearDown();
    }
}

// The run record keeps why each verdict was reached, as a support engineer would ask: which
// key refused a vendor, the dates found and required, every capability a device lacks, why a
// driver was not even dated.
TEST_F(WholeRun, TheRecordHoldsTheReasons) {
    scripted::ScriptTypicalWorkstation();
    scripted::OpenGl().answers.vendor = "Intel";
    scripted::Vulkan().devices[0].features.samplerAnisotropy = VK_FALSE;
    scripted::Vulkan().devices[0].features.wideLines = VK_FALSE;
    InProcessProbes probes(nullptr);
    RunRecord record;
    RunDiagnostics(probes, record);

    const GlFindings& gl = record.glFindings;
    EXPECT_TRUE(gl.vendorRefused);
    EXPECT_EQ(gl.checks.permission.key, L"Allow GL Intel");
    EXPECT_FALSE(gl.checks.permission.allowed);
    EXPECT_EQ(gl.checks.driverDate.requiredDateKey, L"GL Intel driver date");
    EXPECT_FALSE(gl.end.Abnormal());

    const VulkanFindings& vk = record.vulkanFindings;
    ASSERT_EQ(vk.devices.size(), 2u);
    const VkDeviceFindings& nvidia = vk.devices[0];
    EXPECT_EQ(nvidia.missingRequirements, (std::vector<std::string>{"samplerAnisotropy", "wideLines"}));
    // Beside an Intel OpenGL context.
    EXPECT_EQ(nvidia.driver.check, VkDriverCheck::VendorMismatch);
    EXPECT_EQ(nvidia.permission.key, L"Allow VK NVIDIA");
    const VkDeviceFindings& intel = vk.devices[1];
    EXPECT_EQ(intel.driver.check, VkDriverCheck::DateChecked);
    EXPECT_EQ(intel.driver.driverDate, 20230315u);
    EXPECT_EQ(intel.driver.requiredDate, 20220601u);
    EXPECT_EQ(intel.driver.requiredDateKey, L"VK Intel driver date");
    EXPECT_EQ(intel.permission.key, L"Allow VK Intel");
    EXPECT_FALSE(intel.permission.allowed);
    EXPECT_EQ(intel.outcome.verdict, VkDeviceVerdict::VendorNotSupported);
    EXPECT_FALSE(vk.end.Abnormal());
}

// Nothing there at all: no controller, no context, no Vulkan loader; one argument discards
// the report.
TEST_F(WholeRun, EmptyMachineToTheNullDevice) {
    scripted::Current().words = {L"quorvel.exe", L"-1"};
    const RunResult word = scripted::RunInProcess();
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(scripted::ReportFile().openedNames, std::vector<std::wstring>{L"nul"});
    EXPECT_EQ(scripted::ReportFile().inheritedOutput, "");
    const std::string report = scripted::ReportFile().files[L"nul"];
    const std::string tail = EncodeReportBytes(
        L"\n---------------------\nChecking Vulkan ...\nerror: invalid dynamic loader!\n"
        L"\n*** No supported graphics card detected ! ***\nreturn value: 0\n");
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
}

}  // namespace
}  // namespace quorvel
