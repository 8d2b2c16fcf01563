// The platform's child processes for the probes: started from the program's own executable
// with only the record's pipe inherited, watched, killed with whatever they started.
// One file per platform (child_pool_linux.cpp, child_pool_win32.cpp); tests link a scripted
// pool that runs the job in the test's own process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "probe/probe_run.h"
#include "probe/supervisor.h"

namespace quorvel::probe {

struct ChildEvent {
    uint32_t child = 0;
    std::string bytes;   // what it wrote since the last event
    bool ended = false;  // after its bytes: it ended (or, killed, was reaped)
    ChildEnd end;
};

class ChildPool {
public:
    ChildPool();
    // Kills every child still watched and reaps those that end promptly.
    ~ChildPool();
    ChildPool(const ChildPool&) = delete;
    ChildPool& operator=(const ChildPool&) = delete;

    // False when no child could be started. inPlace: where the platform can, the child is a
    // copy of this process that runs the job from this table at once, without starting the
    // program again. Only while this process has no other thread: a copy made beside another
    // thread could inherit a lock that thread holds. Windows always starts the program.
    bool Start(uint32_t child, const ChildJob& job, uint64_t nonce, const ProbeTable* inPlace = nullptr);
    void Kill(uint32_t child);
    // Stops watching a killed child that never ended.
    void Abandon(uint32_t child);
    // Returns what happened, waiting at most timeout milliseconds when nothing has yet.
    // lookEvery: see ProbePolicy::marksReadEvery (a platform may read every write at once regardless);
    // whatever the children wrote is read on every return.
    std::vector<ChildEvent> Wait(Millis timeout, Millis lookEvery = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace platform {

// In a child started by a ChildPool (its words confirmed and its pipe usable), runs the job
// from the table and ends the process without returning. Returns at once for every other
// command line: that is a normal run.
void RunProbeChildIfAsked(const std::vector<std::wstring>& words, const ProbeTable& table);

// Called by a thread that does nothing but supervise: woken by every write of the children, it
// need not take the processor from them at once; and it leaves the signals sent to the process
// to the run's own thread. Where the platform has no such policy, nothing.
void SuperviseBesideChildren();

}  // namespace platform
}  // namespace quorvel::probe
