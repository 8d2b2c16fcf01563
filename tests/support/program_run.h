// Starts a real program the way a user or an installer does, waits for it and collects what it
// left: exit status, standard output and error, and the report it wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::test_support {

struct ProgramCall {
    std::string program;  // a path, or a name looked up on PATH
    std::vector<std::string> args;
    // The program's current folder, where its report is looked for; empty: the test's own
    // current folder, and no report is looked for.
    std::string workDir;
    // false: the program sees nothing of the test's environment but what is set here.
    bool inheritEnvironment = true;
    std::vector<std::string> setEnvironment;     // "NAME=value", replacing an inherited NAME
    std::vector<std::string> removeEnvironment;  // names
    // false: the stream goes to /dev/null.
    bool captureStdout = true;
    bool captureStderr = true;
    // Standard output a pipe whose reader has already gone (instead of captured or discarded).
    bool stdoutReaderGone = false;
    // Standard descriptors (0 to 2) the program starts without, as a careless launcher leaves them.
    std::vector<int> closedDescriptors;
    // Descriptors of the test the program gets at the same numbers, as a careless caller leaves
    // its log or the writing end of a pipe it reads inheritable.
    std::vector<int> inheritedDescriptors;
    // The program starts with SIGCHLD ignored, as a caller that ignores it hands it on.
    bool ignoreChildSignal = false;
    // When set (not -1): the program runs as this user and group, its process limit
    // (RLIMIT_NPROC) processLimit unless that is -1.
    int userId = -1;
    int groupId = -1;
    long processLimit = -1;
    // When set (not 0): this system call fails with that errno in the program and everything it
    // starts, as a kernel without it (ENOSYS) or a filter that forbids it (EPERM) has it.
    long refusedSystemCall = 0;
    int refusedWith = 0;
    // Called about every 20 ms while the program runs, with its process id.
    std::function<void(pid_t)> whileRunning;
    // The whole process group is killed when the program has not ended by then.
    int timeoutSeconds = 300;
};

struct ProgramRun {
    bool started = false;
    bool exited = false;    // ended through exit, not by a signal
    int exitCode = -1;      // when exited
    int signal = 0;         // when killed by a signal
    bool timedOut = false;  // killed for taking longer than the call allowed
    std::string out;
    std::string err;
    // Every "quorvel_*.txt" in the working folder after the run, and the newest one's bytes
    // with the word of its last line, "return value: ...".
    std::vector<std::string> reportFiles;
    std::string report;
    bool hasWord = false;
    uint32_t word = 0;
};

ProgramRun RunProgram(const ProgramCall& call);

// What a careless caller leaves inheritable: its log (a file in dir) and the writing end of a
// pipe it reads. The descriptors are close-on-exec here: pass them on with inheritedDescriptors.
struct CallersDescriptors {
    explicit CallersDescriptors(const std::string& dir);
    ~CallersDescriptors();
    CallersDescriptors(const CallersDescriptors&) = delete;
    CallersDescriptors& operator=(const CallersDescriptors&) = delete;
    // The caller lets go of its log and its writing end; true when nothing else holds that end
    // either (the pipe's end of file is there at once).
    bool PipeEndsWhenReleased();

    int log = -1;
    int pipe[2] = {-1, -1};
    std::string pipeName;  // as /proc shows it: "pipe:[inode]"
};

// The descriptors the test Vulkan driver listed ("descriptors <file>" in its scenario), one
// "<number> <what>" a line, with 0 to 2 by number and the others by what they are: "pipe",
// "caller's pipe", or the file's path.
std::string DescriptorListing(const std::string& file, const CallersDescriptors& caller);

// The process has ended: gone, or a zombie its parent has yet to reap. An end still on its way
// from a kill is waited for a little while.
bool ProcessEnded(pid_t pid);

}  // namespace quorvel::test_support
