// The real Linux program, run as a user runs it: report destination, report bytes, settings
// file beside the executable, exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/quorvel-program-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunProgram(const fs::path& exe, const std::vector<std::string>& args, const fs::path& workDir) {
    Outcome outcome;
    const fs::path outFile = workDir / ".stdout";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.output = ReadAll(outFile);
    fs::remove(outFile);
    return outcome;
}

std::vector<fs::path> Reports(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("quorvel_", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// The word on the last line, "return value: ...".
bool WordOf(const std::string& report, RunResult& word) {
    const std::string key = "\r\nreturn value: ";
    const size_t at = report.rfind(key);
    if (at == std::string::npos || report.size() < 2 || report.compare(report.size() - 2, 2, "\r\n") != 0) return false;
    const std::string text = report.substr(at + key.size(), report.size() - 2 - at - key.size());
    word = static_cast<RunResult>(std::strtoul(text.c_str(), nullptr, 16));
    return text == "0" || text.rfind("0x", 0) == 0;
}

fs::path Install(const TempDir& dir, const std::string& relative) {
    const fs::path exe = dir.path / relative;
    fs::create_directories(exe.parent_path());
    fs::copy_file(QUORVEL_PROGRAM, exe);
    return exe;
}

TEST(Program, WritesTheLogFileAndExitsWithTheSummary) {
    TempDir dir;
    const fs::path exe = Install(dir, "bin/quorvel");
    const fs::path work = dir.path / "work";
    fs::create_directories(work);
    const Outcome run = RunProgram(exe, {}, work);
    EXPECT_EQ(run.output, "create file\r\n");
    const auto reports = Reports(work);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadAll(reports[0]);
    const std::string head = "OpenGL and Vulkan test application version: 5.1\r\n\r\nReading config file...\r\n";
    EXPECT_EQ(report.compare(0, head.size(), head), 0) << report;
    RunResult word = 0;
    ASSERT_TRUE(WordOf(report, word)) << report;
    EXPECT_EQ(run.status, LinuxExitStatus(word));
    for (size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\n') {
            ASSERT_TRUE(i > 0 && report[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    // The settings file is beside the executable, whatever the current directory.
    const std::string settings = ReadAll(dir.path / "bin/quorvel.ini");
    EXPECT_NE(settings.find("[quorvel]"), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(work / "quorvel.ini"));
}

TEST(Program, DiscardsTheReportForOtherCommandLines) {
    TempDir dir;
    const fs::path exe = Install(dir, "quorvel");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-1"}, {"x", "-2"}, {"x", "y", "-1"}}) {
        const Outcome run = RunProgram(exe, args, dir.path);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(Reports(dir.path).empty());
    }
    const Outcome run = RunProgram(exe, {"x", "a-1"}, dir.path);
    EXPECT_EQ(Reports(dir.path).size(), 1u);
    EXPECT_EQ(run.output, "create file\r\n");
}

TEST(Program, SettingsFileNeverReplacesTheExecutable) {
    TempDir dir;
    const fs::path exe = Install(dir, "my.tools/quorvel");
    const uintmax_t size = fs::file_size(exe);
    RunProgram(exe, {"-1"}, dir.path);
    EXPECT_EQ(fs::file_size(exe), size);
    EXPECT_TRUE(fs::exists(dir.path / "my.tools/quorvel.ini"));
    EXPECT_FALSE(fs::exists(dir.path / "my.ini"));
}

}  // namespace
}  // namespace quorvel
