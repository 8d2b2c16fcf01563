// Whole runs of the real program whose drivers crash, exit or hang: the test Vulkan driver
// (tests/icd) and the stand-in EGL library fail at a chosen step inside the probe children,
// and the run must still write its whole report, its word with the probe's bit, and its
// settings file, and leave no child behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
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
    std::string binFolder;         // beside the program after the run: each name and mode, a line
    std::string workFolder;        // the same of the current folder (the report)
    bool childLeft = false;        // a process of the program's file after the run
    // Seen while it ran: an OpenGL-only child beside a child that holds the Vulkan probe.
    bool openGlBesideVulkan = false;
};

// The process ids listed in a file, one a line.
std::vector<pid_t> PidsIn(const std::string& file) {
    std::istringstream text(support::ReadFile(file));
    std::vector<pid_t> pids;
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    return pids;
}

// Every process listed in the file has ended (and is killed, should the test fail).
void ExpectAllEnded(const std::string& file) {
    const std::vector<pid_t> started = PidsIn(file);
    EXPECT_FALSE(started.empty()) << "the driver started nothing";
    for (const pid_t pid : started) {
        EXPECT_TRUE(support::ProcessEnded(pid)) << "process " << pid << " outlived the run";
        ::kill(pid, SIGKILL);
    }
}

// The names in a folder, sorted, each with its permission bits: "quorvel.ini 644\n".
std::string Listing(const std::string& folder) {
    std::vector<std::string> lines;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info {};
            if (name == "." || name == ".." || ::lstat((folder + "/" + name).c_str(), &info) != 0) continue;
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
            lines.push_back(name + " " + mode + "\n");
        }
        closedir(dir);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// How the test calls the program, beyond what every run sets.
using Tailor = std::function<void(support::ProgramCall& call, const std::string& dir)>;

// The program in a folder of its own, beside a settings file of another version (so a run
// that writes it back leaves it recognisably changed).
ChildRunResult RunWith(const std::string& program, const std::vector<std::string>& args, const std::string& driver,
            const std::string& egl, const Tailor& tailor = {}) {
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
    if (tailor) tailor(call, dir.path());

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
    run.binFolder = Listing(dir.File("bin"));
    run.workFolder = Listing(dir.File("work"));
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

    static ChildRunResult RunRooted(const std::string& driver, const std::string& egl, const Tailor& tailor = {}) {
        return RunWith(Rooted(), {root_->path()}, driver, egl, tailor);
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

// A case is shown by its name, in the test's listing and its failures.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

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

// The program's peak resident memory so far (VmHWM), in KiB; 0 once it cannot be read.
long PeakKiB(pid_t pid) {
    std::istringstream status(support::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// A driver that widens the record's pipe (1 MiB, or 64 MiB where it may) and keeps it full from
// four threads, so that a read of it may never come back short: the parent still reads it a
// slice at a time, judges the flood as it does any other and stops it. Its memory stays within
// twice the record's limit above that of a run whose driver answers, and the run ends long before
// the probe's limit would have ended it. (How full the parent finds a 1 MiB pipe depends on the
// machine's load; the slice itself is shown in ChildProcessEnd.AWidenedPipeIsReadASliceAtATime.)
TEST_F(ChildRun, AWidenedRecordPipeKeptFull) {
    const auto measured = [](long& peak, std::chrono::milliseconds& took) {
        return [&peak, &took](support::ProgramCall& call, const std::string&) {
            const auto start = std::chrono::steady_clock::now();
            call.whileRunning = [&peak, &took, start](pid_t program) {
                peak = std::max(peak, PeakKiB(program));
                took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            };
        };
    };
    long referencePeak = 0, floodPeak = 0;
    std::chrono::milliseconds referenceTook{0}, floodTook{0};
    const ChildRunResult reference = RunRooted(kDevice, "", measured(referencePeak, referenceTook));
    const ChildRunResult run = RunRooted(kDevice + "fail-at vkCreateInstance flood-wide\n", "", measured(floodPeak, floodTook));
    ExpectWholeRun(run);
    EXPECT_NE(run.report.find("Checking Vulkan ...\n" + VulkanCrashed("bad answer")), std::string::npos) << run.report;
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), kVkAbnormal) << run.report;
    ASSERT_GT(referencePeak, 0);
    constexpr long kRecordLimitKiB = static_cast<long>((16u << 20) / 1024);
    EXPECT_LE(floodPeak - referencePeak, 2 * kRecordLimitKiB) << "peak " << floodPeak << " KiB, reference " << referencePeak;
    // The rooted program's probe limit is 8 s: the flood must not hold the run past it.
    EXPECT_LT(floodTook, referenceTook + std::chrono::seconds(8)) << floodTook.count() << " ms";
}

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

// A caller that ignores SIGCHLD hands that on through exec; the run still tells how each probe
// child ended.
TEST_F(ChildRun, CallerIgnoresChildSignal) {
    const Tailor ignoring = [](support::ProgramCall& call, const std::string&) { call.ignoreChildSignal = true; };
    const ChildRunResult reference = RunRooted(kDevice, "");
    const ChildRunResult run = RunRooted(kDevice, "", ignoring);
    ExpectWholeRun(run);
    EXPECT_EQ(run.report, reference.report);

    const ChildRunResult crashed = RunRooted(kDevice + "fail-at vkCreateInstance crash\n", "", ignoring);
    ExpectWholeRun(crashed);
    EXPECT_NE(crashed.report.find(VulkanCrashed("signal 11")), std::string::npos) << crashed.report;
}

// What a driver starts in a probe child: a helper in the child's process group, or a daemon in
// a session of its own whose parent is gone; none outlives the run, whether the driver then
// crashes or answers.
struct Started {
    const char* name;
    std::string driver;  // "PIDS" stands for the file where each started process writes its id
    std::string line;    // in the report
    uint32_t bits;
};

const Started kStarted[] = {
    {"HelperThenCrash", "start-at vkCreateInstance helper PIDS\nfail-at vkCreateInstance crash\n",
     VulkanCrashed("signal 11"), kVkAbnormal},
    {"DaemonThenCrash", "start-at vkEnumeratePhysicalDevices daemon PIDS\nfail-at vkEnumeratePhysicalDevices crash\n",
     VulkanCrashed("signal 11"), kVkAbnormal},
    {"DaemonThenAnswers", "start-at vkCreateInstance daemon PIDS\n", "* The device is supported\n", 0},
    {"HelperAndDaemon", "start-at vkCreateInstance helper PIDS\nstart-at vkEnumeratePhysicalDevices daemon PIDS\n",
     "* The device is supported\n", 0},
};

void PrintTo(const Started& c, std::ostream* out) { *out << c.name; }

std::string WithPids(std::string text, const std::string& file) {
    for (size_t at; (at = text.find("PIDS")) != std::string::npos;) text.replace(at, 4, file);
    return text;
}

class DriverStarts : public ChildRun, public ::testing::WithParamInterface<Started> {};

TEST_P(DriverStarts, NothingOutlivesTheRun) {
    const Started& c = GetParam();
    const TempDir pids("quorvel-started");
    const ChildRunResult run = RunRooted(kDevice + WithPids(c.driver, pids.File("pids")), "");
    ExpectWholeRun(run);
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), c.bits) << run.report;
    EXPECT_NE(run.report.find(c.line), std::string::npos) << run.report;
    ExpectAllEnded(pids.File("pids"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverStarts, ::testing::ValuesIn(kStarted),
                         [](const ::testing::TestParamInfo<Started>& info) { return std::string(info.param.name); });

// A mount namespace of its own can be had here: root's, or one any user gets from the kernel.
bool MountNamespaceAvailable() {
    return ::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0 ||
           ::system("unshare --mount --map-root-user --propagation private true >/dev/null 2>&1") == 0;
}

// The program runs in a mount namespace where /proc is an empty folder (a tmpfs mounted over it).
// It cannot find its own file there: no settings file is read or written.
void WithoutProc(support::ProgramCall& call) {
    std::string line = "mount -t tmpfs none /proc && exec '" + call.program + "'";
    for (const std::string& word : call.args) line += " '" + word + "'";
    call.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", line};
    if (::geteuid() != 0) call.args.insert(call.args.begin(), "--map-root-user");
    call.program = "unshare";
}

// Without /proc, what the drivers start is still found, through the process ids handed out
// during the run, and ended with the run.
TEST_P(DriverStarts, NothingOutlivesTheRunWithoutProc) {
    const Started& c = GetParam();
    if (!MountNamespaceAvailable()) GTEST_SKIP() << "no mount namespace to be had (unshare)";
    const TempDir pids("quorvel-started");
    const ChildRunResult run = RunRooted(kDevice + WithPids(c.driver, pids.File("pids")), "",
                                         [](support::ProgramCall& call, const std::string&) { WithoutProc(call); });
    EXPECT_TRUE(run.program.exited) << "signal " << run.program.signal << "\n" << run.report;
    ASSERT_TRUE(run.program.hasWord) << run.program.err << run.report;
    EXPECT_EQ(run.program.word & (kGlAbnormal | kVkAbnormal), c.bits) << run.report;
    EXPECT_NE(run.report.find(c.line), std::string::npos) << run.report;
    EXPECT_FALSE(run.childLeft);
    ExpectAllEnded(pids.File("pids"));
}

// Killed while a driver hangs: the run ends what the drivers started, then ends by the same signal.
class KilledRun : public ChildRun, public ::testing::WithParamInterface<int> {};

TEST_P(KilledRun, EndsWhatDriversStartedThenEndsBySignal) {
    const int sig = GetParam();
    const TempDir pids("quorvel-started");
    const std::string file = pids.File("pids");
    const ChildRunResult run =
        RunRooted(kDevice + "start-at vkEnumeratePhysicalDevices daemon " + file +
                      "\nfail-at vkEnumeratePhysicalDevices hang\n",
                  "", [&](support::ProgramCall& call, const std::string&) {
                      call.whileRunning = [file, sig, sent = false](pid_t program) mutable {
                          if (!sent && !PidsIn(file).empty()) sent = ::kill(program, sig) == 0;
                      };
                  });
    EXPECT_FALSE(run.program.exited);
    EXPECT_EQ(run.program.signal, sig);
    EXPECT_FALSE(run.childLeft);
    ExpectAllEnded(file);
}

// The same without /proc: the signal's handler looks through the process ids instead.
TEST_P(KilledRun, EndsWhatDriversStartedWithoutProc) {
    const int sig = GetParam();
    if (!MountNamespaceAvailable()) GTEST_SKIP() << "no mount namespace to be had (unshare)";
    const TempDir pids("quorvel-started");
    const std::string file = pids.File("pids");
    const ChildRunResult run =
        RunRooted(kDevice + "start-at vkEnumeratePhysicalDevices daemon " + file +
                      "\nfail-at vkEnumeratePhysicalDevices hang\n",
                  "", [&](support::ProgramCall& call, const std::string&) {
                      WithoutProc(call);
                      call.whileRunning = [file, sig, sent = false](pid_t program) mutable {
                          if (!sent && !PidsIn(file).empty()) sent = ::kill(program, sig) == 0;
                      };
                  });
    EXPECT_FALSE(run.program.exited);
    EXPECT_EQ(run.program.signal, sig);
    EXPECT_FALSE(run.childLeft);
    ExpectAllEnded(file);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// The caller's file-size limit (RLIMIT_FSIZE: half a KiB, below the report's size and above the
// settings file's, or nothing at all): a write past it fails instead of ending the program by
// SIGXFSZ. The report is cut at the limit, the settings file is replaced only where its new text
// fits (never left half written), and the run still ends with its word and ends what its
// drivers started.
class FileSizeLimit : public ChildRun, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileSizeLimit, RunEndsWithItsWord) {
    const size_t limit = GetParam();
    const TempDir pids("quorvel-started");
    const std::string driver = kDevice + "start-at vkCreateInstance daemon " + pids.File("pids") + "\n";
    const ChildRunResult reference = RunRooted(kDevice, "");
    const ChildRunResult run = RunRooted(driver, "", [&](support::ProgramCall& call, const std::string&) {
        // The soft limit only: the daemon lifts its own to write down its id for the test.
        call.args.insert(call.args.begin(), {"--fsize=" + std::to_string(limit) + ":unlimited", call.program});
        call.program = "prlimit";
    });
    EXPECT_TRUE(run.program.exited) << "signal " << run.program.signal;
    EXPECT_EQ(run.program.exitCode, reference.program.exitCode);
    EXPECT_EQ(run.program.report, reference.program.report.substr(0, limit));
    EXPECT_FALSE(run.childLeft);
    ExpectAllEnded(pids.File("pids"));
    // Replaced whole, or left as it was (with no copy kept, it is not recreated either); no
    // temporary file left beside it.
    if (reference.settings.size() <= limit) {
        EXPECT_EQ(run.settings, reference.settings);
        EXPECT_EQ(run.binFolder, reference.binFolder);
    } else {
        EXPECT_EQ(run.settings, "[quorvel]\nversion=2\n");
        EXPECT_EQ(run.binFolder, "quorvel 755\nquorvel.ini 644\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileSizeLimit, ::testing::Values(512, 0));

// Every file the program makes is 0644 less the caller's umask, whatever that umask allows: the
// report, and the settings file made anew (its version another, here, so it is recreated). The
// copy of the old settings file keeps that file's mode.
struct Umask {
    const char* name;
    const char* umask;
    const char* made;  // the mode of what the run made
};

void PrintTo(const Umask& c, std::ostream* out) { *out << c.name; }

class NewFiles : public ChildRun, public ::testing::WithParamInterface<Umask> {};

TEST_P(NewFiles, HaveOneMode) {
    const Umask& c = GetParam();
    const ChildRunResult run = RunRooted(kDevice, "", [&](support::ProgramCall& call, const std::string& dir) {
        ASSERT_EQ(::chmod((dir + "/bin/quorvel.ini").c_str(), 0640), 0);
        std::string line = std::string("umask ") + c.umask + "; exec";
        line += " '" + call.program + "'";
        for (const std::string& word : call.args) line += " '" + word + "'";
        call.args = {"-c", line};
        call.program = "/bin/sh";
    });
    ExpectWholeRun(run);
    EXPECT_EQ(run.binFolder, std::string("quorvel 755\nquorvel.ini ") + c.made + "\nquorvel.ini.bak 640\n");
    ASSERT_EQ(run.program.reportFiles.size(), 1u);
    const std::string& report = run.program.reportFiles[0];
    EXPECT_EQ(run.workFolder, report.substr(report.rfind('/') + 1) + " " + c.made + "\n");
}

INSTANTIATE_TEST_SUITE_P(CallersUmask, NewFiles,
                         ::testing::Values(Umask{"None", "000", "644"}, Umask{"Usual", "022", "644"},
                                           Umask{"GroupWrites", "002", "644"}, Umask{"Private", "077", "600"}),
                         [](const ::testing::TestParamInfo<Umask>& info) { return std::string(info.param.name); });

// Follows the system calls of the program's first thread (a shell that stopped itself before it
// runs the program through exec) and, on the first fsync of a file whose path passes `wanted`,
// sends that thread the signal there and lets the program go on. False when the program ended
// before any such call; its end is left for the caller to collect.
bool SignalInFsync(pid_t pid, const std::function<bool(const std::string&)>& wanted, int sig) {
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return false;
    ::kill(pid, SIGCONT);
    int inject = 0;
    for (;;) {
        // A look first, so that an end stays the caller's to collect.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0 ||
            info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
        inject = 0;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 && call.op == PTRACE_SYSCALL_INFO_ENTRY &&
                call.entry.nr == SYS_fsync) {
                char target[PATH_MAX] = {};
                const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[0]);
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (n > 0 && wanted(std::string(target, static_cast<size_t>(n)))) {
                    ::syscall(SYS_tgkill, pid, pid, sig);
                    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                    return true;
                }
            }
        } else if (status >> 16 == 0) {
            inject = stop;  // a signal for the program: passed on
        }
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, inject) != 0) return false;
    }
}

// A signal that ends the program while it writes a settings file (held in the fsync of the
// temporary file): the temporary file is removed before the program ends by the signal, and the
// settings file stays as it was. Both replacements: the copy kept of a file of another version,
// and the save at the end over a file of this version that lacks its keys.
struct SignalledSave {
    const char* name;
    const char* settings;  // the settings file before the run
    const char* temporary; // how the name of the temporary file to stop in begins
    int sig;
};

void PrintTo(const SignalledSave& c, std::ostream* out) { *out << c.name; }

class SignalDuringSave : public ChildRun, public ::testing::WithParamInterface<SignalledSave> {};

TEST_P(SignalDuringSave, LeavesNoTemporaryFile) {
    const SignalledSave& c = GetParam();
    bool held = false;
    const ChildRunResult run = RunRooted(kDevice, "", [&](support::ProgramCall& call, const std::string& dir) {
        support::WriteFile(dir + "/bin/quorvel.ini", c.settings);
        std::string line = "kill -STOP $$; exec '" + call.program + "'";
        for (const std::string& word : call.args) line += " '" + word + "'";
        call.args = {"-c", line};
        call.program = "/bin/sh";
        const std::string temporary = dir + "/bin/" + c.temporary;
        call.whileRunning = [&held, temporary, sig = c.sig, tried = false](pid_t program) mutable {
            if (tried) return;
            tried = true;
            held = SignalInFsync(program, [&](const std::string& path) { return path.rfind(temporary, 0) == 0; }, sig);
        };
    });
    ASSERT_TRUE(held) << "never in the fsync of " << c.temporary << "...\n" << run.report;
    EXPECT_FALSE(run.program.exited);
    EXPECT_EQ(run.program.signal, c.sig);
    EXPECT_EQ(run.settings, c.settings);
    EXPECT_EQ(run.binFolder, "quorvel 755\nquorvel.ini 644\n");
    EXPECT_FALSE(run.childLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringSave,
    ::testing::Values(SignalledSave{"CopyOfAnotherVersion", "[quorvel]\nversion=2\n", ".quorvel.ini.bak.", SIGTERM},
                      SignalledSave{"SaveAtTheEnd", "[quorvel]\nversion=3\n", ".quorvel.ini.", SIGTERM},
                      SignalledSave{"SaveAtTheEndByHangup", "[quorvel]\nversion=3\n", ".quorvel.ini.", SIGHUP}),
    [](const ::testing::TestParamInfo<SignalledSave>& info) { return std::string(info.param.name); });

// A caller that started a process of its own and then ran the program through exec hands that
// process over as the program's child: it is the caller's, and outlives the run.
TEST_F(ChildRun, CallersOwnProcessIsLeftBe) {
    const TempDir dir("quorvel-caller");
    const std::string file = dir.File("caller-child");
    const ChildRunResult run = RunRooted(kDevice, "", [&](support::ProgramCall& call, const std::string&) {
        const std::string exe = call.program;
        const std::string root = call.args.at(0);
        call.program = "/bin/sh";
        call.args = {"-c", "sleep 60 & echo $! >" + file + "; exec " + exe + " " + root};
    });
    ExpectWholeRun(run);
    const std::vector<pid_t> callers = PidsIn(file);
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(::kill(callers[0], 0), 0) << "the caller's process was ended";
    const std::string stat = support::ReadFile("/proc/" + std::to_string(callers[0]) + "/stat");
    EXPECT_EQ(stat.find(") Z "), std::string::npos) << stat;
    ::kill(callers[0], SIGKILL);
}

// quorvel-support capture runs the same probes: what their drivers start ends with it too.
TEST_F(ChildRun, CaptureEndsWhatDriversStart) {
    const TempDir pids("quorvel-started");
    const ChildRunResult run = RunWith(QUORVEL_SUPPORT, {"capture", "-o", "machine.json"},
                                       kDevice + "start-at vkCreateInstance daemon " + pids.File("pids") + "\n", "");
    EXPECT_TRUE(run.program.exited) << run.program.err;
    EXPECT_EQ(run.program.exitCode, 0) << run.program.err;
    EXPECT_FALSE(run.childLeft);
    ExpectAllEnded(pids.File("pids"));
}

// A caller's log and the writing end of a pipe it reads, left inheritable: the probe child (a
// copy of the run, which never runs exec) holds the record's pipe and 0 to 2 on the null
// device, nothing else; the caller's pipe ends with the run.
TEST_F(ChildRun, CallersDescriptorsStayWithTheRun) {
    const TempDir dir("quorvel-descriptors");
    support::CallersDescriptors caller(dir.path());
    const std::string listed = dir.File("descriptors");
    const ChildRunResult run = RunRooted(kDevice + "start-at vkCreateInstance daemon " + dir.File("pids") +
                                             "\ndescriptors " + listed + "\n",
                                         "", [&](support::ProgramCall& call, const std::string&) {
                                             call.inheritedDescriptors = {caller.log, caller.pipe[1]};
                                         });
    ExpectWholeRun(run);
    EXPECT_EQ(support::DescriptorListing(listed, caller), "0 /dev/null\n1 /dev/null\n2 /dev/null\npipe\n");
    EXPECT_TRUE(caller.PipeEndsWhenReleased());
    ExpectAllEnded(dir.File("pids"));
}

// The process limit reached (RLIMIT_NPROC: 0 to 3 processes or threads left to the run): no
// child, or no thread, can be started; the probes run in the run's own process or are
// supervised on its own thread, and the report, the word and the settings are those of a run
// without the limit. Root ignores the limit: the runs are made as a user of their own.
class ProcessLimit : public ChildRun, public ::testing::WithParamInterface<int> {
protected:
    static constexpr const char* kUser = "quorvel-test-nproc";

    // The user's tasks (threads included, as the limit counts them) running now.
    static long TasksOf(uid_t uid) {
        long tasks = 0;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return -1;
        while (const dirent* entry = readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::istringstream status(support::ReadFile("/proc/" + pid + "/status"));
            bool mine = false;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Uid:", 0) == 0) mine = std::stol(line.substr(4)) == static_cast<long>(uid);
                if (mine && line.rfind("Threads:", 0) == 0) tasks += std::stol(line.substr(8));
            }
        }
        closedir(proc);
        return tasks;
    }
};

TEST_P(ProcessLimit, RunsAsWithoutIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the process limit binds users other than root: making one needs root";
    if (::getpwnam(kUser) == nullptr) {
        const std::string make = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                             "--shell /usr/sbin/nologin ") + kUser + " >/dev/null 2>&1";
        [[maybe_unused]] const int made = std::system(make.c_str());
    }
    const passwd* user = ::getpwnam(kUser);
    if (user == nullptr) GTEST_SKIP() << "the user " << kUser << " could not be made (useradd)";
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    ASSERT_EQ(::chmod(root_->path().c_str(), 0755), 0);

    // One run at a time as this user, in this process and in any other test run on the machine:
    // the limit counts every task of the user.
    const int lock = ::open("/tmp/quorvel-test-nproc.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto asUser = [&](long above) {
        return [&, above](support::ProgramCall& call, const std::string& dir) {
            const std::string tree = "chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " " + dir;
            ASSERT_EQ(std::system(tree.c_str()), 0);
            call.userId = static_cast<int>(uid);
            call.groupId = static_cast<int>(gid);
            // The program itself is the first of its user's tasks beyond those running now.
            call.processLimit = above < 0 ? -1 : TasksOf(uid) + 1 + above;
            // The leak checker needs a thread of its own at the end.
            for (std::string& variable : call.setEnvironment) {
                if (variable.rfind("ASAN_OPTIONS=", 0) == 0) variable = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0";
            }
        };
    };
    const ChildRunResult reference = RunRooted(kDevice, "", asUser(-1));
    const ChildRunResult run = RunRooted(kDevice, "", asUser(GetParam()));
    ::close(lock);
    ExpectWholeRun(reference);
    ExpectWholeRun(run);
    EXPECT_EQ(run.program.exitCode, reference.program.exitCode);
    EXPECT_EQ(run.report, reference.report);
}

INSTANTIATE_TEST_SUITE_P(TasksLeft, ProcessLimit, ::testing::Values(0, 1, 2, 3));

}  // namespace
