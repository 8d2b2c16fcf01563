// The child machinery with real processes: a small program supervises its own children, whose
// probes go through the real Vulkan loader to the test driver and through the stand-in EGL
// library, each made to crash, abort, exit or hang at a chosen step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace quorvel::probe {
namespace {

using test_support::TempDir;

struct Case {
    const char* name;
    std::string driver;  // the test Vulkan driver's scenario lines
    std::string egl;     // the stand-in EGL library's
    std::string vulkan;  // the program's line for each probe
    std::string openGl;
};

// A case is shown by its name, in the test's listing and its failures.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string kDevice = "device Example GPU\nheap 17179869184 1\n";
const std::string kVulkanDone = "vulkan completed 1:0 1:0=0 2:0 2:0=1 3:0 3:0=Example GPU 4:0 4:0=1";
const std::string kOpenGlDone = "opengl completed 1:0 1:0=default 3:0 3:0=Stand-in";

const Case kCases[] = {
    {"Normal", kDevice, "", kVulkanDone, kOpenGlDone},
    // OpenGL goes to a fresh child after the Vulkan child's end.
    {"VulkanCrashInCreateInstance", kDevice + "fail-at vkCreateInstance crash\n", "",
     "vulkan crashed (signal 11) 1:0", kOpenGlDone},
    {"VulkanAbortInEnumeration", kDevice + "fail-at vkEnumeratePhysicalDevices abort\n", "",
     "vulkan crashed (signal 6) 1:0 1:0=0 2:0", kOpenGlDone},
    {"VulkanExit0InADeviceQuery", kDevice + "fail-at vkGetPhysicalDeviceMemoryProperties exit0\n", "",
     "vulkan exit-code (exit code 0) 1:0 1:0=0 2:0 2:0=1 3:0 3:0=Example GPU 4:0", kOpenGlDone},
    {"VulkanExit1InCreateInstance", kDevice + "fail-at vkCreateInstance exit1\n", "",
     "vulkan exit-code (exit code 1) 1:0", kOpenGlDone},
    // OpenGL starts in a second child while Vulkan hangs.
    {"VulkanHangInEnumeration", kDevice + "fail-at vkEnumeratePhysicalDevices hang\n", "",
     "vulkan timed-out 1:0 1:0=0 2:0", kOpenGlDone},
    // The retry starts at the next display path.
    {"DefaultDisplayHangs", kDevice, "fail-at eglInitialize hang default\n", kVulkanDone,
     "opengl completed 2:0 2:0=surfaceless 3:0 3:0=Stand-in"},
    {"OpenGlCrashInCreateContext", kDevice, "fail-at eglCreateContext crash\n", kVulkanDone,
     "opengl crashed (signal 11) 1:0 1:0=default 3:0"},
    {"OpenGlExit1AtTheStrings", kDevice, "fail-at glGetString exit1\n", kVulkanDone,
     "opengl exit-code (exit code 1) 1:0 1:0=default 3:0"},
    {"BothHang", kDevice + "fail-at vkCreateInstance hang\n", "fail-at eglInitialize hang\n",
     "vulkan timed-out 1:0", "opengl timed-out 2:0"},
};

// A probe limit far above what a probe of these stand-ins takes on a machine eight times
// oversubscribed (about a second; the suite runs its tests side by side), and the hedge delay
// the scenarios of a slow probe or display wait for. A hang costs the whole limit, so it is not
// made larger than that margin needs.
const std::string kProbeLimit = "10000";
const std::string kHedgeDelay = "1000";

// The supervising program over the test driver and the stand-in EGL, as the scenarios say,
// with its probe limit and hedge delay in milliseconds. Each child writes its pid to pids.txt.
test_support::ProgramCall SupervisorCall(const TempDir& dir, const std::string& driver, const std::string& egl,
                                         const std::string& probeLimit, const std::string& hedgeDelay) {
    test_support::WriteFile(dir.File("driver.txt"), driver);
    test_support::WriteFile(dir.File("egl.txt"), egl);
    test_support::WriteFile(dir.File("icd.json"),
                            std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                                QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");
    test_support::ProgramCall call;
    call.program = QUORVEL_PROBE_CHILD;
    call.args = {probeLimit, hedgeDelay};
    call.removeEnvironment = {"VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY"};
    call.setEnvironment = {"VK_ICD_FILENAMES=" + dir.File("icd.json"), "NODEVICE_SELECT=1",
                           "QUORVEL_TEST_ICD_SCENARIO=" + dir.File("driver.txt"),
                           "QUORVEL_TEST_EGL_SCENARIO=" + dir.File("egl.txt"),
                           "LD_LIBRARY_PATH=" QUORVEL_STAND_IN_EGL_DIR,
                           "QUORVEL_TEST_CHILD_PIDS=" + dir.File("pids.txt"),
                           // In the sanitizer build a fault must still end the child by its signal.
                           "ASAN_OPTIONS=handle_segv=0"};
    // The test's patience: well beyond the longest limit a test here gives its probes.
    call.timeoutSeconds = 180;
    return call;
}

class ChildProcess : public ::testing::TestWithParam<Case> {};

TEST_P(ChildProcess, OutcomesAndNoChildLeft) {
    const Case& c = GetParam();
    const TempDir dir("quorvel-probe");
    const test_support::ProgramCall call = SupervisorCall(dir, c.driver, c.egl, kProbeLimit, kHedgeDelay);
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.vulkan + "\n" + c.openGl + "\n") << run.err;

    std::istringstream pids(test_support::ReadFile(dir.File("pids.txt")));
    int children = 0;
    for (pid_t pid; pids >> pid; ++children) {
        EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "child " << pid << " is still there";
    }
    EXPECT_GE(children, 1);
}

// Progress marks read only every two seconds, twice the hedge delay: every outcome is the same,
// each step still told, since a child's record is read whole whenever the run wakes (its end,
// the end of its record, a deadline) and a hang is decided on what the child had written by then.
TEST_P(ChildProcess, SameOutcomesWithMarksReadSparingly) {
    const Case& c = GetParam();
    const TempDir dir("quorvel-probe");
    test_support::ProgramCall call = SupervisorCall(dir, c.driver, c.egl, kProbeLimit, kHedgeDelay);
    call.args.push_back("2000");
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.vulkan + "\n" + c.openGl + "\n") << run.err;
}

// A driver flooding the record (16 MiB of marks, or of 1 MiB answers) while marks are read only
// every ten minutes: the full pipe is read at the next deadline (the hedge), and from then on as
// fast as the child writes, so each flood ends as it does when every write is read at once. A
// child left waiting on a full pipe after a pause would wait for the next deadline, the limit,
// and time out where the other completes.
//
// The hedge must come after the flood has filled the pipe: a look that finds the pipe nearly
// empty leaves the full pipe waiting for the next look, which here is the limit (on a machine
// eight times oversubscribed the child started late enough for a hedge of 1 s to look first,
// and the flood timed out however long the limit). 15 s is far beyond the time such a machine
// needs to start the child and fill its pipe. The 16 MiB then pass a pipe's worth per wake of
// the parent and of the child, some 3 to 5 s there; the limit leaves 25 s for them.
const std::string kFloodProbeLimit = "40000";
const std::string kFloodHedgeDelay = "15000";

TEST(ChildProcessEnd, AFloodEndsAlikeWhenMarksAreReadSparingly) {
    for (const std::string flood : {"flood", "flood-answers"}) {
        std::string outputs[2];
        for (int sparse = 0; sparse < 2; ++sparse) {
            const TempDir dir("quorvel-probe");
            test_support::ProgramCall call = SupervisorCall(
                dir, kDevice + "fail-at vkCreateInstance " + flood + "\n", "", kFloodProbeLimit, kFloodHedgeDelay);
            if (sparse == 1) call.args.push_back("600000");
            const test_support::ProgramRun run = test_support::RunProgram(call);
            ASSERT_TRUE(run.exited) << flood << ": " << run.err;
            EXPECT_EQ(run.exitCode, 0) << flood << ": " << run.err;
            outputs[sparse] = run.out;
        }
        EXPECT_EQ(outputs[1], outputs[0]) << flood;
        // The marks' flood is stopped at the first frame too many; OpenGL answers from a fresh child.
        if (flood == "flood") {
            EXPECT_EQ(outputs[1].rfind("vulkan bad-answer", 0), 0u) << outputs[1].substr(0, 200);
        }
        EXPECT_NE(outputs[1].find("\n" + kOpenGlDone + "\n"), std::string::npos) << flood;
    }
}

// The look before the flood: with a hedge of 10 ms the first look finds the pipe nearly empty,
// and the full pipe waits for the next look (2 s here, 100 ms in the program), once; then the
// child is read as it writes, and the flood ends as it does when every write is read at once.
TEST(ChildProcessEnd, AFloodAfterTheFirstLookWaitsForOneLookAtMost) {
    std::string outputs[2];
    for (int sparse = 0; sparse < 2; ++sparse) {
        const TempDir dir("quorvel-probe");
        test_support::ProgramCall call =
            SupervisorCall(dir, kDevice + "fail-at vkCreateInstance flood-answers\n", "", kFloodProbeLimit, "10");
        if (sparse == 1) call.args.push_back("2000");
        const test_support::ProgramRun run = test_support::RunProgram(call);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        outputs[sparse] = run.out;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[1].rfind("vulkan completed", 0), 0u) << outputs[1].substr(0, 200);
}

// A driver starts a helper, which holds the record's pipe open, then crashes: the crash is told
// at once (the probe limit is far away), and the helper goes with its child's process group;
// also where the kernel gives no pidfd and SIGCHLD tells the end.
class CrashBesideAHelper : public ::testing::TestWithParam<int> {};

TEST_P(CrashBesideAHelper, ToldAtOnce) {
    const TempDir dir("quorvel-probe");
    // A probe limit and a hedge delay beyond the test's patience: only the child's own end moves
    // the run on.
    test_support::ProgramCall call = SupervisorCall(
        dir, kDevice + "start-at vkCreateInstance helper " + dir.File("helper.txt") + "\nfail-at vkCreateInstance crash\n",
        "", "600000", "600000");
    if (GetParam() != 0) {
        call.refusedSystemCall = SYS_pidfd_open;
        call.refusedWith = GetParam();
    }
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_TRUE(run.exited) << "still waiting on the helper's pipe: " << run.err;
    EXPECT_EQ(run.out, "vulkan crashed (signal 11) 1:0\n" + kOpenGlDone + "\n") << run.err;
    std::istringstream helpers(test_support::ReadFile(dir.File("helper.txt")));
    int count = 0;
    for (pid_t pid; helpers >> pid; ++count) {
        EXPECT_TRUE(test_support::ProcessEnded(pid)) << "helper " << pid << " outlived its child";
        ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(count, 1);
}

INSTANTIATE_TEST_SUITE_P(PidFd, CrashBesideAHelper, ::testing::Values(0, ENOSYS, EPERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Given") : std::string("Refused") + strerrorname_np(info.param);
                         });

// The caller's descriptors left inheritable (a log, the writing end of a pipe it reads) do not
// reach a child that runs the program anew: it holds its record's pipe and 0 to 2 on the null
// device.
TEST(ChildProcessEnd, HoldsOnlyItsPipeAndTheNullDevice) {
    const TempDir dir("quorvel-probe");
    test_support::CallersDescriptors caller(dir.path());
    test_support::ProgramCall call =
        SupervisorCall(dir, kDevice + "descriptors " + dir.File("fds.txt") + "\n", "", kProbeLimit, kHedgeDelay);
    call.inheritedDescriptors = {caller.log, caller.pipe[1]};
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.out, kVulkanDone + "\n" + kOpenGlDone + "\n") << run.err;
    EXPECT_EQ(test_support::DescriptorListing(dir.File("fds.txt"), caller),
              "0 /dev/null\n1 /dev/null\n2 /dev/null\npipe\n");
}

// A driver that widens the record's pipe to 1 MiB and keeps it full from four threads: whenever
// the parent looks, it finds the pipe full, yet it takes a slice at most (far less than the pipe
// holds) before it goes back to its deadlines; and it keeps reading while the child writes.
TEST(ChildProcessEnd, AWidenedPipeIsReadASliceAtATime) {
    const TempDir dir("quorvel-probe");
    test_support::ProgramCall call = SupervisorCall(dir, kDevice + "fail-at vkCreateInstance flood-wide\n", "", "0", "0");
    call.args = {"looks"};
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_TRUE(run.exited) << run.err;
    size_t largest = 0, total = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "largest %zu total %zu", &largest, &total), 2) << run.out << run.err;
    EXPECT_GE(total, 8u << 20) << run.out;
    EXPECT_LE(largest, 512u << 10) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ChildProcess, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::probe
