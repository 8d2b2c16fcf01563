// The settings file of the Windows program under Wine: beside the .exe, through the system's
// profile functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

const char* const kDefaultLines[] = {
    "version=3",          "Allow GL NVIDIA=1",          "Allow GL AMD=1",          "Allow GL Intel=0",
    "Allow VK NVIDIA=1",  "Allow VK AMD=1",             "Allow VK Intel=0",        "GL NV driver date=20211026",
    "GL AMD driver date=20211203", "GL Intel driver date=20210820", "VK NV driver date=20220210",
    "VK AMD driver date=20220428", "VK Intel driver date=20220601",
};

// The file's lines, whichever encoding and line ends the profile functions chose.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
    } else {
        text = bytes;
    }
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> DefaultFileLines() {
    std::vector<std::string> lines{"[quorvel]"};
    lines.insert(lines.end(), std::begin(kDefaultLines), std::end(kDefaultLines));
    return lines;
}

// The installed program with its settings file's place and a work folder of its own.
struct Installation : Installed {
    std::string ini;
    std::string work;
};

Installation Install() {
    Installation it{InstallQuorvel(), "", ""};
    it.ini = it.dir + "/quorvel.ini";
    it.work = MakeTempDir();
    return it;
}

// Runs with a log file in the work folder and gives back the report.
std::string RunAndReport(const Installation& it) {
    const ReportRun run = RunForReport(it.exe, it.work);
    EXPECT_TRUE(run.result.ran) << run.result.output;
    if (run.reports != 1) ADD_FAILURE() << run.reports << " reports";
    return run.report;
}

TEST(WineSettings, FirstRunWritesTheThirteenKeysBesideTheExe) {
    const Installation it = Install();
    const std::string report = RunAndReport(it);
    std::string block = "Reading config file...\r\n";
    for (const char* line : kDefaultLines) {
        const std::string text = line;
        const size_t eq = text.find('=');
        block += text.substr(0, eq) + " = " + text.substr(eq + 1) + "\r\n";
    }
    EXPECT_NE(report.find(block + "\r\nAdapters test ...\r\n"), std::string::npos) << report;
    EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
    EXPECT_TRUE(ListFiles(it.work, "quorvel.ini").empty());
}

TEST(WineSettings, AnOldVersionIsReplacedByTheDefaults) {
    const Installation it = Install();
    ASSERT_TRUE(WriteFile(it.ini, "[quorvel]\r\nversion=2\r\nAllow GL Intel=1\r\n[other]\r\nx=1\r\n"));
    const std::string report = RunAndReport(it);
    EXPECT_NE(report.find("Reading config file...\r\nversion = 2\r\n"
                          "Wrong version, expected: 3, current version is 2 \r\n\r\nAdapters test ...\r\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
}

TEST(WineSettings, TheFileBesideTheExeCountsNotTheCurrentFolders) {
    const Installation it = Install();
    ASSERT_TRUE(WriteFile(it.ini, "; kept\r\n[other]\r\nx=1\r\n[quorvel]\r\nAllow VK Intel=1\r\nGL NV driver date=-1\r\n"));
    ASSERT_TRUE(WriteFile(it.work + "/quorvel.ini", "[quorvel]\r\nAllow GL Intel=1\r\n"));
    const std::string report = RunAndReport(it);
    EXPECT_NE(report.find("\r\nAllow GL Intel = 0\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\nAllow VK Intel = 1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\nGL NV driver date = -1\r\n"), std::string::npos) << report;
    // The keys are written back; what else the file held stays.
    const std::vector<std::string> lines = LinesOf(ReadFile(it.ini));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{"; kept", "[other]", "x=1"}));
    for (const std::string expected : {"Allow VK Intel=1", "GL NV driver date=-1", "version=3", "Allow GL AMD=1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    EXPECT_EQ(ReadFile(it.work + "/quorvel.ini"), "[quorvel]\r\nAllow GL Intel=1\r\n");
}

}  // namespace
}  // namespace quorvel::wine
