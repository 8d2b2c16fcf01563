/*
 * Starts Windows programs under Wine from host tests and turns each run into an exit code and its
 * standard output. A single Wine prefix is made on the first run, with the Wine variables set in
 * the test process itself so that every later wine call inherits them. Programs go through
 * runner.exe, whose trailing exit line carries the full 32-bit code. A global test environment
 * kills the Wine server, stops Xvfb and removes every temporary folder once all tests have run.
 */
#include "tests/wine/wine_harness.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/xvfb.h"

namespace quorvel::wine {
namespace {

namespace fs = std::filesystem;

// A function-local static, so the list exists whenever MakeTempDir is first called and the
// teardown reads the same list.
std::vector<std::string>& TempDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

// Stays empty until EnsurePrefix runs, and serves as the flag that a prefix was made.
std::string g_prefix;
std::unique_ptr<test_support::Xvfb> g_xvfb;

// Runs a host command to its end, with output discarded; returns its exit status.
int RunQuiet(const std::vector<std::string>& argv, int timeoutSeconds) {
    test_support::ProgramCall call;
    call.program = argv[0];
    call.args.assign(argv.begin() + 1, argv.end());
    call.captureStdout = false;
    call.captureStderr = false;
    call.timeoutSeconds = timeoutSeconds;
    const test_support::ProgramRun run = test_support::RunProgram(call);
    // A run that timed out or did not exit normally gives -1.
    return run.exited ? run.exitCode : -1;
}

void EnsurePrefix() {
    // Only the first call makes the prefix; later calls return at once.
    if (!g_prefix.empty()) return;
    g_prefix = MakeTempDir() + "/prefix";
    setenv("WINEPREFIX", g_prefix.c_str(), 1);
    // An empty override disables the mscoree and mshtml DLLs in this prefix.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("WINEDEBUG", "-all", 1);
    // Runs default to no display; RunUnderWine sets DISPLAY again per call when one is asked for.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The statuses are ignored; waiting for the server makes sure the prefix is fully written
    // before the first program starts.
    RunQuiet({"wineboot", "-i"}, 300);
    RunQuiet({"wineserver", "-w"}, 120);
}

class WineEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // The prefix lies inside a temporary folder, so the server is stopped before the folders
        // are removed; removal errors are ignored.
        if (!g_prefix.empty()) RunQuiet({"wineserver", "-k"}, 30);
        g_xvfb.reset();
        std::error_code ignored;
        for (const auto& dir : TempDirs()) fs::remove_all(dir, ignored);
        TempDirs().clear();
    }
};

// Registered from a namespace-scope initializer, before any test runs; Google Test takes ownership
// of the object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

}  // namespace

std::string BuildDir() { return QUORVEL_WINE_BUILD_DIR; }
std::string QuorvelExe() { return BuildDir() + "/quorvel.exe"; }

std::string MakeTempDir() {
    char pattern[] = "/tmp/quorvel-wine-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return {};
    TempDirs().push_back(dir);
    return dir;
}

bool CopyFile(const std::string& from, const std::string& to) { return test_support::CopyFile(from, to); }

std::string ReadFile(const std::string& path) { return test_support::ReadFile(path); }

bool WriteFile(const std::string& path, const std::string& bytes) { return test_support::WriteFile(path, bytes); }

std::vector<std::string> ListFiles(const std::string& dir, const std::string& namePrefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // A starts-with test, so an empty prefix keeps every name; a folder that cannot be opened
        // gives an empty list.
        if (name.rfind(namePrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string WindowsPath(const std::string& hostPath) {
    // Uses Wine's Z: drive for the host root: /tmp/x/a.exe becomes Z:\tmp\x\a.exe.
    std::string path = "Z:" + hostPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

Result RunUnderWine(const std::string& exeHostPath, const std::vector<std::string>& args, const std::string& workDir,
           const std::string& display, bool noStdHandles) {
    EnsurePrefix();
    test_support::ProgramCall call;
    call.program = "wine";
    call.args.push_back(BuildDir() + "/tests/wine/runner/runner.exe");
    if (noStdHandles) call.args.push_back("--no-std-handles");
    call.args.push_back(WindowsPath(exeHostPath));
    call.args.insert(call.args.end(), args.begin(), args.end());
    call.workDir = workDir;
    if (display.empty()) {
        call.removeEnvironment.push_back("DISPLAY");
    } else {
        call.setEnvironment.push_back("DISPLAY=" + display);
    }
    // Only standard output is captured, so the runner's exit line is the last thing in it.
    call.captureStderr = false;
    call.timeoutSeconds = 180;
    const std::string marker = "\nrunner-exit-code: 0x";
    // Under a full suite's load Wine now and then fails to start a process (wine itself, or the
    // runner's CreateProcessW): the run ends at once without the runner's exit line, and the
    // program never ran. Such a start is made again, its output left in the test's log; a run
    // that timed out is not.
    constexpr int kStarts = 3;
    for (int start = 1;; ++start) {
        const test_support::ProgramRun run = test_support::RunProgram(call);
        // A timed-out run has its Wine processes killed; every run then waits for the server to
        // end, so the next run finds files closed.
        if (run.timedOut) RunQuiet({"wineserver", "-k"}, 30);
        RunQuiet({"wineserver", "-w"}, 120);

        Result result;
        // The last marker is taken, so the same text earlier in the program's output is not
        // mistaken for it.
        const size_t at = run.out.rfind(marker);
        if (at == std::string::npos) {
            // Retries only a start that gave no exit line and did not time out; the third such
            // start returns ran false with all its output.
            if (!run.timedOut && start < kStarts) {
                std::fprintf(stderr, "wine start %d of %s gave no exit line (status %d); its output:\n%s\n", start,
                             exeHostPath.c_str(), run.exited ? run.exitCode : -1, run.out.c_str());
                continue;
            }
            result.output = run.out;
            return result;
        }
        result.ran = true;
        // For an output ending in "\nrunner-exit-code: 0xffffffff" this gives 0xFFFFFFFF, and
        // output keeps the bytes before that newline.
        result.exitCode = static_cast<uint32_t>(std::strtoul(run.out.c_str() + at + marker.size(), nullptr, 16));
        result.output = run.out.substr(0, at);
        return result;
    }
}

int RunWineProgram(const std::vector<std::string>& args) {
    EnsurePrefix();
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Run directly rather than through the runner, so the status is wine's own, and -1 after 120
    // seconds.
    const int status = RunQuiet(argv, 120);
    RunQuiet({"wineserver", "-w"}, 120);
    return status;
}

std::string StartXvfb() {
    // A new Xvfb is tried again whenever none exists or the last one gave no display.
    if (!g_xvfb || g_xvfb->Display().empty()) g_xvfb = std::make_unique<test_support::Xvfb>("1024x768x24");
    return g_xvfb->Display();
}

Installed InstallQuorvel() {
    Installed it;
    it.dir = MakeTempDir();
    it.exe = it.dir + "/quorvel.exe";
    // A failed copy fails the test but still returns the paths.
    EXPECT_TRUE(CopyFile(QuorvelExe(), it.exe));
    return it;
}

ReportRun RunForReport(const std::string& exe, const std::string& workDir, const std::string& display) {
    ReportRun run;
    run.result = RunUnderWine(exe, {}, workDir, display);
    const auto reports = ListFiles(workDir, "quorvel_");
    // Counts every "quorvel_" file, while a report is read only when there is exactly one.
    run.reports = reports.size();
    if (reports.size() == 1) run.report = ReadFile(workDir + "/" + reports[0]);
    return run;
}

}  // namespace quorvel::wine
