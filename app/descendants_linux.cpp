// The program's descendants on Linux: as their reaper, it sees every process its probes' drivers
// started once the one that started it has ended, and ends them all before it ends itself.
// Its children are listed by /proc; where there is none (a mount namespace without it), by
// the process ids handed out since the run began, each confirmed as a child by waitid.
// Everything here runs in a signal handler too: system calls only, no allocation, no lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "app/platform_linux.h"
#include "common/process_state_linux.h"
#include "settings/settings_file.h"

namespace quorvel::platform {
namespace {

constexpr size_t kMaxChildren = ProcessIds::kMost;  // per round; more come in the next rounds
constexpr int kRounds = 200;                        // about two seconds with the pauses below

using Pids = ProcessIds;

// A path from parts, into a fixed buffer; false when it does not fit.
bool JoinPath(char* out, size_t size, const char* a, const char* b, const char* c) {
    size_t n = 0;
    for (const char* part : {a, b, c}) {
        for (; *part != '\0'; ++part) {
            if (n + 1 >= size) return false;
            out[n++] = *part;
        }
    }
    out[n] = '\0';
    return true;
}

bool AllDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Reads a small file whole into buffer (NUL-terminated); its length, or -1.
ssize_t ReadSmall(const char* path, char* buffer, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done + 1 < size) {
        const ssize_t n = ::read(fd, buffer + done, size - 1 - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    buffer[done] = '\0';
    return static_cast<ssize_t>(done);
}

// Calls onEntry with each numeric name in the folder; false when it cannot be read.
template <typename OnEntry>
bool ForEachNumbered(const char* folder, OnEntry onEntry) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            uint16_t length = 0;
            __builtin_memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            if (AllDigits(name)) onEntry(name);
            if (length == 0) break;
            at += length;
        }
    }
    ::close(fd);
    return true;
}

pid_t ParsePid(const char*& text) {
    while (*text == ' ' || *text == '\n') ++text;
    pid_t value = 0;
    bool any = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value > 100000000) return 0;
        value = value * 10 + (*text - '0');
        any = true;
    }
    return any ? value : 0;
}

// This process's children as /proc lists them: those of each of its threads, else (a kernel that
// lists no children) every process whose parent it is. Those it was started with are left out.
// False where /proc cannot tell (not mounted, or something else mounted there).
bool ListChildrenInProc(Pids& children) {
    children.count = 0;
    char stat[64];
    if (ReadSmall("/proc/self/stat", stat, sizeof stat) <= 0) return false;
    bool listed = false;
    ForEachNumbered("/proc/self/task", [&](const char* tid) {
        char path[64];
        char text[16384];
        if (!JoinPath(path, sizeof path, "/proc/self/task/", tid, "/children") ||
            ReadSmall(path, text, sizeof text) < 0) {
            return;
        }
        listed = true;
        const char* at = text;
        while (const pid_t pid = ParsePid(at)) {
            if (!LinuxProcess().inheritedChildren.Has(pid)) children.Add(pid);
        }
    });
    if (listed) return true;
    const pid_t self = ::getpid();
    ForEachNumbered("/proc", [&](const char* pid) {
        char path[64];
        char text[1024];
        if (!JoinPath(path, sizeof path, "/proc/", pid, "/stat") || ReadSmall(path, text, sizeof text) <= 0) return;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const char* close = nullptr;
        for (const char* c = text; *c != '\0'; ++c) {
            if (*c == ')') close = c;
        }
        if (close == nullptr || close[1] == '\0' || close[2] == '\0' || close[3] == '\0') return;
        const char* parent = close + 4;
        if (ParsePid(parent) != self) return;
        const char* own = pid;
        const pid_t child = ParsePid(own);
        if (!LinuxProcess().inheritedChildren.Has(child)) children.Add(child);
    });
    return true;
}

// Without /proc: the process ids the kernel hands out in turn (wrapping at pid_max, which is
// never above the kernel's PID_MAX_LIMIT). Every descendant got its id after the run began, so
// the ids from the one handed out then to the newest one now hold them all; each is asked
// whether it is a child of this process. The children the program was started with got theirs
// before. A process made and ended at once tells where the ids stand.
constexpr pid_t kPidLimit = 4194304;
constexpr pid_t kScanMost = 65536;  // ids looked at past the first mark when no newer one can be had

// The newest process id, or 0 when no process can be made (the process limit reached).
pid_t NewestPid() {
    const pid_t marker = ::_Fork();  // unlike fork, safe in a signal handler
    if (marker == 0) ::_exit(0);
    if (marker < 0) return 0;
    int status = 0;
    while (::waitpid(marker, &status, 0) < 0 && errno == EINTR) {
    }
    return marker;
}

bool IsChild(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

void ListChildrenByIds(Pids& children) {
    children.count = 0;
    // The id handed out when the run began; 0 with /proc, or when it could not be had: then
    // nothing is looked for this way.
    const pid_t firstPid = LinuxProcess().firstPid;
    if (firstPid == 0) return;
    const auto scan = [&](pid_t from, pid_t to) {
        for (pid_t pid = from; pid <= to && children.count < kMaxChildren; ++pid) {
            if (IsChild(pid)) children.Add(pid);
        }
    };
    const pid_t newest = NewestPid();
    if (newest > firstPid) {
        scan(firstPid + 1, newest);
    } else if (newest > 0) {  // the ids wrapped around since
        scan(firstPid + 1, firstPid < kPidLimit - kScanMost ? firstPid + kScanMost : kPidLimit);
        scan(2, newest);
    } else {
        scan(firstPid + 1, firstPid < kPidLimit - kScanMost ? firstPid + kScanMost : kPidLimit);
    }
}

void ListChildren(Pids& children) {
    if (!ListChildrenInProc(children)) ListChildrenByIds(children);
}

void Pause(int round) {
    const long millis = round < 4 ? 1 : 10;
    const timespec pause{0, millis * 1000000};
    ::nanosleep(&pause, nullptr);
}

void EndBySignal(int sig) {
    RemoveUnfinishedSettingsFile();
    EndDescendants();
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // not reached unless the signal could not end the process
}

}  // namespace

void AdoptDescendants() {
    // Children this process was started with (a shell's "job & exec quorvel") are the caller's.
    LinuxProcessState& process = LinuxProcess();
    process.inheritedChildren.count = 0;
    process.firstPid = 0;
    Pids found;
    if (!ListChildrenInProc(found)) process.firstPid = NewestPid();
    process.inheritedChildren = found;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = EndBySignal;
        sigemptyset(&action.sa_mask);
        // The others wait: one ending at a time.
        for (const int other : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, other);
        ::sigaction(sig, &action, nullptr);
    }
}

void EndDescendants() {
    const int saved = errno;
    Pids children;
    for (int round = 0; round < kRounds; ++round) {
        ListChildren(children);
        if (children.count == 0) break;
        // An ended child's own children come to this process, and to the next round.
        for (size_t i = 0; i < children.count; ++i) ::kill(children.pid[i], SIGKILL);
        bool reaped = false;
        for (size_t i = 0; i < children.count; ++i) {
            int status = 0;
            reaped = ::waitpid(children.pid[i], &status, WNOHANG) == children.pid[i] || reaped;
        }
        if (!reaped) Pause(round);
    }
    errno = saved;
}

}  // namespace quorvel::platform
