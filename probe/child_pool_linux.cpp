// Probe children on Linux: fork and exec of the program's own executable (or, while the
// program has no other thread, fork alone), the record's pipe the only descriptor it keeps,
// its output to the null device, killed with its process group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "common/text.h"
#include "probe/child_pool.h"

namespace quorvel::probe {
namespace {

struct Process {
    pid_t pid = -1;
    int fd = -1;  // the record's reading end; -1 after its end of file
};

// Appends what the pipe holds now; false at its end (or on an error, which ends it too).
bool Drain(int fd, std::string& into) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN;
        }
    }
}

ChildEnd EndOf(int status) {
    ChildEnd end;
    if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Signal;
        end.code = static_cast<uint32_t>(WTERMSIG(status));
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.code = static_cast<uint32_t>(WEXITSTATUS(status));
    }
    return end;
}

// Writes the job's record to the pipe and ends the process; nothing of the parent's runs after.
[[noreturn]] void RunJobOnPipe(int fd, const ChildJob& job, uint64_t nonce, const ProbeTable& table) {
    // A parent that is gone makes a write fail instead of ending the child by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    RunChildJob(job, table, nonce, [fd](const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ::_exit(126);  // nobody reads any more
            }
        }
    });
    // The drivers' exit handlers have nothing to add once the record is complete.
    ::_exit(0);
}

void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the child made its own group: whatever it started goes too
    ::kill(pid, SIGKILL);
}

}  // namespace

struct ChildPool::Impl {
    std::map<uint32_t, Process> processes;
};

ChildPool::ChildPool() : impl_(std::make_unique<Impl>()) {}

ChildPool::~ChildPool() {
    for (auto& [id, process] : impl_->processes) KillGroup(process.pid);
    // Killed children end at once unless stuck inside the kernel; those are left to init.
    for (int round = 0; round < 100 && !impl_->processes.empty(); ++round) {
        for (auto it = impl_->processes.begin(); it != impl_->processes.end();) {
            int status = 0;
            const pid_t done = ::waitpid(it->second.pid, &status, WNOHANG);
            if (done == it->second.pid || (done < 0 && errno == ECHILD)) {
                if (it->second.fd >= 0) ::close(it->second.fd);
                it = impl_->processes.erase(it);
            } else {
                ++it;
            }
        }
        if (!impl_->processes.empty()) ::poll(nullptr, 0, 10);
    }
    for (auto& [id, process] : impl_->processes) {
        if (process.fd >= 0) ::close(process.fd);
    }
}

bool ChildPool::Start(uint32_t id, const ChildJob& job, uint64_t nonce, const ProbeTable* inPlace) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The writing end must not be one of the standard descriptors the child replaces (they
    // may be closed in this process, and the pipe would then take their numbers).
    const int writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
    ::close(fds[1]);
    if (writeEnd < 0) {
        ::close(fds[0]);
        return false;
    }

    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> args{"quorvel"};
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) args[0].assign(self, static_cast<size_t>(n));
    for (const std::wstring& word : ChildLaunchWords(ChildLaunch{static_cast<uint64_t>(writeEnd), nonce, job})) {
        args.push_back(NarrowUtf8(word));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The child dies with the thread that started it: the supervising loop, or the
        // run's own thread for the first child; both outlive all the children.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(125);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(125);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
        if (inPlace != nullptr) {
            // The copy already holds everything the probes need; the pipe stays closed to
            // whatever a driver starts.
            ::close(fds[0]);
            RunJobOnPipe(writeEnd, job, nonce, *inPlace);
        }
        ::fcntl(writeEnd, F_SETFD, 0);
        // /proc/self/exe still names this very program when its file was replaced meanwhile.
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(writeEnd);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    impl_->processes[id] = Process{pid, fds[0]};
    return true;
}

void ChildPool::Kill(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found != impl_->processes.end()) KillGroup(found->second.pid);
}

void ChildPool::Abandon(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found == impl_->processes.end()) return;
    if (found->second.fd >= 0) ::close(found->second.fd);
    impl_->processes.erase(found);
}

std::vector<ChildEvent> ChildPool::Wait(Millis timeout) {
    std::vector<ChildEvent> events;
    std::vector<pollfd> fds;
    bool awaitingExit = false;  // a pipe ended before its process did
    for (const auto& [id, process] : impl_->processes) {
        if (process.fd >= 0) {
            fds.push_back(pollfd{process.fd, POLLIN, 0});
        } else {
            awaitingExit = true;
        }
    }
    Millis wait = timeout;
    if (awaitingExit && wait > 5) wait = 5;
    if (wait > INT_MAX) wait = INT_MAX;
    ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), static_cast<int>(wait));

    for (auto it = impl_->processes.begin(); it != impl_->processes.end();) {
        Process& process = it->second;
        ChildEvent event;
        event.child = it->first;
        if (process.fd >= 0 && !Drain(process.fd, event.bytes)) {
            ::close(process.fd);
            process.fd = -1;
        }
        int status = 0;
        const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) {
            // What it wrote before it ended is in the pipe now; a process it started may hold
            // the pipe open much longer, so nothing more is waited for.
            if (process.fd >= 0) {
                Drain(process.fd, event.bytes);
                ::close(process.fd);
            }
            event.ended = true;
            event.end = EndOf(status);
        }
        if (!event.bytes.empty() || event.ended) events.push_back(std::move(event));
        it = done == process.pid ? impl_->processes.erase(it) : std::next(it);
    }
    return events;
}

namespace platform {

void RunProbeChildIfAsked(const std::vector<std::wstring>& words, const ProbeTable& table) {
    ChildLaunch launch;
    if (!ParseChildLaunch(words, launch) || launch.pipe < 3 || launch.pipe > INT_MAX) return;
    const int fd = static_cast<int>(launch.pipe);
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return;
    // Processes a driver starts do not get the record's pipe.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    RunJobOnPipe(fd, launch.job, launch.nonce, table);
}

}  // namespace platform
}  // namespace quorvel::probe
