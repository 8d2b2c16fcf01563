// The parent's side of the probe children, as logic over a clock and events: which child runs
// which probe, when a second child is started beside a slow one, when a child is killed, and
// what each probe's outcome is. No process is touched here; the driver (probe_run.h) carries
// the commands out and hands back what the children did.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe/probe_end.h"
#include "probe/wire.h"

namespace quorvel::probe {

using Millis = int64_t;  // a monotonic clock

// One probe for a child to run. firstIndex: the first of the things the probe tries in turn,
// in its own numbering (the OpenGL probe's display paths); 0 for a probe that tries one thing.
struct ProbeTask {
    Probe probe = Probe::Vulkan;
    uint32_t firstIndex = 0;
};
using ChildJob = std::vector<ProbeTask>;

// Everything the supervisor does for one probe beyond running it and stopping it at its limit.
// The probe's own subsystem says what; the supervisor knows no probe by name.
struct ProbePolicy {
    // A probe the supervisor only runs and stops at its limit.
    constexpr ProbePolicy(Probe p = Probe::Vulkan) : probe(p) {}  // NOLINT: a probe is its plainest policy
    constexpr ProbePolicy Hedge() const { ProbePolicy p = *this; p.hedged = true; return p; }
    constexpr ProbePolicy RetryAfterSlowStep(uint32_t step, uint32_t retryFirstIndex) const {
        ProbePolicy p = *this;
        p.retriedAfterSlowStep = true;
        p.slowStep = step;
        p.retryFirstIndex = retryFirstIndex;
        return p;
    }
    constexpr ProbePolicy ReadMarksEvery(Millis every) const { ProbePolicy p = *this; p.marksReadEvery = every; return p; }

    Probe probe = Probe::Vulkan;
    // Once it has run for the hedge delay without ending, the probes waiting behind it in its
    // child move to a fresh child at once.
    bool hedged = false;
    // A step whose mark, followed by nothing for the hedge delay, has the probe started once more
    // in a fresh child from retryFirstIndex on (and the slow child killed).
    bool retriedAfterSlowStep = false;
    uint32_t slowStep = 0;
    uint32_t retryFirstIndex = 0;
    // 0: the probe's progress marks are read as they arrive. Otherwise they may be left this long
    // (see ChildPool::Wait), for a probe whose answers the run waits for no sooner than its
    // child's end: each wake for a mark costs a small machine a switch away from the child and
    // back. A child's end and every deadline are read at once, and a child that has once filled
    // a good part of its pipe is read as it writes from then on; one that fills its pipe before
    // a look waits for that look, at most this long (or the next deadline, if sooner), once.
    Millis marksReadEvery = 0;
};

// How long a probe's marks may be left unread (see ProbePolicy): far inside any hedge delay, and
// longer than a whole run whose drivers answer at once.
inline constexpr Millis kMarksReadAtLeisure = 100;

struct SupervisorTimes {
    Millis probeLimit = 20000;  // a probe not finished this long after it started is killed
    Millis hedgeDelay = 3000;   // see ProbePolicy
    // A child with nothing left to do that has not ended by then is killed; a killed child
    // that has not ended by then is given up (a process stuck inside the kernel cannot be
    // reaped, and the run must not wait for it).
    Millis exitGrace = 2000;
};

// How often the marks of a job of these probes are read: as often as its most eager probe wants.
Millis MarksReadEvery(const std::vector<ProbePolicy>& probes);

struct ChildEnd {
    enum class Kind { Exited, Signal, Exception };
    Kind kind = Kind::Exited;
    uint32_t code = 0;  // exit code, signal number or exception code
};

struct ProbeResult {
    enum class Status {
        NotRun,   // not asked for
        NoChild,  // no child could be started: the caller runs the probe in its own process
        Ended,    // see end
    };
    Status status = Status::NotRun;
    // How it ended; an abnormal end names the step it was in, from the frames.
    ProbeEnd end;
    // The StepBegin and Answers frames of the attempt that counts, in order: all of them
    // when it completed, those that arrived before the end otherwise.
    std::vector<Frame> frames;
};

// The step a probe was in when its frames stop: the last step it began with no answers after
// it; none when every step begun was answered.
std::optional<ProbeStep> StepInProgress(const std::vector<Frame>& frames);

struct Command {
    enum class Kind {
        Start,    // start child `child` with `job`, then call OnStarted or OnStartFailed
        Kill,     // kill the child and whatever it started; its end still comes as OnEnded
        Abandon,  // stop watching a killed child that never ended
    };
    Kind kind = Kind::Start;
    uint32_t child = 0;
    ChildJob job;
};

class Supervisor {
public:
    // probes: those to run, in this order, in the first child, each with its policy.
    Supervisor(std::vector<ProbePolicy> probes, SupervisorTimes times);

    void Begin(Millis now);
    void OnStarted(uint32_t child, uint64_t nonce, Millis now);
    void OnStartFailed(uint32_t child, Millis now);
    // Bytes of the child's record, in order; an end is reported after its last bytes.
    void OnBytes(uint32_t child, const char* data, size_t size, Millis now);
    void OnEnded(uint32_t child, const ChildEnd& end, Millis now);
    void OnTime(Millis now);

    // The commands made since the last call, in order.
    std::vector<Command> TakeCommands();
    // When OnTime has something to do next; none when only events can move things on.
    std::optional<Millis> NextDeadline() const;
    // Every probe has its outcome and no child is watched any more.
    bool Done() const;
    // The probe has its outcome, which nothing changes any more.
    bool Final(Probe probe) const;
    const ProbeResult& Result(Probe probe) const;

private:
    struct Child {
        ChildJob job;
        size_t next = 0;                 // the job's next task to begin
        std::optional<Probe> running;    // begun, not ended
        std::optional<RecordReader> reader;
        std::optional<uint32_t> exception;
        bool started = false;            // OnStarted came
        bool watched = true;             // not ended, not abandoned
        bool killed = false;
        bool complete = false;           // End came
        Millis killedAt = 0;
        Millis idleSince = -1;           // nothing of its own left to run
        Millis slowStepAt = -1;          // the running probe's slow step's mark, nothing after it
    };
    struct ProbeState {
        ProbeResult result;
        bool final = false;
        ProbePolicy policy;
        uint32_t owner = 0;      // the child whose answers count
        Millis startedAt = -1;
        bool retried = false;    // after its slow step
    };

    uint32_t StartChild(const ChildJob& job, Millis now);
    void HandleFrame(uint32_t id, Child& child, Frame& frame, Millis now);
    void Kill(uint32_t id, Child& child, Millis now);
    // The child can give nothing more: the probe it was in (or about to begin) gets the
    // outcome, and its other probes go to a fresh child.
    void EndedAbnormally(uint32_t id, Child& child, ProbeResult outcome, Millis now);
    void RestartRemaining(uint32_t id, Child& child, Millis now);
    void Finish(Probe probe, ProbeResult result);
    bool AnswersCountFrom(uint32_t id, Probe probe) const;
    // Once the child has nothing of its own left to run, it is given the exit grace (or, with
    // another child's probe still ahead in its job, killed at once).
    void NoteIfIdle(uint32_t id, Child& child, Millis now);
    // When the probe, running now, reaches its limit.
    std::optional<Millis> LimitOf(Probe probe) const;
    // The probes waiting behind a hedged probe in its child, not yet begun: they move to a
    // fresh child at the hedge's time.
    ChildJob WaitingBehind(Probe hedged) const;
    std::optional<Millis> HedgeAt(Probe probe) const;

    SupervisorTimes times_;
    std::vector<ProbePolicy> probes_;
    std::map<uint32_t, Child> children_;
    std::map<Probe, ProbeState> state_;
    std::vector<Command> commands_;
    uint32_t nextId_ = 1;
};

}  // namespace quorvel::probe
