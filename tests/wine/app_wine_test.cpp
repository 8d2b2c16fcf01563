// The Windows program end to end under Wine: report destination, report bytes, exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "common/text.h"
#include "tests/support/report_names.h"
#include "tests/support/report_text.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

void ExpectCompleteReport(const std::string& report, uint32_t exitCode) {
    const std::string banner = "OpenGL and Vulkan test application version: 5.1\r\n\r\nReading config file...\r\n";
    EXPECT_EQ(report.compare(0, banner.size(), banner), 0) << report;
    EXPECT_NE(report.find("\r\nAdapters test ...\r\n\r\n"), std::string::npos) << report;
    uint32_t word = 0xDEADBEEF;
    ASSERT_TRUE(test_support::ReturnValueOf(report, word)) << report;
    EXPECT_EQ(word, exitCode);
    // Every line feed of the report is CR LF.
    for (size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\n') {
            EXPECT_TRUE(i > 0 && report[i - 1] == '\r') << "bare LF at " << i;
        }
    }
}

TEST(WineRun, LogFileAndExitCodeWithoutArguments) {
    const Installed it = InstallQuorvel();
    const std::string work = MakeTempDir();
    const Result run = RunUnderWine(it.exe, {}, work);
    ASSERT_TRUE(run.ran) << run.output;
    EXPECT_EQ(run.output, "create file\r\n");
    const auto reports = ListFiles(work, "quorvel_");
    ASSERT_EQ(reports.size(), 1u);
    // quorvel_<computer>_<y>-<m>-<d>_<hhmm>.txt
    EXPECT_EQ(reports[0].size() > 4 ? reports[0].substr(reports[0].size() - 4) : "", ".txt");
    ExpectCompleteReport(ReadFile(work + "/" + reports[0]), run.exitCode);
    // The settings file sits beside the executable, not in the current directory.
    EXPECT_FALSE(ReadFile(it.dir + "/quorvel.ini").empty());
    EXPECT_TRUE(ListFiles(work, "quorvel.ini").empty());
}

TEST(WineRun, DestinationFollowsTheSecondArgument) {
    const Installed it = InstallQuorvel();
    const struct {
        std::vector<std::string> args;
        bool logFile;
    } cases[] = {
        {{"-1"}, false},
        {{"x", "-1"}, true},
        {{"x", "a-10"}, true},
        {{"x", "-2"}, false},
        {{"x", "y", "-1"}, false},
    };
    for (const auto& c : cases) {
        const std::string work = MakeTempDir();
        const Result run = RunUnderWine(it.exe, c.args, work);
        ASSERT_TRUE(run.ran) << run.output;
        const auto reports = ListFiles(work, "quorvel_");
        EXPECT_EQ(reports.size(), c.logFile ? 1u : 0u) << c.args.size();
        EXPECT_EQ(run.output, c.logFile ? "create file\r\n" : "");
        if (c.logFile && reports.size() == 1) ExpectCompleteReport(ReadFile(work + "/" + reports[0]), run.exitCode);
    }
}

// A second run within the same minute replaces the first one's report, however long that was,
// and never adds to it.
TEST(WineRun, ReplacesAReportOfTheSameName) {
    const Installed it = InstallQuorvel();
    const std::string work = MakeTempDir();
    const std::string earlier(100000, 'x');
    // The minute may turn between two runs; then the second writes another name: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const std::string& name : ListFiles(work, "quorvel_")) std::remove((work + "/" + name).c_str());
        ASSERT_TRUE(RunUnderWine(it.exe, {}, work).ran);
        const auto first = ListFiles(work, "quorvel_");
        ASSERT_EQ(first.size(), 1u);
        ASSERT_TRUE(WriteFile(work + "/" + first[0], earlier));
        const Result run = RunUnderWine(it.exe, {}, work);
        ASSERT_TRUE(run.ran) << run.output;
        if (ListFiles(work, "quorvel_").size() != 1) continue;
        ExpectCompleteReport(ReadFile(work + "/" + first[0]), run.exitCode);
        EXPECT_EQ(ReadFile(work + "/" + first[0]).find(std::string(20, 'x')), std::string::npos);
        return;
    }
    FAIL() << "the minute turned during every attempt";
}

// An installer or Explorer starts the program with no standard handles at all.
TEST(WineRun, ReportIsWrittenWithoutStandardHandles) {
    const Installed it = InstallQuorvel();
    const std::string work = MakeTempDir();
    const Result run = RunUnderWine(it.exe, {}, work, "", /*noStdHandles=*/true);
    ASSERT_TRUE(run.ran) << run.output;
    EXPECT_EQ(run.output, "");
    const auto reports = ListFiles(work, "quorvel_");
    ASSERT_EQ(reports.size(), 1u);
    ExpectCompleteReport(ReadFile(work + "/" + reports[0]), run.exitCode);
}

// The report names of this minute and the next, with the computer name as the Windows program
// writes it, learnt from a run's report name (quorvel_<computer>_<y>-<m>-<d>_<hhmm>.txt).
std::vector<std::string> ReportNamesAroundNow(const std::string& oneReportName) {
    const size_t minute = oneReportName.rfind('_');
    const size_t date = minute == std::string::npos ? minute : oneReportName.rfind('_', minute - 1);
    if (date == std::string::npos || date < 8) return {};
    return test_support::ReportNamesAroundNow(WidenUtf8(oneReportName.substr(8, date - 8)));
}

// What stands at the report's name and is not a plain file of one name is left as it is, and the
// run goes on to the same word without its report. A hard link there would have another file
// emptied; a junction or symbolic link is refused by its reparse-point attribute, which only a
// platform that can make one shows (Wine takes host links for plain files).
TEST(WineRun, NeverWritesThroughWhatIsPlantedAtTheReportName) {
    const Installed it = InstallQuorvel();
    const std::string first = MakeTempDir();
    const Result reference = RunUnderWine(it.exe, {}, first);
    ASSERT_TRUE(reference.ran) << reference.output;
    const auto reports = ListFiles(first, "quorvel_");
    ASSERT_EQ(reports.size(), 1u);

    const std::string secretDir = MakeTempDir();
    const std::string secret = secretDir + "/secret";
    const struct {
        const char* what;
        std::function<bool(const std::string& name)> plant;
    } cases[] = {
        {"a hard link", [&](const std::string& name) { return ::link(secret.c_str(), name.c_str()) == 0; }},
        {"a junction",
         [&](const std::string& name) {
             RunWineProgram({"cmd", "/c", "mklink", "/J", WindowsPath(name), WindowsPath(secretDir)});
             struct stat info {};
             return ::lstat(name.c_str(), &info) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(secret, "secret"));
        const std::string work = MakeTempDir();
        const std::vector<std::string> names = ReportNamesAroundNow(reports[0]);
        ASSERT_EQ(names.size(), 2u) << reports[0];
        bool planted = true;
        for (const auto& name : names) planted = c.plant(work + "/" + name) && planted;
        if (!planted) {
            std::cout << "[  SKIPPED ] " << c.what << ": this platform cannot make one\n";
            continue;
        }
        const Result run = RunUnderWine(it.exe, {}, work);
        ASSERT_TRUE(run.ran) << run.output;
        EXPECT_EQ(run.exitCode, reference.exitCode);
        EXPECT_EQ(ReadFile(secret), "secret");
        EXPECT_EQ(ListFiles(secretDir), (std::vector<std::string>{"secret"}));
    }
}

// A current folder so long that the report's full path passes 259 characters: the report is
// written all the same, by its full path. (Wine starts no program in a folder of more than 259
// characters, nor a program whose own path is that long.) A program whose settings path would
// pass 259 characters has no settings file, and the run still ends with its word: here the
// program is named "quorvel.x", so that its settings path is two characters longer than its own.
TEST(WineRun, LongFolders) {
    // A folder whose Windows path has the given length.
    const auto folderOf = [](size_t length) {
        std::string folder = MakeTempDir();
        while (WindowsPath(folder).size() < length) {
            folder += "/" + std::string(std::min<size_t>(200, length - WindowsPath(folder).size() - 1), 'f');
            EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        return folder;
    };
    const struct {
        const char* what;
        size_t programFolder;
        size_t currentFolder;
        bool settingsFile;
    } cases[] = {
        {"a long current folder", 40, 240, true},
        {"a settings path of 260 characters", 258 - std::string("\\quorvel.x").size(), 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installed it;
        it.dir = folderOf(c.programFolder);
        it.exe = it.dir + "/quorvel.x";
        ASSERT_TRUE(CopyFile(QuorvelExe(), it.exe));
        const std::string work = folderOf(c.currentFolder);
        const Result run = RunUnderWine(it.exe, {}, work);
        ASSERT_TRUE(run.ran) << run.output;
        const auto reports = ListFiles(work, "quorvel_");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(WindowsPath(work + "/" + reports[0]).size() > 259, c.currentFolder > 200);
        ExpectCompleteReport(ReadFile(work + "/" + reports[0]), run.exitCode);
        EXPECT_EQ(ListFiles(it.dir, "quorvel.ini").size(), c.settingsFile ? 1u : 0u);
    }
}

}  // namespace
}  // namespace quorvel::wine
