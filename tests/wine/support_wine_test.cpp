// quorvel-support.exe under Wine: it reads the report quorvel.exe wrote there, a capture of the
// machine replays to that report, and bad usage and bad input give the status no word can produce.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

TEST(SupportWine, SummaryOfAReportAndBadUsage) {
    const std::string supportExe = BuildDir() + "/support/quorvel-support.exe";
    const Installed installed = InstallQuorvel();
    const ReportRun run = RunForReport(installed.exe, installed.dir);
    ASSERT_EQ(run.reports, 1u);
    const std::vector<std::string> reports = ListFiles(installed.dir, "quorvel_");
    ASSERT_EQ(reports.size(), 1u);

    const Result summary =
        RunUnderWine(supportExe, {"summary", "--format", "csv", WindowsPath(installed.dir)}, installed.dir);
    ASSERT_TRUE(summary.ran);
    EXPECT_EQ(summary.exitCode, 0u) << summary.output;
    char word[32];
    std::snprintf(word, sizeof word, run.result.exitCode ? ",0x%x," : ",%u,", run.result.exitCode);
    EXPECT_NE(summary.output.find(word), std::string::npos) << summary.output;
    EXPECT_EQ(summary.output.find('\r'), std::string::npos);  // the same bytes as on Linux

    // Its own output inside the folder it reads is left out, though it holds that file open
    // without sharing: both reports are read and nothing is refused.
    std::filesystem::create_directories(installed.dir + "/fleet");
    for (const char* name : {"quorvel_WS-A_2024-1-1_0900.txt", "quorvel_WS-B_2024-1-1_0900.txt"}) {
        std::filesystem::copy_file(installed.dir + "/" + reports[0], installed.dir + "/fleet/" + name);
    }
    for (const char* format : {"jsonl", "table"}) {
        const Result own = RunUnderWine(supportExe, {"summary", "--format", format, "-o", "fleet\\out.json", "fleet"},
                                        installed.dir);
        ASSERT_TRUE(own.ran);
        EXPECT_EQ(own.exitCode, 0u) << format << ": " << own.output;
        EXPECT_EQ(own.output.find("out.json"), std::string::npos) << own.output;
        const std::string written = ReadFile(installed.dir + "/fleet/out.json");
        EXPECT_NE(written.find("WS-A"), std::string::npos) << written;
        EXPECT_NE(written.find("WS-B"), std::string::npos) << written;
        if (std::string(format) == "table") {
            EXPECT_NE(written.find("\nfiles: 2 (0 not read)\n"), std::string::npos) << written;
        }
    }

    // A capture of the same machine, with the settings file that run read, replays to the same
    // report and the same 32-bit status.
    const Result capture = RunUnderWine(
        supportExe, {"capture", "--settings", WindowsPath(installed.dir + "/quorvel.ini"), "-o", "capture.json"},
        installed.dir);
    ASSERT_TRUE(capture.ran);
    ASSERT_EQ(capture.exitCode, 0u) << capture.output;
    const Result replay = RunUnderWine(supportExe, {"replay", "capture.json", "-o", "replayed.txt"}, installed.dir);
    ASSERT_TRUE(replay.ran);
    EXPECT_EQ(replay.exitCode, run.result.exitCode);
    EXPECT_EQ(ReadFile(installed.dir + "/replayed.txt"), run.report);
    EXPECT_NE(ReadFile(installed.dir + "/capture.json").find("\"platform\": \"windows\""), std::string::npos);

    // Outputs and inputs that are no plain files are refused at once, and nothing is written.
    std::filesystem::create_directories(installed.dir + "/folder.txt");
    const Result intoFolder =
        RunUnderWine(supportExe, {"replay", "capture.json", "-o", "folder.txt"}, installed.dir);
    ASSERT_TRUE(intoFolder.ran);
    EXPECT_EQ(intoFolder.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(intoFolder.output, "");
    EXPECT_TRUE(std::filesystem::is_directory(installed.dir + "/folder.txt"));
    const Result device = RunUnderWine(supportExe, {"replay", "NUL"}, installed.dir);
    ASSERT_TRUE(device.ran);
    EXPECT_EQ(device.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(device.output, "");

    const Result damaged = RunUnderWine(supportExe, {"replay", "quorvel.ini"}, installed.dir);
    ASSERT_TRUE(damaged.ran);
    EXPECT_EQ(damaged.exitCode, 0xFFFFFFFFu);

    const Result bad = RunUnderWine(supportExe, {"summary", "--format", "yaml", "x.txt"}, installed.dir);
    ASSERT_TRUE(bad.ran);
    EXPECT_EQ(bad.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(bad.output, "");
}

}  // namespace
}  // namespace quorvel::wine
