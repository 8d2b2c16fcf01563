// The settings file of the Windows program under Wine: beside the .exe, through the system's
// profile functions.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/wine/settings_lines.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

// The report's settings block of a run that read no file, up to the next phase.
std::string DefaultReportBlock() {
    std::string block = "Reading config file...\r\n";
    for (const char* line : kDefaultLines) {
        const std::string text = line;
        const size_t eq = text.find('=');
        block += text.substr(0, eq) + " = " + text.substr(eq + 1) + "\r\n";
    }
    return block + "\r\nAdapters test ...\r\n";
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
    EXPECT_NE(report.find(DefaultReportBlock()), std::string::npos) << report;
    EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
    EXPECT_TRUE(ListFiles(it.work, "quorvel.ini").empty());
}

const char kMismatchBlock[] = "Reading config file...\r\nversion = 2\r\n"
                             "Wrong version, expected: 3, current version is 2 \r\n\r\nAdapters test ...\r\n";

TEST(WineSettings, AnOldVersionIsReplacedByTheDefaults) {
    const Installation it = Install();
    const std::string before = "[quorvel]\r\nversion=2\r\nAllow GL Intel=1\r\n[other]\r\nx=1\r\n";
    ASSERT_TRUE(WriteFile(it.ini, before));
    const std::string report = RunAndReport(it);
    EXPECT_NE(report.find(kMismatchBlock), std::string::npos) << report;
    EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
    // The administrator's file is kept beside it, byte for byte.
    EXPECT_EQ(ReadFile(it.ini + ".bak"), before);
}

// What stands at the copy's name is replaced, never written through; where no copy can be made,
// the file stays as it is and is not written.
TEST(WineSettings, TheKeptCopyReplacesWhatStandsAtItsName) {
    const std::string before = "; mine\r\n[quorvel]\r\nversion=2\r\n";
    const struct {
        const char* what;
        std::function<void(const Installation&)> plant;
        bool deleted;
    } cases[] = {
        {"an older copy", [](const Installation& it) { WriteFile(it.ini + ".bak", "older"); }, true},
        // Wine sees a host link as a plain file; the rename replaces the link itself.
        {"a link to another file",
         [](const Installation& it) {
             WriteFile(it.dir + "/secret", "secret");
             ASSERT_EQ(::symlink((it.dir + "/secret").c_str(), (it.ini + ".bak").c_str()), 0);
         },
         true},
        {"a folder", [](const Installation& it) { ASSERT_EQ(::mkdir((it.ini + ".bak").c_str(), 0700), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Installation it = Install();
        ASSERT_TRUE(WriteFile(it.ini, before));
        c.plant(it);
        const std::string report = RunAndReport(it);
        EXPECT_NE(report.find(kMismatchBlock), std::string::npos) << report;
        if (c.deleted) {
            EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
            EXPECT_EQ(ReadFile(it.ini + ".bak"), before);
            struct stat info {};
            ASSERT_EQ(::lstat((it.ini + ".bak").c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
        } else {
            EXPECT_EQ(ReadFile(it.ini), before);
        }
        if (!ReadFile(it.dir + "/secret").empty()) {
            EXPECT_EQ(ReadFile(it.dir + "/secret"), "secret");
        }
        // Nothing else: no temporary file left behind.
        const std::vector<std::string> names = ListFiles(it.dir, "quorvel.ini");
        EXPECT_EQ(names, (std::vector<std::string>{"quorvel.ini", "quorvel.ini.bak"}));
    }
}

// The save goes through a copy that one rename puts in place; what the file is stays: another
// name for it (a hard link, written in place), a link to it (its target replaced), a file that
// may not be written (left alone). A killed run's copy is removed; nothing else is.
TEST(WineSettings, TheSaveKeepsWhatTheFileIs) {
    const std::string before = "; mine\r\n[quorvel]\r\nversion=3\r\nAllow GL Intel=yes\r\n[other]\r\nx=1\r\n";
    const struct {
        const char* what;
        std::function<void(const Installation&)> plant;
        std::function<void(const Installation&)> check;
        bool written;
    } cases[] = {
        {"a plain file", [](const Installation&) {}, [](const Installation&) {}, true},
        {"a second name for the file",
         [](const Installation& it) { ASSERT_EQ(::link(it.ini.c_str(), (it.dir + "/second.ini").c_str()), 0); },
         [](const Installation& it) {
             struct stat info {};
             ASSERT_EQ(::stat(it.ini.c_str(), &info), 0);
             EXPECT_EQ(info.st_nlink, 2u);
             EXPECT_EQ(ReadFile(it.dir + "/second.ini"), ReadFile(it.ini));
         },
         true},
        {"a link to the file elsewhere",
         [](const Installation& it) {
             ASSERT_EQ(::rename(it.ini.c_str(), (it.work + "/real.ini").c_str()), 0);
             ASSERT_EQ(::symlink((it.work + "/real.ini").c_str(), it.ini.c_str()), 0);
         },
         [](const Installation& it) {
             struct stat info {};
             ASSERT_EQ(::lstat(it.ini.c_str(), &info), 0);
             EXPECT_TRUE(S_ISLNK(info.st_mode));
             EXPECT_TRUE(ListFiles(it.work, "real.ini.").empty());
         },
         true},
        {"a read-only file", [](const Installation& it) { ASSERT_EQ(::chmod(it.ini.c_str(), 0444), 0); },
         [](const Installation&) {}, false},
        {"copies a killed run left",
         [](const Installation& it) {
             WriteFile(it.ini + ".4242.0.tmp", "[quorvel]\r\nversion=3\r\n[cut");
             WriteFile(it.ini + ".bak.4242.1.tmp", "; cut");
             WriteFile(it.ini + ".notes.tmp", "not a copy");
         },
         [](const Installation& it) {
             EXPECT_EQ(ListFiles(it.dir, "quorvel.ini"), (std::vector<std::string>{"quorvel.ini", "quorvel.ini.notes.tmp"}));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Installation it = Install();
        ASSERT_TRUE(WriteFile(it.ini, before));
        c.plant(it);
        const std::string report = RunAndReport(it);
        EXPECT_NE(report.find("\r\nAllow GL Intel = yes\r\n"), std::string::npos) << report;
        const std::vector<std::string> lines = LinesOf(ReadFile(it.ini));
        if (c.written) {
            ASSERT_GE(lines.size(), 16u);
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                      (std::vector<std::string>{"; mine", "[quorvel]", "version=3"}));
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Allow GL Intel=1"), lines.end());
            EXPECT_NE(std::find(lines.begin(), lines.end(), "x=1"), lines.end());
        } else {
            EXPECT_EQ(ReadFile(it.ini), before);
        }
        c.check(it);
        const std::vector<std::string> left = ListFiles(it.dir, "quorvel.ini.");
        for (const std::string& name : left) EXPECT_EQ(name, "quorvel.ini.notes.tmp");
    }
}

// A settings path of 259 characters, the most a settings file may have: the copy beside it is
// longer than that, and is written all the same.
TEST(WineSettings, TheCopyOfASettingsFileAtTheLengthLimit) {
    Installation it;
    it.work = MakeTempDir();
    const std::string base = MakeTempDir();
    const size_t fixed = WindowsPath(base + "/").size() + std::string("quorvel.ini").size() + 1;
    ASSERT_LT(fixed, 259u);
    it.dir = base + "/" + std::string(259 - fixed, 'f');
    ASSERT_EQ(::mkdir(it.dir.c_str(), 0700), 0);
    it.exe = it.dir + "/quorvel.exe";
    it.ini = it.dir + "/quorvel.ini";
    ASSERT_EQ(WindowsPath(it.ini).size(), 259u);
    ASSERT_TRUE(CopyFile(QuorvelExe(), it.exe));
    const std::string before = "[quorvel]\r\nversion=2\r\n";
    ASSERT_TRUE(WriteFile(it.ini, before));
    const std::string report = RunAndReport(it);
    EXPECT_NE(report.find(kMismatchBlock), std::string::npos) << report;
    EXPECT_EQ(ReadFile(it.ini + ".bak"), before);
    EXPECT_EQ(LinesOf(ReadFile(it.ini)), DefaultFileLines());
}

// UTF-16 without its byte order mark reads as garbage to the profile functions: the file is read
// as none, and neither replaced nor deleted.
TEST(WineSettings, Utf16WithoutAByteOrderMarkIsLeftAsItIs) {
    const auto utf16 = [](const std::string& ascii) {
        std::string bytes;
        for (const char c : ascii) {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    };
    for (const char* version : {"3", "2"}) {
        SCOPED_TRACE(version);
        const Installation it = Install();
        const std::string before =
            utf16(std::string("; mine\r\n[other]\r\nx=1\r\n[quorvel]\r\nversion=") + version + "\r\nAllow GL Intel=1\r\n");
        ASSERT_TRUE(WriteFile(it.ini, before));
        const std::string report = RunAndReport(it);
        EXPECT_NE(report.find(DefaultReportBlock()), std::string::npos) << report;
        EXPECT_EQ(ReadFile(it.ini), before);
        EXPECT_EQ(ListFiles(it.dir, "quorvel.ini"), (std::vector<std::string>{"quorvel.ini"}));
    }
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
