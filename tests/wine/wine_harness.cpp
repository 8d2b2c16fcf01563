#include "tests/wine/wine_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvel::wine {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>& TempDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

std::string g_prefix;
pid_t g_xvfb = -1;
std::string g_display;

// Runs a host command to its end, with output discarded; returns its exit status.
int RunQuiet(const std::vector<std::string>& argv, int timeoutSeconds) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void EnsurePrefix() {
    if (!g_prefix.empty()) return;
    g_prefix = MakeTempDir() + "/prefix";
    setenv("WINEPREFIX", g_prefix.c_str(), 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("WINEDEBUG", "-all", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    RunQuiet({"wineboot", "-i"}, 300);
    RunQuiet({"wineserver", "-w"}, 120);
}

class WineEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (!g_prefix.empty()) RunQuiet({"wineserver", "-k"}, 30);
        if (g_xvfb > 0) {
            kill(g_xvfb, SIGTERM);
            waitpid(g_xvfb, nullptr, 0);
            g_xvfb = -1;
        }
        std::error_code ignored;
        for (const auto& dir : TempDirs()) fs::remove_all(dir, ignored);
        TempDirs().clear();
    }
};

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

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& namePrefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(namePrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string WindowsPath(const std::string& hostPath) {
    std::string path = "Z:" + hostPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

Result RunUnderWine(const std::string& exeHostPath, const std::vector<std::string>& args, const std::string& workDir,
           const std::string& display, bool noStdHandles) {
    EnsurePrefix();
    Result result;
    int out[2];
    if (pipe(out) != 0) return result;
    std::vector<std::string> argv{"wine", BuildDir() + "/tests/wine/runner/runner.exe"};
    if (noStdHandles) argv.push_back("--no-std-handles");
    argv.push_back(WindowsPath(exeHostPath));
    argv.insert(argv.end(), args.begin(), args.end());

    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        if (display.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> raw;
        for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string captured;
    int status = 0;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!finished) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<size_t>(n));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            finished = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            RunQuiet({"wineserver", "-k"}, 30);
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    RunQuiet({"wineserver", "-w"}, 120);

    const std::string marker = "\nrunner-exit-code: 0x";
    const size_t at = captured.rfind(marker);
    if (at == std::string::npos) {
        result.output = captured;
        return result;
    }
    result.ran = true;
    result.exitCode = static_cast<uint32_t>(std::strtoul(captured.c_str() + at + marker.size(), nullptr, 16));
    result.output = captured.substr(0, at);
    return result;
}

std::string StartXvfb() {
    if (g_xvfb > 0) return g_display;
    for (int number = 90; number < 140; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(lock.c_str(), F_OK) == 0) continue;
        const std::string display = ":" + std::to_string(number);
        const pid_t pid = fork();
        if (pid < 0) return {};
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 500; ++i) {
            if (access(socket.c_str(), F_OK) == 0) {
                g_xvfb = pid;
                g_display = display;
                return g_display;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // that display was taken
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (g_xvfb < 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    return {};
}

}  // namespace quorvel::wine
