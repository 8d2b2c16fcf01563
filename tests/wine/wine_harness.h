// Runs the cross-built Windows programs under Wine, in a Wine prefix made fresh for this test
// process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::wine {

// The cross build holding quorvel.exe and tests/wine/runner/runner.exe.
std::string BuildDir();
std::string QuorvelExe();  // BuildDir() + "/quorvel.exe"

// A new empty folder under /tmp, removed when the test process ends.
std::string MakeTempDir();
// Copies a file; false when it cannot.
bool CopyFile(const std::string& from, const std::string& to);
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
// The files of a folder whose names start with the prefix, sorted.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& namePrefix = "");

struct Result {
    bool ran = false;           // the runner reported an exit code
    uint32_t exitCode = 0;      // the program's full 32-bit exit code
    std::string output;         // what the program wrote to its standard output
};

// (Named apart from testing::Test::Run, which a TEST body would find first.)
// Runs a Windows program (a host path) with its arguments under Wine through the runner, with
// workDir as the current directory. display: "" runs without an X server, else the X display
// to use (see StartXvfb). noStdHandles starts the program with no standard handles at all.
// Waits for the Wine server to finish before it returns.
Result RunUnderWine(const std::string& exeHostPath, const std::vector<std::string>& args, const std::string& workDir,
           const std::string& display = "", bool noStdHandles = false);

// Runs one of Wine's own programs with its arguments (for example {"reg", "add", ...}) in the
// test prefix and waits for the Wine server to finish; its exit status, -1 when it did not end.
int RunWineProgram(const std::vector<std::string>& args);

// Starts one Xvfb for this test process (once) and returns its display, e.g. ":97";
// empty when it cannot be started.
std::string StartXvfb();

// The Windows form of a host path: /tmp/x/a.exe -> Z:\tmp\x\a.exe
std::string WindowsPath(const std::string& hostPath);

// A copy of quorvel.exe alone in a new folder, as an installer leaves it.
struct Installed {
    std::string dir;
    std::string exe;
};
Installed InstallQuorvel();

struct ReportRun {
    Result result;
    size_t reports = 0;  // how many "quorvel_*" files the run left in its folder
    std::string report;  // the bytes of the one it left; empty unless exactly one
};

// Runs quorvel.exe without arguments in workDir (see RunUnderWine) and reads its report there.
ReportRun RunForReport(const std::string& exe, const std::string& workDir, const std::string& display = "");

}  // namespace quorvel::wine
