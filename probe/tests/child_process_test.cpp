// The child machinery with real processes: a small program supervises its own children, whose
// probes go through the real Vulkan loader to the test driver and through the stand-in EGL
// library, each made to crash, abort, exit or hang at a chosen step.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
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

class ChildProcess : public ::testing::TestWithParam<Case> {};

TEST_P(ChildProcess, OutcomesAndNoChildLeft) {
    const Case& c = GetParam();
    const TempDir dir("quorvel-probe");
    test_support::WriteFile(dir.File("driver.txt"), c.driver);
    test_support::WriteFile(dir.File("egl.txt"), c.egl);
    test_support::WriteFile(dir.File("icd.json"),
                            std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                                QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");
    test_support::ProgramCall call;
    call.program = QUORVEL_PROBE_CHILD;
    // Limits far above what a probe of these stand-ins takes, far below the test's patience.
    call.args = {"4000", "1000"};
    call.removeEnvironment = {"VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY"};
    call.setEnvironment = {"VK_ICD_FILENAMES=" + dir.File("icd.json"), "NODEVICE_SELECT=1",
                           "QUORVEL_TEST_ICD_SCENARIO=" + dir.File("driver.txt"),
                           "QUORVEL_TEST_EGL_SCENARIO=" + dir.File("egl.txt"),
                           "LD_LIBRARY_PATH=" QUORVEL_STAND_IN_EGL_DIR,
                           "QUORVEL_TEST_CHILD_PIDS=" + dir.File("pids.txt"),
                           // In the sanitizer build a fault must still end the child by its signal.
                           "ASAN_OPTIONS=handle_segv=0"};
    call.timeoutSeconds = 60;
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

INSTANTIATE_TEST_SUITE_P(Scenarios, ChildProcess, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::probe
