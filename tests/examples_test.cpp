// The shell and Python examples an installer copies (packaging/examples), run around the real
// program through the wrappers installers put around it: a time-out's status, a wrapper's own
// failure, a signal and a missing report are never read as a word.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace {

namespace support = quorvel::test_support;

const std::string kDevice =
    "device Example GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\napi-version 0x4030fa\nheap 17179869184 1\n";
const std::string kHang = kDevice + "fail-at vkEnumeratePhysicalDevices hang\n";

struct Case {
    const char* name;
    std::string driver;   // the test Vulkan driver's scenario
    std::string wrapper;  // the wrapper's body; QUORVEL is the program
    int exampleStatus;    // 0: a word was read; 1: none
    std::string second;   // the example's second line (a word's: a prefix of it)
};

const Case kCases[] = {
    // The program's own limit for a hanging probe is longer than the time-out.
    {"TimeOut", kHang, "exec timeout 2 QUORVEL", 1,
     "quorvel gave no word: timed out (status 124); keep the installer's default"},
    {"TimeOutByKill", kHang, "exec timeout -s KILL 2 QUORVEL", 1,
     "quorvel gave no word: ended by signal 9 (status 137); keep the installer's default"},
    {"WrapperFailed", kDevice, "exec timeout --no-such-option 2 QUORVEL", 1,
     "quorvel gave no word: not run (status 125); keep the installer's default"},
    {"NotExecutable", kDevice, "exec /dev/null", 1,
     "quorvel gave no word: not run (status 126); keep the installer's default"},
    {"NotFound", kDevice, "exec /nonexistent/quorvel", 1,
     "quorvel gave no word: not run (status 127); keep the installer's default"},
    // A status that would be a summary (OpenGL and Vulkan), but no report stands behind it.
    {"NoReport", kDevice, "exit 3", 1,
     "quorvel gave no word: no report with a return line (status 3); keep the installer's default"},
    {"OneArgumentNoReport", kDevice, "exec QUORVEL /noreport", 1, "quorvel gave no word: no report with a return line"},
    // The run's word, also when a wrapper's time-out came only after the report was closed.
    {"Answered", kDevice, "exec timeout 100 QUORVEL", 0, "offer "},
    {"TimeOutAfterTheReport", kDevice, "QUORVEL; exit 124", 0, "offer "},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Examples : public ::testing::TestWithParam<Case> {};

TEST_P(Examples, TellAWordFromAWrappersStatus) {
    const Case& c = GetParam();
    const support::TempDir dir("quorvel-examples");
    const std::string exe = dir.File("bin/quorvel");
    support::MakeDirs(dir.File("bin"));
    ASSERT_TRUE(support::CopyFile(QUORVEL_PROGRAM, exe));
    support::WriteFile(dir.File("driver.txt"), c.driver);
    support::WriteFile(dir.File("egl.txt"), "");
    support::WriteFile(dir.File("icd.json"),
                       std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") +
                           QUORVEL_TEST_ICD + "\", \"api_version\": \"1.3.250\"}}\n");
    std::string body = c.wrapper;
    for (size_t at = body.find("QUORVEL"); at != std::string::npos; at = body.find("QUORVEL", at)) {
        body.replace(at, 7, exe);
    }
    const std::string wrapper = dir.File("wrapper.sh");
    support::WriteFile(wrapper, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);

    for (const std::vector<std::string>& example :
         {std::vector<std::string>{"sh", QUORVEL_SOURCE_DIR "/packaging/examples/quorvel_word.sh"},
          std::vector<std::string>{"python3", QUORVEL_SOURCE_DIR "/packaging/examples/quorvel_word.py"}}) {
        SCOPED_TRACE(example[0]);
        support::ProgramCall call;
        call.program = example[0];
        call.args = {example[1], wrapper};
        call.workDir = dir.path();
        call.removeEnvironment = {"VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY"};
        call.setEnvironment = {"VK_ICD_FILENAMES=" + dir.File("icd.json"), "NODEVICE_SELECT=1",
                               "QUORVEL_TEST_ICD_SCENARIO=" + dir.File("driver.txt"),
                               "QUORVEL_TEST_EGL_SCENARIO=" + dir.File("egl.txt"),
                               "LD_LIBRARY_PATH=" QUORVEL_STAND_IN_EGL_DIR};
        call.timeoutSeconds = 120;
        const support::ProgramRun run = support::RunProgram(call);
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.exitCode, c.exampleStatus) << run.out << run.err;
        const size_t firstEnd = run.out.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << run.out;
        const std::string first = run.out.substr(0, firstEnd);
        const std::string second = run.out.substr(firstEnd + 1, run.out.find('\n', firstEnd + 1) - firstEnd - 1);
        if (c.exampleStatus == 0) {
            EXPECT_EQ(first.rfind("word: 0", 0), 0u) << run.out;
        } else {
            EXPECT_EQ(first, "word: ?") << run.out;
        }
        EXPECT_EQ(second.rfind(c.second, 0), 0u) << run.out;
        // A word is never followed by advice drawn from no word.
        if (c.exampleStatus != 0) {
            EXPECT_EQ(run.out.find("offer"), std::string::npos) << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Wrappers, Examples, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
