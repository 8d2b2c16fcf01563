// Starts a real program the way a user or an installer does, waits for it and collects what it
// left: exit status, standard output and error, and the report it wrote.
#pragma once

#include <cstdint>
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

}  // namespace quorvel::test_support
