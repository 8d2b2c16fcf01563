/*
 * Runs a program as a child process for a test and collects what it did. RunProgram builds argv
 * and the environment before fork, then sends the child's standard streams to pipes or /dev/null.
 * It applies the working folder, descriptor changes, user, process limit and refused system call,
 * then polls the pipes until the child ends or a timeout kills it. Afterwards it reads the newest
 * regular report left in the working folder. CallersDescriptors and DescriptorListing hand
 * descriptors to the child and check its listing of them; ProcessEnded waits for a process to end.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/report_text.h"

extern char** environ;

namespace quorvel::test_support {
namespace {

// A seccomp filter that makes one system call fail with the errno and lets every other through.
bool RefuseSystemCall(long call, int error) {
    // Loads the system call number, skips the refusal unless it matches, and returns ERRNO with
    // the error masked into SECCOMP_RET_DATA; otherwise it returns ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(seccomp_data, nr))),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // No-new-privs comes first because an unprivileged process may not install a filter otherwise.
    // The filter stays in force across execve.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

std::string FindOnPath(const std::string& program) {
    // A name with a slash is used as given. An empty PATH entry means the current folder, so PATH
    // ":/bin" tries ./program and then /bin/program.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    // When nothing on PATH is executable, the bare name is returned, execve fails, and the child
    // exits with 127.
    return program;
}

// A variable with no '=' counts as its own name.
std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

std::vector<std::string> EnvironmentFor(const ProgramCall& call) {
    // Any variable that setEnvironment names is dropped from the inherited ones, so the set value
    // appears once, at the end.
    std::set<std::string> replaced(call.removeEnvironment.begin(), call.removeEnvironment.end());
    for (const std::string& variable : call.setEnvironment) replaced.insert(NameOf(variable));
    std::vector<std::string> environment;
    if (call.inheritEnvironment) {
        for (char** e = environ; *e != nullptr; ++e) {
            if (replaced.count(NameOf(*e)) == 0) environment.push_back(*e);
        }
    }
    environment.insert(environment.end(), call.setEnvironment.begin(), call.setEnvironment.end());
    return environment;
}

// Appends what the pipe holds now; false once the writing end is closed.
bool Drain(int fd, std::string& into) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return false;
        } else {
            // EAGAIN means the pipe is empty but still open, and EINTR is treated the same, so the
            // next loop reads again. Any other error counts as the end, and the stream is closed.
            return errno == EAGAIN || errno == EINTR;
        }
    }
}

}  // namespace

ProgramRun RunProgram(const ProgramCall& call) {
    ProgramRun run;
    // Everything the child needs is made before the fork: after it, only system calls.
    const std::string program = FindOnPath(call.program);
    // argv[0] is the name as the caller gave it, not the path found on PATH.
    std::vector<std::string> args{call.program};
    args.insert(args.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = EnvironmentFor(call);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // When the reader is to be gone, stdout still gets a pipe, but its reading end is closed
    // below. The child's writes then go to a pipe with no reader rather than to /dev/null.
    const bool captureStdout = call.captureStdout && !call.stdoutReaderGone;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // On a failed pipe, every end already made is closed and a run with started false is returned.
    if (((captureStdout || call.stdoutReaderGone) && ::pipe2(out, O_CLOEXEC) != 0) ||
        (call.captureStderr && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return run;
    }
    if (call.stdoutReaderGone) {
        ::close(out[0]);
        out[0] = -1;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Exit code 126 stands for any setup step in the child that failed; 127 stands for a
        // failed execve.
        if (!call.workDir.empty() && ::chdir(call.workDir.c_str()) != 0) ::_exit(126);
        // dup2 clears close-on-exec on descriptors 0, 1 and 2, so they survive execve while the
        // O_CLOEXEC pipe ends close.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(out[1] >= 0 ? out[1] : null, 1);
        ::dup2(call.captureStderr ? err[1] : null, 2);
        for (int fd : call.closedDescriptors) ::close(fd);
        // Clearing FD_CLOEXEC keeps these descriptors open across execve.
        for (int fd : call.inheritedDescriptors) ::fcntl(fd, F_SETFD, 0);
        if (call.ignoreChildSignal) ::signal(SIGCHLD, SIG_IGN);
        if (call.userId != -1) {
            // Supplementary groups are dropped and the group is set before the user, because after
            // setuid the process may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(call.groupId)) != 0 ||
                ::setuid(static_cast<uid_t>(call.userId)) != 0) {
                ::_exit(126);
            }
            // Applied only after the switch, and only when the limit is not negative.
            const struct rlimit limit {static_cast<rlim_t>(call.processLimit), static_cast<rlim_t>(call.processLimit)};
            if (call.processLimit >= 0 && ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
        }
        if (call.refusedSystemCall != 0 && !RefuseSystemCall(call.refusedSystemCall, call.refusedWith)) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes its copies of the writing ends; otherwise the pipes would stay open
    // through them, and Drain would never see end of file.
    for (int fd : {out[1], err[1]}) {
        if (fd >= 0) ::close(fd);
    }
    if (pid < 0) {
        for (int fd : {out[0], err[0]}) {
            if (fd >= 0) ::close(fd);
        }
        return run;
    }
    run.started = true;

    struct Stream {
        int fd;
        std::string* text;
    } streams[] = {{out[0], &run.out}, {err[0], &run.err}};
    for (const Stream& s : streams) {
        // Non-blocking reads let one loop serve both pipes and the exit check without stalling on
        // a quiet pipe.
        if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(call.timeoutSeconds);
    int status = 0;
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        for (const Stream& s : streams) {
            if (s.fd >= 0) fds[count++] = pollfd{s.fd, POLLIN, 0};
        }
        ::poll(count > 0 ? fds : nullptr, count, 20);
        for (Stream& s : streams) {
            if (s.fd >= 0 && !Drain(s.fd, *s.text)) {
                ::close(s.fd);
                s.fd = -1;
            }
        }
        // WNOHANG reaps the child only when it has ended; the loop polls again otherwise.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (call.whileRunning) call.whileRunning(pid);
        // Past the deadline, both the group and the child are killed, because the child may not
        // have made its group yet. The child is then reaped, so status holds its end.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.timedOut = true;
            break;
        }
    }
    // What the program wrote before it ended is in the pipes now. Nothing more is waited for:
    // a process it started may hold them open for much longer.
    for (Stream& s : streams) {
        if (s.fd >= 0) {
            Drain(s.fd, *s.text);
            ::close(s.fd);
        }
    }
    // A run that timed out ends here as one signalled with SIGKILL.
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }

    // Reports are looked for only when a working folder was given.
    if (call.workDir.empty()) return run;
    run.reportFiles = ReportFiles(call.workDir);
    std::string newest;
    struct timespec newestTime {};
    for (const std::string& file : run.reportFiles) {
        // Only a regular file can be a report: a FIFO planted at a report's name would block here.
        struct stat info;
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const struct timespec& t = info.st_mtim;
        // The newest modification time wins, and >= lets the later name in sort order win a tie:
        // two reports with the same time leave the second one.
        if (newest.empty() || t.tv_sec > newestTime.tv_sec ||
            (t.tv_sec == newestTime.tv_sec && t.tv_nsec >= newestTime.tv_nsec)) {
            newest = file;
            newestTime = t;
        }
    }
    if (!newest.empty()) {
        run.report = ReadFile(newest);
        run.hasWord = ReturnValueOf(run.report, run.word);
    }
    return run;
}

CallersDescriptors::CallersDescriptors(const std::string& dir) {
    // An appending log file and a pipe for the child to inherit as the caller's own. The pipe's
    // inode gives the name /proc shows for it, pipe:[inode].
    log = ::open((dir + "/caller.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info {};
    if (::pipe2(pipe, O_CLOEXEC) == 0 && ::fstat(pipe[1], &info) == 0) {
        pipeName = "pipe:[" + std::to_string(info.st_ino) + "]";
    }
}

CallersDescriptors::~CallersDescriptors() {
    for (int fd : {log, pipe[0], pipe[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool CallersDescriptors::PipeEndsWhenReleased() {
    // Closes the log and this side's writing end. The reading end then shows a hang-up only if no
    // other process still holds a writing end.
    for (int* fd : {&log, &pipe[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pollfd end{pipe[0], POLLIN, 0};
    // A zero timeout checks the state at once rather than waiting for it.
    return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
}

std::string DescriptorListing(const std::string& file, const CallersDescriptors& caller) {
    std::istringstream lines(ReadFile(file));
    std::string listing;
    // The file holds pairs of descriptor number and link target. The standard streams keep their
    // targets, the caller's pipe is named as such, and other pipes lose their inode, so listings
    // compare across runs.
    for (std::string number, target; lines >> number >> target;) {
        if (number == "0" || number == "1" || number == "2") {
            listing += number + " " + target + "\n";
        } else if (target == caller.pipeName) {
            listing += "caller's pipe\n";
        } else {
            listing += target.rfind("pipe:[", 0) == 0 ? "pipe\n" : target + "\n";
        }
    }
    return listing;
}

bool ProcessEnded(pid_t pid) {
    // A killed process still has to be given a processor to end: on a machine eight times
    // oversubscribed that can take a while. Twenty seconds at least (a sleep runs late there).
    for (int i = 0; i < 2000; ++i) {
        // "pid (name) state ...": the name may hold spaces and parentheses.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // Searching from the last ')' gets past a name that holds parentheses; the state sits two
        // characters after it.
        const size_t close = stat.rfind(')');
        // An empty read means the stat file is gone, so the process has been reaped; a zombie has
        // ended too.
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) {
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

}  // namespace quorvel::test_support
