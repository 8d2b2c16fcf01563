// Whole runs of the real program against the real Vulkan loader: a scripted test driver
// (tests/icd) behind a manifest, adapter trees laid out like sysfs, and lavapipe.
#include <gtest/gtest.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string MakeTempDir() {
    char pattern[] = "/tmp/quorvel-vulkan-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

void WriteText(const std::string& path, const std::string& text) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary) << text;
}

void Link(const std::string& target, const std::string& path) {
    WriteText(path + ".tmp", "");
    std::remove((path + ".tmp").c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PciAdapter {
    std::string busId;  // "0000:01:00.0"
    std::string vendor;  // "0x10de"
    std::string device;
    std::string driver;  // "nvidia", "amdgpu", "i915"
};

// A machine's adapters as sysfs and procfs show them: the NVIDIA driver dated by its
// version text, the others by the kernel's build date.
std::string MakeAdapterTree(const std::vector<PciAdapter>& adapters, const std::string& nvidiaDate,
                            const std::string& kernelDate) {
    const std::string root = MakeTempDir();
    WriteText(root + "/usr/share/misc/pci.ids",
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
              "10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060]\n"
              "8086  Intel Corporation\n\t56a0  DG2 [Arc A770]\n");
    WriteText(root + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    WriteText(root + "/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (" + kernelDate + ")\n");
    int card = 0;
    for (const PciAdapter& a : adapters) {
        const std::string dir = root + "/sys/devices/pci0000:00/" + a.busId;
        WriteText(dir + "/class", "0x030000\n");
        WriteText(dir + "/vendor", a.vendor + "\n");
        WriteText(dir + "/device", a.device + "\n");
        WriteText(dir + "/subsystem_vendor", "0x1043\n");
        WriteText(dir + "/subsystem_device", "0x8866\n");
        WriteText(dir + "/revision", "0xa1\n");
        WriteText(root + "/sys/bus/pci/drivers/" + a.driver + "/bind", "");
        Link("../../../bus/pci/drivers/" + a.driver, dir + "/driver");
        Link("../../../devices/pci0000:00/" + a.busId, root + "/sys/bus/pci/devices/" + a.busId);
        const std::string cardName = "card" + std::to_string(card++);
        const std::string connector = cardName + "-DP-1";
        WriteText(dir + "/drm/" + cardName + "/" + connector + "/status", "connected\n");
        WriteText(dir + "/drm/" + cardName + "/" + connector + "/enabled", "enabled\n");
        Link("../../../" + a.busId, dir + "/drm/" + cardName + "/device");
        Link("../../devices/pci0000:00/" + a.busId + "/drm/" + cardName, root + "/sys/class/drm/" + cardName);
        Link("../../drm/" + cardName + "/" + connector, root + "/sys/class/drm/" + connector);
        if (a.driver == "nvidia") {
            WriteText(root + "/sys/module/nvidia/version", "515.48.07\n");
            WriteText(root + "/proc/driver/nvidia/version",
                      "NVRM version: NVIDIA UNIX x86_64 Kernel Module  515.48.07  " + nvidiaDate + "\n");
        }
    }
    return root;
}

struct ProgramRun {
    std::string report;   // line ends as LF
    std::string vulkan;   // from the Vulkan heading to the line before the run's verdict
    uint32_t word = 0;
};

// Runs the real program in a fresh folder, with the environment a test driver needs.
ProgramRun RunProgram(const std::string& root, const std::map<std::string, std::string>& env) {
    ProgramRun run;
    const std::string work = MakeTempDir();
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (env.count(name) == 0 && name != "VK_ICD_FILENAMES" && name != "VK_DRIVER_FILES") vars.push_back(var);
    }
    for (const auto& kv : env) vars.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = QUORVEL_ROOTED;
    std::string rootArg = root;
    char* argv[] = {program.data(), rootArg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) previous[0] = '\0';
    if (chdir(work.c_str()) != 0) return run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    if (previous[0] != '\0' && chdir(previous) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);

    DIR* dir = opendir(work.c_str());
    for (dirent* entry = dir ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("quorvel_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
            run.report = ReadText(work + "/" + name);
        }
    }
    if (dir) closedir(dir);
    std::string lf;
    for (char c : run.report) {
        if (c != '\r') lf += c;
    }
    run.report = lf;
    const size_t begin = run.report.find("\n---------------------\nChecking Vulkan ...\n");
    const size_t end = run.report.find("\n*** ", begin == std::string::npos ? 0 : begin);
    if (begin != std::string::npos && end != std::string::npos) run.vulkan = run.report.substr(begin, end - begin);
    const size_t value = run.report.find("return value: ");
    if (value != std::string::npos) run.word = static_cast<uint32_t>(std::strtoul(run.report.c_str() + value + 14, nullptr, 0));
    return run;
}

// The test driver with its scenario, alone behind the loader.
ProgramRun RunWithDriver(const std::string& root, const std::string& scenario) {
    const std::string dir = MakeTempDir();
    WriteText(dir + "/scenario.txt", scenario);
    WriteText(dir + "/quorvel_test_icd.json",
              std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") + QUORVEL_TEST_ICD +
                  "\", \"api_version\": \"1.3.250\"}}\n");
    return RunProgram(root, {{"VK_ICD_FILENAMES", dir + "/quorvel_test_icd.json"},
                             {"NODEVICE_SELECT", "1"},
                             {"QUORVEL_TEST_ICD_SCENARIO", dir + "/scenario.txt"}});
}

constexpr uint32_t kVulkanBits = 0x07003700;

const std::string kNvidiaDevice =
    "device Example GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\napi-version 0x4030fa\nheap 17179869184 1\n";

const std::vector<PciAdapter> kNvidiaAdapter{{"0000:01:00.0", "0x10de", "0x2504", "nvidia"}};

TEST(VulkanThroughTheLoader, TheExampleSection) {
    const std::string root = MakeAdapterTree(kNvidiaAdapter, "Wed Jun  1 10:00:00 UTC 2022", "2024-02-01");
    const ProgramRun run = RunWithDriver(root, kNvidiaDevice);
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

TEST(VulkanThroughTheLoader, VendorsAndCapabilities) {
    const std::vector<PciAdapter> amd{{"0000:03:00.0", "0x1002", "0x73bf", "amdgpu"}};
    const std::vector<PciAdapter> intel{{"0000:03:00.0", "0x8086", "0x56a0", "i915"}};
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
        const std::string root = MakeAdapterTree(c.adapters, "Wed Jun  1 10:00:00 UTC 2022", "2022-05-01");
        const ProgramRun run = RunWithDriver(root, c.scenario);
        EXPECT_EQ(run.word & kVulkanBits, c.word) << c.label << "\n" << run.vulkan;
        for (const std::string& fragment : c.fragments) {
            EXPECT_NE(run.vulkan.find(fragment), std::string::npos) << c.label << ": " << fragment << "\n" << run.vulkan;
        }
    }
}

TEST(VulkanThroughTheLoader, WhatTheLoaderChanges) {
    const std::string root = MakeAdapterTree(kNvidiaAdapter, "Wed Jun  1 10:00:00 UTC 2022", "2024-02-01");
    // The driver offers no debug utils: the loader lists them itself, so the instance is made.
    const ProgramRun added = RunWithDriver(root, "instance-extensions VK_KHR_surface VK_KHR_xlib_surface "
                                          "VK_KHR_get_physical_device_properties2\n" + kNvidiaDevice);
    EXPECT_EQ(added.word & kVulkanBits, 0x2100u) << added.vulkan;

    // A driver answering VK_INCOMPLETE: the loader passes the result on (1.3.239 with no count
    // at all); whatever it makes of it, the section ends in order and counts nothing.
    const ProgramRun incomplete = RunWithDriver(root, kNvidiaDevice + kNvidiaDevice + "enumerate-incomplete\n");
    EXPECT_NE(incomplete.vulkan.find("Preparing physical devices ...\n"), std::string::npos) << incomplete.report;
    const std::string notSupported = "\n* Vulkan is NOT supported !\n";
    ASSERT_GE(incomplete.vulkan.size(), notSupported.size()) << incomplete.report;
    EXPECT_EQ(incomplete.vulkan.substr(incomplete.vulkan.size() - notSupported.size()), notSupported);
    EXPECT_EQ(incomplete.word & 0x700u, 0u);
    EXPECT_NE(incomplete.report.find("return value: "), std::string::npos) << incomplete.report;
}

TEST(VulkanThroughTheLoader, Lavapipe) {
    const std::string manifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (access(manifest.c_str(), R_OK) != 0) GTEST_SKIP() << "lavapipe is not installed";
    const std::string root = MakeAdapterTree({}, "", "2024-02-01");
    const ProgramRun run = RunProgram(root, {{"VK_ICD_FILENAMES", manifest}, {"NODEVICE_SELECT", "1"}});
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
    ASSERT_GE(run.vulkan.size(), tail.size());
    EXPECT_EQ(run.vulkan.substr(run.vulkan.size() - tail.size()), tail);
    EXPECT_EQ(run.word & kVulkanBits, 0x2000u);
}

}  // namespace
