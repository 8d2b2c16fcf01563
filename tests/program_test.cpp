// The real Linux program, run as a user runs it: report destination, report bytes, settings
// file beside the executable, exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::ReadFile;
using test_support::ReportFiles;
using test_support::TempDir;

ProgramRun RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir) {
    test_support::ProgramCall call;
    call.program = exe;
    call.args = args;
    call.workDir = workDir;
    return test_support::RunProgram(call);
}

std::string Install(const TempDir& dir, const std::string& relative) {
    const std::string exe = dir.File(relative);
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(QUORVEL_PROGRAM, exe);
    return exe;
}

TEST(Program, WritesTheLogFileAndExitsWithTheSummary) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "bin/quorvel");
    const std::string work = dir.File("work");
    fs::create_directories(work);
    const ProgramRun run = RunProgram(exe, {}, work);
    EXPECT_EQ(run.out, "create file\r\n");
    ASSERT_EQ(run.reportFiles.size(), 1u);
    const std::string& report = run.report;
    const std::string head = "OpenGL and Vulkan test application version: 5.1\r\n\r\nReading config file...\r\n";
    EXPECT_EQ(report.compare(0, head.size(), head), 0) << report;
    ASSERT_TRUE(run.hasWord) << report;
    const RunResult word = run.word;
    EXPECT_EQ(run.exitCode, LinuxExitStatus(word));
    for (size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\n') {
            ASSERT_TRUE(i > 0 && report[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    // The settings file is beside the executable, whatever the current directory.
    const std::string settings = ReadFile(dir.File("bin/quorvel.ini"));
    EXPECT_NE(settings.find("[quorvel]"), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(work + "/quorvel.ini"));
}

TEST(Program, DiscardsTheReportForOtherCommandLines) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-1"}, {"x", "-2"}, {"x", "y", "-1"}}) {
        const ProgramRun run = RunProgram(exe, args, dir.path());
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(ReportFiles(dir.path()).empty());
    }
    const ProgramRun run = RunProgram(exe, {"x", "a-1"}, dir.path());
    EXPECT_EQ(ReportFiles(dir.path()).size(), 1u);
    EXPECT_EQ(run.out, "create file\r\n");
}

TEST(Program, SettingsFileNeverReplacesTheExecutable) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "my.tools/quorvel");
    const uintmax_t size = fs::file_size(exe);
    RunProgram(exe, {"-1"}, dir.path());
    EXPECT_EQ(fs::file_size(exe), size);
    EXPECT_TRUE(fs::exists(dir.File("my.tools/quorvel.ini")));
    EXPECT_FALSE(fs::exists(dir.File("my.ini")));
}

}  // namespace
}  // namespace quorvel
