// A run of the Windows program killed while it saves a large settings file: whatever the moment,
// the file is the one it found or the one it would have written, whole. Slow (some fifty runs
// under Wine), so it is a test of its own with a Wine prefix of its own, run beside the others.
//
// The kill points are placed by watching the folder with inotify: every whole-file write the
// save makes (the profile functions rewrite the whole file, a section at a time, for each key)
// is a session from its first change to its close. A run is killed at the start of a session,
// at a third and at two thirds of the file's size, and right after the session's close, for
// every session a save makes, and once more when the new file is renamed into place. A kill counts as landed inside a write when it left some file of
// the settings file's name cut: fewer sections than it must hold.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

constexpr int kOtherSections = 20000;

// A [quorvel] section of the 13 keys, each of whose values a run writes back otherwise ("03" is
// the version 3, "yes" the flag 1, a date with a tail the number before it), so that each of
// the 13 writes changes the file; then 20,000 sections of someone else's.
std::string LargeSettingsFile() {
    std::string text = "; the administrator's\r\n[quorvel]\r\nversion=03\r\n";
    for (const char* vendor : {"NVIDIA", "AMD", "Intel"}) text += std::string("Allow GL ") + vendor + "=yes\r\n";
    for (const char* vendor : {"NVIDIA", "AMD", "Intel"}) text += std::string("Allow VK ") + vendor + "=yes\r\n";
    for (const char* api : {"GL", "VK"}) {
        for (const char* vendor : {"NV", "AMD", "Intel"}) {
            text += std::string(api) + " " + vendor + " driver date=20200101 (checked)\r\n";
        }
    }
    char line[64];
    for (int i = 0; i < kOtherSections; ++i) {
        std::snprintf(line, sizeof line, "[tool %05d]\r\npath=C:\\Tools\\%05d\r\n", i, i);
        text += line;
    }
    return text;
}

int SectionCount(const std::string& bytes) {
    int count = bytes.rfind('[', 0) == 0 ? 1 : 0;
    for (size_t at = bytes.find("\n["); at != std::string::npos; at = bytes.find("\n[", at + 1)) ++count;
    return count;
}

off_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The host processes of the Windows program at exe: Wine shows a process's Windows path as its
// first argument.
std::vector<pid_t> ProcessesOf(const std::string& exe) {
    const std::string windowsPath = WindowsPath(exe);
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
        const std::string first = cmdline.substr(0, cmdline.find('\0'));
        if (first == windowsPath || first == exe) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

struct KillPoint {
    int session;     // the save's n-th whole-file write, from 1
    // Killed once the file written reaches this part of the file's size; kAfterClose: after the
    // write's close; kAfterRename: once a file is renamed to the settings file's name.
    double fraction;
};
constexpr double kAfterClose = -1;
constexpr double kAfterRename = -2;

struct Outcome {
    bool killed = false;
    int sessionsSeen = 0;
    bool ran = false;
};

// Runs the installed program and kills it at the point, watching the folder for the writes.
Outcome RunAndKill(const Installed& it, const KillPoint& point, off_t fullSize) {
    Outcome outcome;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, it.dir.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "inotify";
        return outcome;
    }
    std::atomic<bool> done{false};
    std::thread run([&] {
        outcome.ran = RunUnderWine(it.exe, {"-1"}, MakeTempDir()).ran;
        done = true;
    });
    std::vector<pid_t> pids;
    std::map<std::string, bool> writing;  // a file's write session is open
    alignas(inotify_event) char buffer[64 * 1024];
    while (!done && !outcome.killed) {
        pollfd wait{watch, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got && !outcome.killed;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            const std::string name = event->len > 0 ? event->name : "";
            if (name.rfind("quorvel.ini", 0) != 0) continue;
            if ((event->mask & IN_OPEN) != 0 && pids.empty()) pids = ProcessesOf(it.exe);
            bool killNow = false;
            if ((event->mask & IN_MODIFY) != 0) {
                if (!writing[name]) {
                    writing[name] = true;
                    ++outcome.sessionsSeen;
                }
                killNow = outcome.sessionsSeen == point.session && point.fraction >= 0 &&
                          FileSize(it.dir + "/" + name) >= static_cast<off_t>(point.fraction * fullSize);
            }
            if ((event->mask & IN_CLOSE_WRITE) != 0 && writing[name]) {
                writing[name] = false;
                killNow = outcome.sessionsSeen == point.session && point.fraction == kAfterClose;
            }
            if ((event->mask & IN_MOVED_TO) != 0 && name == "quorvel.ini") killNow = point.fraction == kAfterRename;
            if (killNow) {
                if (pids.empty()) pids = ProcessesOf(it.exe);
                for (const pid_t pid : pids) ::kill(pid, SIGKILL);
                outcome.killed = !pids.empty();
            }
        }
    }
    run.join();
    ::close(watch);
    return outcome;
}

TEST(WineSettingsKill, AKilledSaveLeavesTheOldFileOrTheNewWhole) {
    const std::string before = LargeSettingsFile();
    const off_t fullSize = static_cast<off_t>(before.size());
    RunWineProgram({"cmd", "/c", "rem"});

    // The file a whole save writes, and how many whole-file writes it takes.
    const Installed reference = InstallQuorvel();
    ASSERT_TRUE(WriteFile(reference.dir + "/quorvel.ini", before));
    const Outcome whole = RunAndKill(reference, {1000, 0}, fullSize);
    ASSERT_TRUE(whole.ran);
    const std::string after = ReadFile(reference.dir + "/quorvel.ini");
    ASSERT_NE(after, before);
    ASSERT_EQ(SectionCount(after), kOtherSections + 1);
    for (const char* line : {"version=3\r\n", "Allow GL Intel=1\r\n", "VK Intel driver date=20200101\r\n"}) {
        ASSERT_NE(after.find(line), std::string::npos) << line;
    }
    ASSERT_EQ(ListFiles(reference.dir, "quorvel.ini"), std::vector<std::string>{"quorvel.ini"});
    std::printf("a whole save: %d whole-file writes\n", whole.sessionsSeen);
    ASSERT_GE(whole.sessionsSeen, 13);

    // Each write at its start, at a third and two thirds of the file, and after its close.
    std::vector<KillPoint> points;
    for (int session = 1; session <= whole.sessionsSeen; ++session) {
        for (const double fraction : {0.0, 1.0 / 3, 2.0 / 3, kAfterClose}) points.push_back({session, fraction});
    }
    // And once the new file is in place, should a save put it there by a rename.
    points.push_back({whole.sessionsSeen, kAfterRename});
    int killed = 0, inside = 0;
    std::string leftBehind;  // a folder where a killed run left a file beside the settings
    for (const KillPoint& point : points) {
        SCOPED_TRACE("session " + std::to_string(point.session) + ", fraction " + std::to_string(point.fraction));
        const Installed it = InstallQuorvel();
        const std::string ini = it.dir + "/quorvel.ini";
        ASSERT_TRUE(WriteFile(ini, before));
        const Outcome outcome = RunAndKill(it, point, fullSize);
        EXPECT_TRUE(outcome.ran);
        if (outcome.killed) ++killed;
        const std::string now = ReadFile(ini);
        EXPECT_TRUE(now == before || now == after)
            << SectionCount(now) << " of " << kOtherSections + 1 << " sections left, " << now.size() << " bytes";
        bool cut = false;
        for (const std::string& name : ListFiles(it.dir, "quorvel.ini")) {
            const std::string bytes = ReadFile(it.dir + "/" + name);
            if (SectionCount(bytes) < kOtherSections + 1) cut = true;
            if (name != "quorvel.ini" && leftBehind.empty()) leftBehind = it.dir;
        }
        if (outcome.killed && cut) ++inside;
        std::printf("kill at session %d, fraction %.2f: %s, %s, the file %s\n", point.session, point.fraction,
                    outcome.killed ? "killed" : "not killed (the save ended first)",
                    cut ? "inside a write" : "between writes", now == before ? "old" : now == after ? "new" : "cut");
        std::fflush(stdout);
    }
    std::printf("%d kill points, %d killed, %d inside a write\n", static_cast<int>(points.size()), killed, inside);
    EXPECT_GE(killed, 50);
    EXPECT_GE(inside * 2, killed);

    // The next run removes what a killed one left and saves as usual.
    ASSERT_FALSE(leftBehind.empty());
    ASSERT_TRUE(RunUnderWine(leftBehind + "/quorvel.exe", {"-1"}, MakeTempDir()).ran);
    EXPECT_EQ(ReadFile(leftBehind + "/quorvel.ini"), after);
    EXPECT_EQ(ListFiles(leftBehind, "quorvel.ini"), std::vector<std::string>{"quorvel.ini"});
}

}  // namespace
}  // namespace quorvel::wine
