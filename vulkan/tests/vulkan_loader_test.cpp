// Whole runs of the real program against the real Vulkan loader: a scripted test driver
// (tests/icd) behind a manifest, adapter trees laid out like sysfs, and lavapipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/scripted/report_file_scripted.h"
#include "tests/support/files.h"
#include "tests/support/machine_tree.h"
#include "tests/support/program_run.h"

namespace {

using quorvel::test_support::PciAdapter;
using quorvel::test_support::TempDir;
namespace support = quorvel::test_support;

// A machine's adapters as sysfs and procfs show them: the NVIDIA driver dated by its
// version text, the others by the kernel's build date.
TempDir MakeAdapterTree(const std::vector<PciAdapter>& adapters, const std::string& nvidiaDate,
                        const std::string& kernelDate) {
    TempDir root("quorvel-vulkan");
    support::MachineTree machine;
    machine.adapters = adapters;
    // The kernel release and NVIDIA version are fixed. Only the adapters and the two dates vary
    // between tests, and the dates decide the driver-date checks.
    machine.kernelRelease = "6.1.0-18-amd64";
    machine.kernelBuildDate = kernelDate;
    machine.nvidiaVersion = "515.48.07";
    machine.nvidiaDate = nvidiaDate;
    // Entries in pci.ids layout: a vendor line, then a tab-indented device line. They name exactly
    // the three vendor and device ids that the tests' adapters use.
    machine.pciIds =
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060]\n"
        "8086  Intel Corporation\n\t56a0  DG2 [Arc A770]\n";
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function. A failed
    // build is recorded, and the run goes on with whatever tree exists.
    EXPECT_TRUE(support::BuildMachineTree(root.path(), machine)) << root.path();
    return root;
}

// One run as these tests read it. word is the program's result word, which the tests compare only
// after masking.
struct ProgramRun {
    std::string report;   // line ends as LF
    std::string vulkan;   // from the Vulkan heading to the line before the run's verdict
    uint32_t word = 0;
};

// Runs the real program in a fresh folder, with the environment a test driver needs.
ProgramRun RunProgram(const std::string& root, const std::map<std::string, std::string>& env) {
    const TempDir work("quorvel-vulkan");
    support::ProgramCall call;
    call.program = QUORVEL_ROOTED;
    call.args = {root};
    call.workDir = work.path();
    call.removeEnvironment = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"};
    // std::map keeps its keys sorted, so the variables are always added in the same order.
    for (const auto& kv : env) call.setEnvironment.push_back(kv.first + "=" + kv.second);
    const support::ProgramRun program = support::RunProgram(call);

    ProgramRun run;
    run.report = quorvel::scripted::WithLineFeeds(program.report);
    // Searching with the leading newline anchors the heading to a whole line. The slice therefore
    // starts with that newline, which is why the expected sections open with "\n".
    const size_t begin = run.report.find("\n---------------------\nChecking Vulkan ...\n");
    // The verdict marker is sought only after the heading when one was found. If either is
    // missing, vulkan stays empty and every fragment check fails.
    const size_t end = run.report.find("\n*** ", begin == std::string::npos ? 0 : begin);
    if (begin != std::string::npos && end != std::string::npos) run.vulkan = run.report.substr(begin, end - begin);
    run.word = program.word;
    return run;
}

// The test driver with its scenario, alone behind the loader.
ProgramRun RunWithDriver(const std::string& root, const std::string& scenario) {
    // The folder outlives the run, because it is destroyed only when this function returns, after
    // RunProgram is done with the manifest and scenario.
    const TempDir dir("quorvel-vulkan");
    support::WriteFile(dir.File("scenario.txt"), scenario);
    // A loader ICD manifest that points at the scripted driver library. VK_ICD_FILENAMES below
    // makes it the only driver the loader sees.
    support::WriteFile(dir.File("quorvel_test_icd.json"),
                       std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                           QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");
    // NODEVICE_SELECT turns off Mesa's device-select layer, which can reorder or filter devices.
    // The scenario path tells the scripted driver what to report.
    return RunProgram(root, {{"VK_ICD_FILENAMES", dir.File("quorvel_test_icd.json")},
                             {"NODEVICE_SELECT", "1"},
                             {"QUORVEL_TEST_ICD_SCENARIO", dir.File("scenario.txt")}});
}

// Mask over the result word that every test applies before comparing.
constexpr uint32_t kVulkanBits = 0x07003700;

// One scripted device. Its heap of 17179869184 bytes is what the section shows as 16384 MB
// (17179869184 / 1048576). Tests extend it by appending lines.
const std::string kNvidiaDevice =
    "device Example GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\napi-version 0x4030fa\nheap 17179869184 1\n";

const std::vector<PciAdapter> kNvidiaAdapter{{"0x10de", "0x2504", "nvidia", "", "0000:01:00.0"}};

TEST(VulkanThroughTheLoader, TheExampleSection) {
    // The NVIDIA version-text date gives the checked date 20220601. The kernel date does not count
    // for an NVIDIA adapter.
    const TempDir root = MakeAdapterTree(kNvidiaAdapter, "Wed Jun  1 10:00:00 UTC 2022", "2024-02-01");
    const ProgramRun run = RunWithDriver(root.path(), kNvidiaDevice);
    // Equality over the whole section, so any added, dropped or reordered line fails here.
    EXPECT_EQ(run.vulkan,
              "\n---------------------\nChecking Vulkan ...\n"
              "Preparing physical devices ...\n"
              "Enumerate 1 physical device...\n"
              "\nDevice name: Example GPU\n"
              "Supported Vulkan version: 1.3.250\n"
              "Check driver version...\n"
              "Checking driver date 20220601 (required 20220210)...OK\n"
              "Check memory...\n"
              "Heap 0 size: 16384 MB\n"
              "Memory OK\n"
              "* The device is supported\n"
              "\nSupportedVendors: 0x2100 ( NVIDIA )\n"
              "\n* Vulkan is supported \n")
        << run.report;
    EXPECT_EQ(run.word & kVulkanBits, 0x2100u);
}

// Each case builds its own tree and driver, then checks the masked word and some substrings of the
// Vulkan section. Substrings rather than the whole section let the two-device case pass in
// whatever order the loader hands the devices over.
TEST(VulkanThroughTheLoader, VendorsAndCapabilities) {
    const std::vector<PciAdapter> amd{{"0x1002", "0x73bf", "amdgpu", "", "0000:03:00.0"}};
    const std::vector<PciAdapter> intel{{"0x8086", "0x56a0", "i915", "", "0000:03:00.0"}};
    const std::vector<PciAdapter> both{kNvidiaAdapter[0], amd[0]};
    const struct {
        const char* label;
        std::vector<PciAdapter> adapters;
        std::string scenario;
        uint32_t word;
        std::vector<std::string> fragments;
    } cases[] = {
        {"AMD with 8 GiB", amd,
         "device AMD Radeon RX 6800\nvendor 0x1002\ndriver-version 0x8000d7\nheap 8589934592 1\n", 0x2002200,
         {"Checking driver date 20220501 (required 20220428)...OK\nCheck memory...\nHeap 0 size: 8192 MB\n"
          "Memory OK\n* The device is supported\n\nSupportedVendors: 0x2002200 ( AMD )\n"}},
        {"Intel, not allowed", intel, "device Intel Arc A770\nvendor 0x8086\nheap 17179869184 1\n", 0x2000,
         {"Checking driver date 20220501 (required 20220601)...Failed !\nCheck memory...\nHeap 0 size: 16384 MB\n"
          "Memory OK\nerror: The vendor is not supported\n\n* The device is NOT supported\n\nSupportedVendors: 0x2000 ( )\n"}},
        {"two devices, one without swapchain", both,
         kNvidiaDevice +
             "device AMD Radeon RX 6800\nvendor 0x1002\ndriver-version 0x8000d7\nheap 8589934592 1\n"
             "extensions VK_EXT_extended_dynamic_state\n",
         0x2100,
         // The loader on Linux may hand the devices over in an order of its own.
         {"Enumerate 2 physical device...\n",
          "\nDevice name: AMD Radeon RX 6800\nSupported Vulkan version: 1.3.250\nCheck driver version...\n"
          "Checking driver date 20220501 (required 20220428)...OK\nCheck memory...\nHeap 0 size: 8192 MB\n"
          "Memory OK\n* The device is NOT supported\n",
          "Heap 0 size: 16384 MB\nMemory OK\n* The device is supported\n",
          "\nSupportedVendors: 0x2100 ( NVIDIA )\n\n* Vulkan is supported \n"}},
        {"wide lines off", kNvidiaAdapter, kNvidiaDevice + "feature-off wideLines\n", 0x2000,
         {"Memory OK\n* The device is NOT supported\n\nSupportedVendors: 0x2000 ( )\n\n* Vulkan is NOT supported !\n"}},
        {"descriptor indexing off", kNvidiaAdapter, kNvidiaDevice + "feature-off descriptorIndexing\n", 0x2000,
         {"* The device is NOT supported\n"}},
        {"no sample-zero depth resolve", kNvidiaAdapter, kNvidiaDevice + "depth-resolve 0xe\n", 0x2000,
         {"* The device is NOT supported\n"}},
        {"no dynamic state", kNvidiaAdapter, kNvidiaDevice + "extensions VK_KHR_swapchain\n", 0x2000,
         {"* The device is NOT supported\n"}},
        {"old NVIDIA driver", kNvidiaAdapter, kNvidiaDevice + "driver-version 0x7fd38000\n", 0x3000,
         {"error: wrong driver version !\n", "* The device is NOT supported\n* Driver update could help\n"
                                             "\nSupportedVendors: 0x3000 ( )\n"}},
        {"no queue family", kNvidiaAdapter, kNvidiaDevice + "queue-families 0\n", 0x2000,
         {"Memory OK\nerror: QueueFamily count is 0 !\n* The device is NOT supported\n\nSupportedVendors: 0x2000 ( )\n"}},
        // Without a window-system surface the loader cannot give what the instance needs.
        {"no surface extension", kNvidiaAdapter,
         "instance-extensions VK_KHR_surface VK_KHR_get_physical_device_properties2\n" + kNvidiaDevice, 0,
         {"Checking Vulkan ...\nerror: instance extension not supported !\n"}},
        // The loader answers a driver without devices with VK_ERROR_INITIALIZATION_FAILED itself.
        {"no device", kNvidiaAdapter, "", 0,
         {"Preparing physical devices ...\nerror: enumerate physical devices fails !\n\n* Vulkan is NOT supported !\n"}},
    };
    for (const auto& c : cases) {
        // All cases share the kernel date 2022-05-01, which shows up as "driver date 20220501" in
        // the AMD and Intel fragments. AMD's required date 20220428 passes, and Intel's 20220601
        // fails.
        const TempDir root = MakeAdapterTree(c.adapters, "Wed Jun  1 10:00:00 UTC 2022", "2022-05-01");
        const ProgramRun run = RunWithDriver(root.path(), c.scenario);
        // The label names the failing case, since every case runs inside one test.
        EXPECT_EQ(run.word & kVulkanBits, c.word) << c.label << "\n" << run.vulkan;
        for (const std::string& fragment : c.fragments) {
            EXPECT_NE(run.vulkan.find(fragment), std::string::npos) << c.label << ": " << fragment << "\n" << run.vulkan;
        }
    }
}

TEST(VulkanThroughTheLoader, WhatTheLoaderChanges) {
    const TempDir root = MakeAdapterTree(kNvidiaAdapter, "Wed Jun  1 10:00:00 UTC 2022", "2024-02-01");
    // The driver offers no debug utils: the loader lists them itself, so the instance is made.
    const ProgramRun added = RunWithDriver(root.path(), "instance-extensions VK_KHR_surface VK_KHR_xlib_surface "
                                          "VK_KHR_get_physical_device_properties2\n" + kNvidiaDevice);
    EXPECT_EQ(added.word & kVulkanBits, 0x2100u) << added.vulkan;

    // A driver answering VK_INCOMPLETE: the loader passes the result on (1.3.239 with no count
    // at all); whatever it makes of it, the section ends in order and counts nothing.
    const ProgramRun incomplete = RunWithDriver(root.path(), kNvidiaDevice + kNvidiaDevice + "enumerate-incomplete\n");
    EXPECT_NE(incomplete.vulkan.find("Preparing physical devices ...\n"), std::string::npos) << incomplete.report;
    const std::string notSupported = "\n* Vulkan is NOT supported !\n";
    // Without this guard, the unsigned subtraction below would wrap, and substr would throw
    // std::out_of_range on a short section.
    ASSERT_GE(incomplete.vulkan.size(), notSupported.size()) << incomplete.report;
    EXPECT_EQ(incomplete.vulkan.substr(incomplete.vulkan.size() - notSupported.size()), notSupported);
    // Only these bits must be clear here, whatever the rest of the word holds.
    EXPECT_EQ(incomplete.word & 0x700u, 0u);
    EXPECT_NE(incomplete.report.find("return value: "), std::string::npos) << incomplete.report;
}

TEST(VulkanThroughTheLoader, Lavapipe) {
    // Only the x86_64 manifest path is tried. On other hosts, or without lavapipe, the test skips.
    const std::string manifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (access(manifest.c_str(), R_OK) != 0) GTEST_SKIP() << "lavapipe is not installed";
    // No adapters and no NVIDIA date, so the driver-version check finds no adapter info, as the
    // fragment checked below expects.
    const TempDir root = MakeAdapterTree({}, "", "2024-02-01");
    const ProgramRun run = RunProgram(root.path(), {{"VK_ICD_FILENAMES", manifest}, {"NODEVICE_SELECT", "1"}});
    // rfind starting at position 0 can only match at the start, so comparing the result with 0 is
    // a starts-with test.
    EXPECT_EQ(run.vulkan.rfind("\n---------------------\nChecking Vulkan ...\nPreparing physical devices ...\n"
                               "Enumerate 1 physical device...\n\nDevice name: llvmpipe",
                               0),
              0u)
        << run.report;
    EXPECT_NE(run.vulkan.find("\nCheck driver version...\nerror: Adapter info not found !\nCheck memory...\nHeap 0 size: "),
              std::string::npos)
        << run.vulkan;
    const std::string tail =
        "error: The vendor is not supported\n\n* The device is NOT supported\n\nSupportedVendors: 0x2000 ( )\n"
        "\n* Vulkan is NOT supported !\n";
    // The same guard against a short section before taking the tail.
    ASSERT_GE(run.vulkan.size(), tail.size());
    EXPECT_EQ(run.vulkan.substr(run.vulkan.size() - tail.size()), tail);
    EXPECT_EQ(run.word & kVulkanBits, 0x2000u);
}

}  // namespace
