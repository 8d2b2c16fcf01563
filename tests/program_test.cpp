// The real Linux program, run as a user runs it: report destination, report bytes, settings
// file beside the executable, exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/run.h"
#include "common/text.h"
#include "settings/tests/test_support.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/report_names.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::ReadFile;
using test_support::ReportFiles;
using test_support::TempDir;

test_support::ProgramCall CallOf(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir) {
    test_support::ProgramCall call;
    call.program = exe;
    call.args = args;
    call.workDir = workDir;
    // Well beyond a run on a loaded machine, so that a run that blocks fails instead of hanging.
    call.timeoutSeconds = 120;
    return call;
}

ProgramRun RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir) {
    return test_support::RunProgram(CallOf(exe, args, workDir));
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
    return test_support::ReportNamesAroundNow(ComputerNameFromHostName(host));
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

// What a run that may not write its report must still do: finish, with the same status as a run
// whose report is discarded, after saying "create file".
void ExpectRunWithoutItsReport(const ProgramRun& run, const ProgramRun& reference) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, reference.exitCode);
    EXPECT_EQ(run.out, "create file\r\n");
}

// Whatever someone placed at the report's name is left as it was, and nothing is written
// through it: the program often runs as root in a folder others may write to.
TEST(Program, NeverWritesThroughWhatIsPlantedAtTheReportName) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    const std::string work = dir.File("work");
    fs::create_directories(work);
    const ProgramRun reference = RunProgram(exe, {"-1"}, work);
    ASSERT_TRUE(reference.exited);
    const std::string secret = dir.File("secret");
    const std::string missing = dir.File("missing");
    const std::string secretBytes = "root only\n";
    const struct {
        const char* what;
        std::function<bool(const std::string& name)> plant;
        std::function<void(const std::string& name)> check;
    } cases[] = {
        {"a link to a file",
         [&](const std::string& name) { return test_support::MakeLink(secret, name); },
         [&](const std::string& name) {
             EXPECT_TRUE(fs::is_symlink(name));
             EXPECT_EQ(ReadFile(secret), secretBytes);
             EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a link to nothing",
         [&](const std::string& name) { return test_support::MakeLink(missing, name); },
         [&](const std::string& name) {
             EXPECT_TRUE(fs::is_symlink(name));
             EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
         }},
        // Another file by a second name: emptied, it would lose that file's bytes.
        {"a hard link to a file",
         [&](const std::string& name) { return ::link(secret.c_str(), name.c_str()) == 0; },
         [&](const std::string& name) {
             EXPECT_EQ(ReadFile(name), secretBytes);
             EXPECT_EQ(ReadFile(secret), secretBytes);
         }},
        // No reader: opened for writing in the ordinary way, it blocks forever.
        {"a FIFO",
         [&](const std::string& name) { return ::mkfifo(name.c_str(), 0666) == 0; },
         [&](const std::string& name) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test_support::WriteFile(secret, secretBytes));
        ::chmod(secret.c_str(), 0600);
        const std::vector<std::string> names = LogFileNamesAroundNow();
        ASSERT_EQ(names.size(), 2u);
        for (const auto& name : names) ASSERT_TRUE(c.plant(work + "/" + name));
        ExpectRunWithoutItsReport(RunProgram(exe, {}, work), reference);
        for (const auto& name : names) c.check(work + "/" + name);
        test_support::RemoveTree(work);
        fs::create_directories(work);
    }
}

// A run that finds another one still writing the report of this minute leaves that report
// alone rather than truncating it and interleaving its lines with the other's.
TEST(Program, LeavesAReportThatAnotherRunHolds) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    const ProgramRun reference = RunProgram(exe, {"-1"}, dir.path());
    ASSERT_TRUE(reference.exited);
    const std::string first = "OpenGL and Vulkan test application version: 5.1\r\n\r\nReading config file...\r\n";
    const std::vector<std::string> names = LogFileNamesAroundNow();
    ASSERT_EQ(names.size(), 2u);
    std::vector<int> held;
    for (const auto& name : names) {
        ASSERT_TRUE(test_support::WriteFile(dir.File(name), first));
        const int fd = ::open(dir.File(name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }
    ExpectRunWithoutItsReport(RunProgram(exe, {}, dir.path()), reference);
    for (const auto& name : names) EXPECT_EQ(ReadFile(dir.File(name)), first) << name;
    for (int fd : held) ::close(fd);
}

// A launcher that stopped reading the program's output (a closed pipe) costs nothing but that
// output: the run goes on to its report and its status.
TEST(Program, RunsOnWhenItsOutputHasNoReader) {
    TempDir dir("quorvel-program");
    const std::string exe = Install(dir, "quorvel");
    test_support::ProgramCall call = CallOf(exe, {}, dir.path());
    call.stdoutReaderGone = true;
    const ProgramRun run = test_support::RunProgram(call);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    ASSERT_TRUE(run.hasWord) << run.report;
    EXPECT_EQ(run.exitCode, LinuxExitStatus(run.word));
}

// A launcher may start the program with standard descriptors closed. Nothing the program opens
// may then take their numbers: what drivers print to standard error (made talkative here)
// would land in that file. The report and the settings file come out as with every
// descriptor open.
TEST(Program, StartedWithoutStandardDescriptorsKeepsItsFilesClean) {
    const std::vector<std::string> talkative = {"EGL_LOG_LEVEL=debug", "VK_LOADER_DEBUG=all", "MESA_DEBUG=1"};
    const auto runIn = [&](const std::vector<int>& closed) {
        TempDir dir("quorvel-program");
        const std::string exe = Install(dir, "bin/quorvel");
        const std::string work = dir.File("work");
        fs::create_directories(work);
        test_support::ProgramCall call = CallOf(exe, {}, work);
        call.setEnvironment = talkative;
        call.closedDescriptors = closed;
        ProgramRun run = test_support::RunProgram(call);
        return std::make_pair(std::move(run), ReadFile(dir.File("bin/quorvel.ini")));
    };
    const auto [reference, referenceSettings] = runIn({});
    ASSERT_TRUE(reference.hasWord) << reference.report;
    // The drivers run in probe children whose output goes to the null device: their chatter
    // reaches neither the report nor the console the program was started with.
    EXPECT_EQ(reference.err.find("libEGL debug"), std::string::npos) << reference.err;
    EXPECT_EQ(reference.report.find("libEGL"), std::string::npos) << reference.report;
    for (const std::vector<int>& closed : {std::vector<int>{0, 1, 2}, {1}, {2}, {1, 2}, {0, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const auto [run, settings] = runIn(closed);
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.exitCode, reference.exitCode);
        EXPECT_EQ(run.reportFiles.size(), 1u);
        EXPECT_EQ(run.report, reference.report);
        EXPECT_EQ(settings, referenceSettings);
    }
}

// Two runs started together beside one settings file (a launcher started twice) leave it whole:
// the 13 keys of a fresh install, or, after a file of another version, the defaults with the
// administrator's file kept beside it. Each round is a new pair on a new folder, so that some
// rounds catch the saves and deletes interleaved.
TEST(Program, TwoRunsAtOnceKeepTheSettingsWhole) {
    const std::string edited = "; by hand\n[quorvel]\nversion=4\nAllow GL Intel=1\n";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool mismatch = round % 2 == 1;
        TempDir dir("quorvel-program");
        const std::string exe = Install(dir, "bin/quorvel");
        if (mismatch) test_support::WriteFile(dir.File("bin/quorvel.ini"), edited);
        std::vector<std::thread> runs;
        for (int i = 0; i < 2; ++i) {
            const std::string work = dir.File("work" + std::to_string(i));
            fs::create_directories(work);
            runs.emplace_back([exe, work] { RunProgram(exe, {"-1"}, work); });
        }
        for (auto& run : runs) run.join();
        EXPECT_EQ(ReadFile(dir.File("bin/quorvel.ini")), settings_test::DefaultSettingsFile());
        if (mismatch) {
            EXPECT_EQ(ReadFile(dir.File("bin/quorvel.ini.bak")), edited);
        }
        std::set<std::string> expected{"quorvel", "quorvel.ini"};
        if (mismatch) expected.insert("quorvel.ini.bak");
        EXPECT_EQ(settings_test::Entries(dir.File("bin")), expected);
    }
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
