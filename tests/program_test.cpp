// The real Linux program, run as a user runs it: report destination, report bytes, settings
// file beside the executable, exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "app/run.h"
#include "common/text.h"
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

// The log-file names of this minute and the next, in case the minute turns during a run.
std::vector<std::string> LogFileNamesAroundNow() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    const std::wstring computer = ComputerNameFromHostName(host);
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t at : {now, now + 60}) {
        std::tm parts{};
        localtime_r(&at, &parts);
        const LocalTime time{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
        names.push_back(NarrowUtf8(LogFileName(computer, time)));
    }
    return names;
}

// A second run within the same minute replaces the first one's report, never adds to it.
TEST(Program, ReplacesAReportOfTheSameName) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    const std::vector<std::string> names = LogFileNamesAroundNow();
    ASSERT_EQ(names.size(), 2u);
    const std::string earlier(100000, 'x');
    for (const auto& name : names) test_support::WriteFile(dir.File(name), earlier);

    RunProgram(exe, {}, dir.path());
    int replaced = 0;
    for (const auto& name : names) {
        const std::string bytes = ReadFile(dir.File(name));
        if (bytes == earlier) continue;
        ++replaced;
        EXPECT_EQ(bytes.rfind("OpenGL and Vulkan test application version: 5.1\r\n", 0), 0u);
        EXPECT_EQ(bytes.find('x' + std::string(20, 'x')), std::string::npos) << "the earlier report's bytes remain";
    }
    EXPECT_EQ(replaced, 1);
}

// A log file that cannot be created loses the report and nothing else: the run goes on to
// the same exit status.
TEST(Program, ALogFileThatCannotBeCreatedLosesOnlyTheReport) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    const ProgramRun reference = RunProgram(exe, {"-1"}, dir.path());
    ASSERT_TRUE(reference.exited);
    const std::string blocked = dir.File("blocked");
    // Folders in the way of the file, whatever root's permissions allow.
    for (const auto& name : LogFileNamesAroundNow()) fs::create_directories(blocked + "/" + name);
    const ProgramRun run = RunProgram(exe, {}, blocked);
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, reference.exitCode);
    EXPECT_EQ(run.out, "create file\r\n");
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

// A folder name that is not UTF-8 is a folder name all the same: the settings file goes
// beside the executable, byte for byte.
TEST(Program, SettingsFileBesideAnExecutableWhosePathIsNotUtf8) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "bin\xFF\xE9/quorvel");
    RunProgram(exe, {"-1"}, dir.path());
    EXPECT_TRUE(fs::exists(dir.File("bin\xFF\xE9/quorvel.ini")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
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
