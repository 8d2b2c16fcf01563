// Whole runs of the real program whose drivers crash, exit or hang: the test Vulkan driver
// (tests/icd) and the stand-in EGL library fail at a chosen step inside the probe children,
// and the run must still write its whole report, its word with the probe's bit, and its
// settings file, and leave no child behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/machine_tree.h"
#include "tests/support/program_run.h"
#include "tests/support/report_text.h"

namespace {

using quorvel::test_support::PciAdapter;
using quorvel::test_support::TempDir;
namespace support = quorvel::test_support;

constexpr uint32_t kGlAbnormal = 0x00100000;
constexpr uint32_t kVkAbnormal = 0x00200000;

const std::string kDevice =
    "device Example GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\napi-version 0x4030fa\nheap 17179869184 1\n";
const std::string kVulkanNoAnswer = "error: the Vulkan probe gave no answer within 20 s !\n";
const std::string kOpenGlNoAnswer = "error : the OpenGL probe gave no answer within 20 s !\n";

std::string VulkanCrashed(const std::string& cause) { return "error: the Vulkan probe crashed (" + cause + ") !\n"; }
std::string OpenGlCrashed(const std::string& cause) { return "error : the OpenGL probe crashed (" + cause + ") !\n"; }

struct Process {
    std::string pid;
    std::string parent;  // its parent's pid
    std::string words;   // the command line, words separated by spaces
};

// The processes running this very file.
std::vector<Process> ProcessesOf(const std::string& exe) {
    std::vector<Process> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != exe) continue;
        Process process{pid, "", support::ReadFile("/proc/" + pid + "/cmdline")};
        for (char& c : process.words) c = c == '\0' ? ' ' : c;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::string stat = support::ReadFile("/proc/" + pid + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size()) {
            const size_t begin = close + 4;
            process.parent = stat.substr(begin, stat.find(' ', begin) - begin);
        }
        found.push_back(std::move(process));
    }
    closedir(proc);
    return found;
}

// Seen among the program's processes: a child whose only probe is OpenGL, beside the first
// child, which holds the Vulkan probe. The first child is a copy of the run (its command line
// the run's own, its parent the run) or the program started with the Vulkan probe's job.
bool OpenGlBesideVulkan(const std::vector<Process>& processes) {
    const std::string childWord = "--quorvel-probe-child";
    bool vulkan = false, openGlOnly = false;
    for (const Process& process : processes) {
        const bool child = process.words.find(childWord) != std::string::npos;
        bool copy = false;
        for (const Process& other : processes) copy = copy || (!child && other.pid == process.parent);
        vulkan = vulkan || copy || (child && process.words.find(" 2.0,3.0") != std::string::npos);
        openGlOnly = openGlOnly || (child && process.words.find(" 3.0") != std::string::npos &&
                                    process.words.find(",3.0") == std::string::npos);
    }
    return vulkan && openGlOnly;
}

struct ChildRunResult {
    support::ProgramRun program;
    std::string report;            // line ends as LF
    std::string settings;          // the settings file after the run
    bool childLeft = false;        // a process of the program's file after the run
    // Seen while it ran: an OpenGL-only child beside a child that holds the Vulkan probe.
    bool openGlBesideVulkan = false;
};

// The program in a folder of its own, beside a settings file of another version (so a run
// that writes it back leaves it recognisably changed).
ChildRunResult RunWith(const std::string& program, const std::vector<std::string>& args, const std::string& driver,
            const std::string& egl) {
    const TempDir dir("quorvel-child");
    const std::string exe = dir.File("bin/quorvel");
    support::MakeDirs(dir.File("bin"));
    EXPECT_TRUE(support::CopyFile(program, exe));
    support::WriteFile(exe + ".ini", "[quorvel]\nversion=2\n");
    support::MakeDirs(dir.File("work"));
    support::WriteFile(dir.File("driver.txt"), driver);
    support::WriteFile(dir.File("egl.txt"), egl);
    support::WriteFile(dir.File("icd.json"),
                       std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                           QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");

    support::ProgramCall call;
    call.program = exe;
    call.args = args;
    call.workDir = dir.File("work");
    call.removeEnvironment = {"VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY"};
    call.setEnvironment = {"VK_ICD_FILENAMES=" + dir.File("icd.json"), "NODEVICE_SELECT=1",
                           "QUORVEL_TEST_ICD_SCENARIO=" + dir.File("driver.txt"),
                           "QUORVEL_TEST_EGL_SCENARIO=" + dir.File("egl.txt"),
                           "LD_LIBRARY_PATH=" QUORVEL_STAND_IN_EGL_DIR,
                           // In the sanitizer build a fault must still end the child by its signal.
                           "ASAN_OPTIONS=handle_segv=0"};
    call.timeoutSeconds = 120;

    ChildRunResult run;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            if (OpenGlBesideVulkan(ProcessesOf(exe))) run.openGlBesideVulkan = true;
            usleep(20000);
        }
    });
    run.program = support::RunProgram(call);
    done = true;
    watch.join();
    run.report = support::WithoutCarriageReturns(run.program.report);
    run.settings = support::ReadFile(exe + ".ini");
    run.childLeft = !ProcessesOf(exe).empty();
    return run;
}

std::string Rooted() { return std::string(QUORVEL_BINARY_DIR) + "/tests/quorvel_rooted"; }

// The machine tree: one NVIDIA adapter driving a monitor.
class ChildRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir("quorvel-child-root");
        support::MachineTree machine;
        machine.adapters = {PciAdapter{"0x10de", "0x2504", "nvidia", "", "0000:01:00.0"}};
        machine.adapters[0].connector = "HDMI-A-1";
        machine.kernelRelease = "6.1.0-18-amd64";
        machine.kernelBuildDate = "2024-02-01";
        machine.nvidiaVersion = "535.104.05";
        machine.nvidiaDate = "Wed Jun  1 10:00:00 UTC 2022";
        machine.pciIds = "10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060]\n";
        ASSERT_TRUE(support::BuildMachineTree(root_->path(), machine));
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    static ChildRunResult RunRooted(const std::string& driver, const std::string& egl) {
        return RunWith(Rooted(), {root_->path()}, driver, egl);
    }

    // What every run must leave, whatever its drivers did.
    static void ExpectWholeRun(const ChildRunResult& run) {
        EXPECT_TRUE(run.program.exited) << "signal " << run.program.signal << "\n" << run.report;
        ASSERT_TRUE(run.program.hasWord) << run.report;
        const size_t verdict = run.report.find("\n*** ");
        EXPECT_NE(verdict, std::string::npos) << run.report;
        EXPECT_EQ(run.report.compare(run.report.size() - 1, 1, "\n"), 0);
        EXPECT_NE(run.report.find("\n---------------------\nChecking Vulkan ...\n"), std::string::npos) << run.report;
        EXPECT_NE(run.settings.find("version=3"), std::string::npos) << run.settings;
        EXPECT_FALSE(run.childLeft);
        // No blank line is added before an abnormal line.
        EXPECT_EQ(run.report.find("\n\nerror: the Vulkan probe"), std::string::npos) << run.report;
        EXPECT_EQ(run.report.find("\n\nerror : the OpenGL probe"), std::string::npos) << run.report;
    }

    static TempDir* root_;
};
TempDir* ChildRun::root_ = nullptr;

// The reference: drivers that answer.
TEST_F(ChildRun, DriversThatAnswer) {
    const ChildRunResult run = RunRooted(kDevice, "");
    ExpectWholeRun(run);
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), 0u) << run.report;
    EXPECT_NE(run.report.find("Stand-in renderer"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("* The device is supported\n"), std::string::npos) << run.report;
}

struct Case {
    const char* name;
    std::string driver;
    std::string egl;
    std::vector<std::string> lines;  // each in the report, in this order
    std::vector<std::string> absent;
    uint32_t bits;
};

const Case kCases[] = {
    {"VulkanCrashInCreateInstance", kDevice + "fail-at vkCreateInstance crash\n", "",
     {"Checking Vulkan ...\n" + VulkanCrashed("signal 11") + "\n*** No supported"},
     {"Enumerate"}, kVkAbnormal},
    {"VulkanExit0InCreateInstance", kDevice + "fail-at vkCreateInstance exit0\n", "",
     {VulkanCrashed("exit code 0")}, {}, kVkAbnormal},
    // The devices before the one that crashed keep their lines; the crashed one counts as not
    // supported.
    {"VulkanExit1InADeviceQuery", kDevice + "fail-at vkGetPhysicalDeviceMemoryProperties exit1\n", "",
     {"Enumerate 1 physical device...\n", "\nDevice name: Example GPU\n", VulkanCrashed("exit code 1"),
      "\nSupportedVendors: 0x2000 ( )\n"},
     {"Heap 0 size"}, kVkAbnormal},
    {"VulkanHangInEnumeration", kDevice + "fail-at vkEnumeratePhysicalDevices hang\n", "",
     {"Preparing physical devices ...\n" + kVulkanNoAnswer}, {}, kVkAbnormal},
    // Before the strings: the no-window outcome with the abnormal line in place of its error.
    {"OpenGlCrashBeforeTheStrings", kDevice, "fail-at eglCreateContext crash\n",
     {OpenGlCrashed("signal 11"), "* The device is supported\n"}, {"Stand-in renderer"}, kGlAbnormal},
    // After the strings, while releasing: the section from the strings, the line after it.
    {"OpenGlCrashAfterTheStrings", kDevice, "fail-at eglDestroyContext crash\n",
     {"Stand-in renderer", OpenGlCrashed("signal 11"), "Checking Vulkan ...\n"}, {}, kGlAbnormal},
    {"OpenGlExit1AtTheStrings", kDevice, "fail-at glGetString exit1\n", {OpenGlCrashed("exit code 1")},
     {"Stand-in renderer"}, kGlAbnormal},
    // A driver writing well-formed frames into the record, as many as it may hold: the child is
    // stopped as soon as it sends more than any probe does.
    {"VulkanFloodsTheRecordWithMarks", kDevice + "fail-at vkCreateInstance flood\n", "",
     {"Checking Vulkan ...\n" + VulkanCrashed("bad answer")}, {"Enumerate"}, kVkAbnormal},
    {"VulkanFloodsTheRecordWithAnswers", kDevice + "fail-at vkCreateInstance flood-answers\n", "",
     {"Checking Vulkan ...\n" + VulkanCrashed("bad answer")}, {"Enumerate"}, kVkAbnormal},
    {"BothHang", kDevice + "fail-at vkEnumeratePhysicalDevices hang\n", "fail-at eglInitialize hang\n",
     {kOpenGlNoAnswer, "Preparing physical devices ...\n" + kVulkanNoAnswer}, {}, kGlAbnormal | kVkAbnormal},
};

class ChildRunCase : public ChildRun, public ::testing::WithParamInterface<Case> {};

TEST_P(ChildRunCase, ReportsTheProbesEnd) {
    const Case& c = GetParam();
    const ChildRunResult run = RunRooted(c.driver, c.egl);
    ExpectWholeRun(run);
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), c.bits) << run.report;
    size_t at = 0;
    for (const std::string& line : c.lines) {
        const size_t found = run.report.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.report;
        if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(run.report.find(text), std::string::npos) << text;
    if ((c.bits & kGlAbnormal) != 0 && (c.bits & kVkAbnormal) != 0) {
        // Two hanging probes cost one limit and the hedge delay: OpenGL ran in a child of its
        // own while the Vulkan child still waited for its limit.
        EXPECT_TRUE(run.openGlBesideVulkan);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChildRunCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A forwarded display that accepts and never answers: the OpenGL answer comes from the next
// display path, and the report is the one of a machine whose displays all answer.
TEST_F(ChildRun, StaleDefaultDisplay) {
    const ChildRunResult reference = RunRooted(kDevice, "");
    const ChildRunResult run = RunRooted(kDevice, "fail-at eglInitialize hang default\n");
    ExpectWholeRun(run);
    EXPECT_EQ(run.report, reference.report);
    EXPECT_EQ(run.program.word, reference.program.word);
}

// The shipped program with its own limit of 20 seconds.
TEST(ChildRunShipped, VulkanHangInEnumeration) {
    const ChildRunResult run = RunWith(QUORVEL_PROGRAM, {}, kDevice + "fail-at vkEnumeratePhysicalDevices hang\n", "");
    EXPECT_TRUE(run.program.exited) << run.report;
    ASSERT_TRUE(run.program.hasWord) << run.report;
    EXPECT_NE(run.report.find("Preparing physical devices ...\n" + kVulkanNoAnswer), std::string::npos) << run.report;
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), kVkAbnormal);
    EXPECT_NE(run.report.find("\n*** "), std::string::npos) << run.report;
    EXPECT_NE(run.settings.find("version=3"), std::string::npos);
    EXPECT_FALSE(run.childLeft);
}

}  // namespace
