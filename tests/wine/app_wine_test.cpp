// The Windows program end to end under Wine: report destination, report bytes, exit code.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace quorvel::wine
