// Probe children on Linux: fork and exec of the program's own executable (or, while the
// program has no other thread, fork alone), the record's pipe the only descriptor it keeps,
// its output to the null device, killed with its process group. The parent wakes on a
// child's own end (its pidfd, else SIGCHLD through a pipe) and on its record's end, never on a
// timer; only a child's progress marks may be left for a while (see ProbePolicy::marksReadEvery).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
// This C library's header declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <map>
#include <mutex>

#include "common/text.h"
#include "common/process_state_linux.h"
#include "probe/child_pool.h"
#include "probe/wire.h"

namespace quorvel::probe {
namespace {

struct Process {
    pid_t pid = -1;
    int fd = -1;     // the record's reading end; -1 after its end of file
    int pidfd = -1;  // readable once it has ended; -1 where the kernel gives none
    Millis lookedAt = 0;  // when its record was last read (the pool's clock)
    bool busy = false;    // once a read found a good part of a pipe's worth: read every write
    size_t taken = 0;     // bytes read from its record so far
    bool killed = false;  // what it writes after that counts for nothing: no longer read
};

// The most one look takes from a record. A driver may widen the pipe (to a mebibyte, or far
// more as root) and keep it full from several threads, so that every read finds more: the
// parent then goes back to its deadlines and to the record's judge after this much, and the
// flood is stopped by the record's limits, not by the memory it fills.
constexpr size_t kSlice = 256u << 10;

// Past the record's limit nothing more can count (the record is refused, its child killed), nor
// after a kill: such a record is read no more, and whatever floods it waits on a full pipe.
bool Unread(const Process& process) { return process.killed || process.taken > kMaxRecordBytes; }

// A read this long means a child that writes much (a large machine's answers, or a flood):
// it would soon wait on a full pipe again, so from then on its record is read as it arrives. A
// pause in its writing does not make it quiet again: a full pipe would then hold it until the
// next look.
constexpr size_t kBusyRead = 16384;

Millis PoolClock() {
    using namespace std::chrono;
    return static_cast<Millis>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Where the kernel refuses pidfds (before 5.3, or a filter that forbids them): SIGCHLD writes a
// byte to the process's pipe (LinuxProcessState::childSignal), which the wait polls beside the
// records.
void NoteChildSignal(int) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(LinuxProcess().childSignal[1], &byte, 1);  // a full pipe wakes as well
    errno = saved;
}

// True once SIGCHLD reaches the pipe.
bool WatchChildSignal() {
    LinuxProcessState& process = LinuxProcess();
    std::call_once(process.childSignalOnce, [&process] {
        if (::pipe2(process.childSignal, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = NoteChildSignal;
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&action.sa_mask);
        process.childSignalReady = ::sigaction(SIGCHLD, &action, nullptr) == 0;
    });
    return process.childSignalReady;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Closes every descriptor from first to last (inclusive); without close_range (before Linux
// 5.9), one by one up to the descriptor limit. Only system calls: this runs between fork and
// exec.
void CloseRange(unsigned first, unsigned last) {
    if (first > last || ::close_range(first, last, 0) == 0) return;
    struct rlimit limit {};
    rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (end == RLIM_INFINITY || end > (1u << 20)) end = 1u << 20;
    for (rlim_t fd = first; fd < end && fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// The child keeps 0 to 2 and the record's pipe: nothing the caller left inheritable (a log, a
// pipe it reads to its end) reaches the drivers and whatever they start.
void CloseAllBut(int keep) {
    if (keep > 3) CloseRange(3, static_cast<unsigned>(keep) - 1);
    CloseRange(static_cast<unsigned>(keep) + 1, ~0u);
}

// A copy of this process must not run this process's signal handlers: they act on descriptors
// and processes of the parent.
void DefaultSignalHandlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        if ((action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
            ::signal(sig, SIG_DFL);
        }
    }
}

enum class Drained { Emptied, More, Ended };

// Appends what the pipe holds now, at most one slice: Emptied when it holds no more, More when
// the slice is full, Ended at its end of file (or on an error, which ends it too).
Drained Drain(Process& process, std::string& into) {
    char buffer[16384];
    for (size_t took = 0; took < kSlice;) {
        const size_t asked = std::min(sizeof buffer, kSlice - took);
        const ssize_t n = ::read(process.fd, buffer, asked);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            took += static_cast<size_t>(n);
            process.taken += static_cast<size_t>(n);
            // A pipe's read takes all it holds up to the size asked: a shorter one emptied it.
            if (static_cast<size_t>(n) < asked) return Drained::Emptied;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN ? Drained::Emptied : Drained::Ended;
        }
    }
    return Drained::More;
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
    // The record is complete: its end of file tells the parent at once, before this process's
    // exit has unmapped the drivers. The drivers' exit handlers have nothing to add.
    ::close(fd);
    ::_exit(0);
}

void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the child made its own group: whatever it started goes too
    ::kill(pid, SIGKILL);
}

// True when the process has ended; it is then reaped, its status in status. Whatever it
// started in its group is killed first, while the ended process still holds the group's number.
bool Reap(Process& process, int& status) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
        return false;
    }
    ::kill(-process.pid, SIGKILL);
    return ::waitpid(process.pid, &status, WNOHANG) == process.pid;
}

}  // namespace

struct ChildPool::Impl {
    std::map<uint32_t, Process> processes;
};

ChildPool::ChildPool() : impl_(std::make_unique<Impl>()) {}

ChildPool::~ChildPool() {
    for (auto& [id, process] : impl_->processes) KillGroup(process.pid);
    // Killed children end at once unless stuck inside the kernel; those are left to the end
    // of the run, which ends every descendant it can.
    for (int round = 0; round < 100 && !impl_->processes.empty(); ++round) {
        std::vector<pollfd> ends;
        for (auto it = impl_->processes.begin(); it != impl_->processes.end();) {
            int status = 0;
            if (Reap(it->second, status) || (::waitpid(it->second.pid, &status, WNOHANG) < 0 && errno == ECHILD)) {
                CloseIfOpen(it->second.fd);
                CloseIfOpen(it->second.pidfd);
                it = impl_->processes.erase(it);
            } else {
                if (it->second.pidfd >= 0) ends.push_back(pollfd{it->second.pidfd, POLLIN, 0});
                ++it;
            }
        }
        if (!impl_->processes.empty()) ::poll(ends.empty() ? nullptr : ends.data(), ends.size(), 10);
    }
    for (auto& [id, process] : impl_->processes) {
        CloseIfOpen(process.fd);
        CloseIfOpen(process.pidfd);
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

    // Everything the child needs is made before the fork: after it, only system calls. A copy
    // runs the job at once and needs no command line.
    std::vector<std::string> args;
    std::vector<char*> argv;
    if (inPlace == nullptr) {
        args.push_back("quorvel");
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) args[0].assign(self, static_cast<size_t>(n));
        for (const std::wstring& word : ChildLaunchWords(ChildLaunch{static_cast<uint64_t>(writeEnd), nonce, job})) {
            args.push_back(NarrowUtf8(word));
        }
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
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
        DefaultSignalHandlers();
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(125);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // A copy never runs exec, so close-on-exec does nothing here: every other descriptor
        // is closed outright (the reading end and the null device's own number with them).
        CloseAllBut(writeEnd);
        if (inPlace != nullptr) {
            // The copy already holds everything the probes need; the pipe stays closed to
            // whatever a driver starts.
            RunJobOnPipe(writeEnd, job, nonce, *inPlace);
        }
        ::fcntl(writeEnd, F_SETFD, 0);
        // /proc/self/exe still names this very program when its file was replaced meanwhile.
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    // The copy is placed on this process's processor and would wait there while this process
    // goes on (with the run, or first with the bookkeeping below), though another processor may
    // be idle (it wakes this one there too, were it to wait for the copy's first write). Stepping
    // back at once lets the copy start its probes; whichever of the two waits is moved to a free
    // processor, and this one's work is not what the run waits for. A copy that has ended by
    // the time this one goes on is still this process's unreaped child, which is all the pidfd
    // below needs.
    if (pid > 0 && inPlace != nullptr) ::sched_yield();
    ::close(writeEnd);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Open before it is reaped, so the number names this very child (and closed on exec).
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0 && WatchChildSignal()) {
        // It may have ended before the handler was in place: look at once.
        NoteChildSignal(SIGCHLD);
    }
    impl_->processes[id] = Process{pid, fds[0], pidfd, PoolClock(), false, 0, false};
    return true;
}

void ChildPool::Kill(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found == impl_->processes.end()) return;
    found->second.killed = true;
    KillGroup(found->second.pid);
}

void ChildPool::Abandon(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found == impl_->processes.end()) return;
    CloseIfOpen(found->second.fd);
    CloseIfOpen(found->second.pidfd);
    impl_->processes.erase(found);
}

std::vector<ChildEvent> ChildPool::Wait(Millis timeout, Millis lookEvery) {
    std::vector<ChildEvent> events;
    std::vector<pollfd> fds;
    // Where each process's descriptors stand in fds (-1: not polled), so that only what the
    // kernel reported is read and looked at: a run's records come in many small writes.
    struct Polled {
        ptrdiff_t record = -1;
        ptrdiff_t end = -1;
    };
    std::vector<Polled> polled;
    polled.reserve(impl_->processes.size());
    bool signalled = false;  // an end comes as SIGCHLD through the pipe
    bool unwatched = false;  // an end nothing signals: looked for on a short timer
    const Millis now = PoolClock();
    Millis wait = timeout;
    for (const auto& [id, process] : impl_->processes) {
        Polled at;
        if (process.fd >= 0 && !Unread(process)) {
            // Not yet due: only the record's end (its writer closed it) wakes this wait.
            const bool due = lookEvery <= 0 || process.busy || now - process.lookedAt >= lookEvery;
            if (!due) wait = std::min(wait, process.lookedAt + lookEvery - now);
            at.record = static_cast<ptrdiff_t>(fds.size());
            fds.push_back(pollfd{process.fd, static_cast<short>(due ? POLLIN : 0), 0});
        }
        if (process.pidfd >= 0) {
            at.end = static_cast<ptrdiff_t>(fds.size());
            fds.push_back(pollfd{process.pidfd, POLLIN, 0});
        } else if (LinuxProcess().childSignal[0] >= 0) {
            signalled = true;
        } else {
            unwatched = true;
        }
        polled.push_back(at);
    }
    if (signalled) fds.push_back(pollfd{LinuxProcess().childSignal[0], POLLIN, 0});
    if (unwatched && wait > 5) wait = 5;
    if (wait > INT_MAX) wait = INT_MAX;
    ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), static_cast<int>(wait));
    if (signalled) {
        char bytes[64];
        while (::read(LinuxProcess().childSignal[0], bytes, sizeof bytes) > 0) {
        }
    }

    size_t index = 0;
    for (auto it = impl_->processes.begin(); it != impl_->processes.end(); ++index) {
        Process& process = it->second;
        const Polled& at = polled[index];
        ChildEvent event;
        event.child = it->first;
        // Read sparingly, a record is still read on every return (a slice at most): whatever is
        // decided next (a deadline, the run's answers) sees what the child has written.
        const bool look = at.record >= 0 && (lookEvery > 0 || fds[static_cast<size_t>(at.record)].revents != 0);
        if (look) {
            if (Drain(process, event.bytes) == Drained::Ended) CloseIfOpen(process.fd);
            process.lookedAt = PoolClock();
            if (event.bytes.size() >= kBusyRead) process.busy = true;
        }
        // A pidfd turns readable as its process ends; without one, the end is looked for on
        // every wake.
        const bool mayHaveEnded = at.end < 0 || fds[static_cast<size_t>(at.end)].revents != 0;
        int status = 0;
        const bool ended = mayHaveEnded && Reap(process, status);
        if (ended) {
            // What it wrote before it ended is in the pipe now, read up to the record's limit;
            // a process it started may hold the pipe open much longer (and keep writing), so
            // nothing more is waited for.
            while (process.fd >= 0 && !Unread(process) && Drain(process, event.bytes) == Drained::More) {
            }
            CloseIfOpen(process.fd);
            CloseIfOpen(process.pidfd);
            event.ended = true;
            event.end = EndOf(status);
        }
        if (!event.bytes.empty() || event.ended) events.push_back(std::move(event));
        it = ended ? impl_->processes.erase(it) : std::next(it);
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

// As a batch thread it keeps its fair share but no longer preempts a child on waking: on one
// processor a child's run of writes then costs one switch, not two for each write. Its limits
// are seconds long; being late by a time slice changes nothing. The children it starts get the
// normal policy back (and every signal unblocked).
//
// It takes no signal sent to the process: each goes to the run's own thread, whose handlers
// then act on what that thread is in the middle of (a settings file it is writing) and never
// beside it.
void SuperviseBesideChildren() {
    const sched_param none{};
    ::sched_setscheduler(::gettid(), SCHED_BATCH | SCHED_RESET_ON_FORK, &none);
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace platform
}  // namespace quorvel::probe
