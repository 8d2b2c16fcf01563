/*
 * Keeps the state of a probe run without touching processes itself: the caller reports events
 * (OnStarted, OnStartFailed, OnBytes, OnEnded, OnTime) with the current time, and the supervisor
 * answers by queueing Start, Kill and Abandon commands, which the caller takes with TakeCommands
 * and carries out. Each child runs a job of probe tasks, and each probe records which child owns
 * it, when it started, its kept frames and whether its result is final. A child's frames count for
 * a probe only while that child owns it, so handing waiting probes to a fresh child makes the old
 * child's later frames for them inert. NextDeadline tells the caller when OnTime is next due, and
 * Done reports when every probe is final and no child is still watched.
 */
#include "probe/supervisor.h"

#include <algorithm>
#include <cstdio>

namespace quorvel::probe {

// Returns the step that was begun with no answers after it: a StepBegin sets it and an Answers
// frame clears it. For StepBegin(1), Answers(1), StepBegin(2) the result is step 2; when the last
// of these is an Answers frame, or there are no frames, it is empty.
std::optional<ProbeStep> StepInProgress(const std::vector<Frame>& frames) {
    std::optional<ProbeStep> step;
    for (const Frame& frame : frames) {
        if (frame.tag == FrameTag::StepBegin) {
            step = ProbeStep{frame.step, frame.index};
        } else if (frame.tag == FrameTag::Answers) {
            step.reset();
        }
    }
    return step;
}

namespace {

// The frames and the step of the result are filled in later by Finish, not here.
ProbeResult Ended(ProbeEnd::Outcome outcome, uint32_t code = 0) {
    ProbeResult result;
    result.status = ProbeResult::Status::Ended;
    result.end.outcome = outcome;
    result.end.code = code;
    return result;
}

// The caller runs a probe with this status in its own process.
ProbeResult NoChild() {
    ProbeResult result;
    result.status = ProbeResult::Status::NoChild;
    return result;
}

// An empty deadline takes any value; otherwise the smaller of the two is kept.
void EarliestOf(std::optional<Millis>& deadline, Millis at) {
    if (!deadline || at < *deadline) deadline = at;
}

}  // namespace

// The smallest marksReadEvery among the policies, or 0 when there are none; for example, 50, 20
// and 100 give 20.
Millis MarksReadEvery(const std::vector<ProbePolicy>& probes) {
    if (probes.empty()) return 0;
    Millis every = probes.front().marksReadEvery;
    for (const ProbePolicy& p : probes) every = std::min(every, p.marksReadEvery);
    return every;
}

Supervisor::Supervisor(std::vector<ProbePolicy> probes, SupervisorTimes times) : times_(times), probes_(std::move(probes)) {
    for (const ProbePolicy& p : probes_) state_[p.probe].policy = p;
}

// Every probe goes to one first child, in the given order and from index 0; with no probes, no
// child is started.
void Supervisor::Begin(Millis now) {
    ChildJob job;
    for (const ProbePolicy& p : probes_) job.push_back(ProbeTask{p.probe, 0});
    if (!job.empty()) StartChild(job, now);
}

// Reads job.front(), so the job must not be empty. Each caller checks this, and HedgeAt only fires
// when WaitingBehind is non-empty. Taking ownership here is what makes the previous owner's frames
// stop counting, and clearing the frames drops any partial record from that earlier child.
uint32_t Supervisor::StartChild(const ChildJob& job, Millis now) {
    const uint32_t id = nextId_++;
    Child& child = children_[id];
    child.job = job;
    for (const ProbeTask& task : job) {
        ProbeState& state = state_[task.probe];
        state.owner = id;
        state.result.frames.clear();
    }
    // The first probe's time runs from the start of its child: a child that hangs before its
    // first frame is still stopped.
    ProbeState& first = state_[job.front().probe];
    // A probe that has already started keeps its first start time, so a restart or a retry does
    // not reset its limit.
    if (first.startedAt < 0) first.startedAt = now;
    // The caller answers this command with OnStarted or OnStartFailed for the same id.
    commands_.push_back(Command{Command::Kind::Start, id, job});
    return id;
}

// Bytes are ignored until the reader exists, and the reader checks the record against this nonce.
void Supervisor::OnStarted(uint32_t id, uint64_t nonce, Millis) {
    const auto found = children_.find(id);
    if (found == children_.end()) return;
    found->second.started = true;
    found->second.reader.emplace(nonce);
}

// Only probes this child still owns come back as NoChild; those already handed to another child
// are left alone.
void Supervisor::OnStartFailed(uint32_t id, Millis) {
    const auto found = children_.find(id);
    if (found == children_.end()) return;
    Child& child = found->second;
    child.watched = false;
    for (const ProbeTask& task : child.job) {
        if (AnswersCountFrom(id, task.probe)) Finish(task.probe, NoChild());
    }
}

bool Supervisor::AnswersCountFrom(uint32_t id, Probe probe) const {
    const auto found = state_.find(probe);
    return found != state_.end() && found->second.owner == id && !found->second.final;
}

// The first outcome wins and later calls are ignored. For an abnormal end, the step in progress is
// taken from the frames kept so far.
void Supervisor::Finish(Probe probe, ProbeResult result) {
    ProbeState& state = state_[probe];
    if (state.final) return;
    result.frames = std::move(state.result.frames);
    if (result.end.Abnormal()) result.end.step = StepInProgress(result.frames);
    state.result = std::move(result);
    state.final = true;
}

// Sends at most one Kill per child, and only while it is watched; killedAt starts the exitGrace
// after which OnTime abandons the child.
void Supervisor::Kill(uint32_t id, Child& child, Millis now) {
    if (child.killed || !child.watched) return;
    child.killed = true;
    child.killedAt = now;
    commands_.push_back(Command{Command::Kind::Kill, id, {}});
}

// The tasks after child.next that this child still owns go together to one fresh child, keeping
// their order and first indexes.
void Supervisor::RestartRemaining(uint32_t id, Child& child, Millis now) {
    ChildJob rest;
    for (size_t i = child.next; i < child.job.size(); ++i) {
        if (AnswersCountFrom(id, child.job[i].probe)) rest.push_back(child.job[i]);
    }
    if (!rest.empty()) StartChild(rest, now);
}

// The victim is the running probe or, between probes, the next task, which would have begun next.
// next is advanced only in that second case, since ProbeBegin already advanced it for a running
// probe. For a job A, B, C with A completed, B gets the outcome and C restarts.
void Supervisor::EndedAbnormally(uint32_t id, Child& child, ProbeResult outcome, Millis now) {
    std::optional<Probe> victim = child.running;
    if (!victim && child.next < child.job.size()) victim = child.job[child.next].probe;
    if (victim) {
        if (!child.running) ++child.next;
        child.running.reset();
        if (AnswersCountFrom(id, *victim)) Finish(*victim, std::move(outcome));
    }
    Kill(id, child, now);
    RestartRemaining(id, child, now);
}

// Once the child owns nothing more, it is either killed at once (when tasks are left that now
// belong elsewhere) or given exitGrace to exit by itself.
void Supervisor::NoteIfIdle(uint32_t id, Child& child, Millis now) {
    if (child.running || child.killed || child.idleSince >= 0) return;
    bool ownsMore = false;
    for (size_t i = child.next; i < child.job.size(); ++i) ownsMore = ownsMore || AnswersCountFrom(id, child.job[i].probe);
    if (ownsMore) return;
    // A probe handed to another child would run here too: stop it before it begins.
    if (child.next < child.job.size()) {
        Kill(id, child, now);
        return;
    }
    child.idleSince = now;
}

// Checks each frame against the job's order: ProbeBegin must name the next task, step and answer
// frames and ProbeEnd must belong to the running probe, and End may come only after every task.
// Any break in this, or any frame after End, ends the child with BadAnswer.
void Supervisor::HandleFrame(uint32_t id, Child& child, Frame& frame, Millis now) {
    const auto bad = [&] { EndedAbnormally(id, child, Ended(ProbeEnd::Outcome::BadAnswer), now); };
    if (child.complete) return bad();
    switch (frame.tag) {
        case FrameTag::ProbeBegin: {
            if (child.running || child.next >= child.job.size() || child.job[child.next].probe != frame.probe) {
                return bad();
            }
            child.running = frame.probe;
            ++child.next;
            ProbeState& state = state_[frame.probe];
            if (AnswersCountFrom(id, frame.probe) && state.startedAt < 0) state.startedAt = now;
            child.slowStepAt = -1;
            break;
        }
        case FrameTag::StepBegin:
        case FrameTag::Answers: {
            if (child.running != frame.probe) return bad();
            // Frames of a probe this child no longer owns are still checked for order, but they
            // are not kept.
            if (!AnswersCountFrom(id, frame.probe)) break;
            const ProbePolicy& policy = state_[frame.probe].policy;
            // Any other frame of the probe clears slowStepAt, so a retry happens only when the
            // slow step produces nothing further within hedgeDelay.
            const bool slowStep =
                policy.retriedAfterSlowStep && frame.tag == FrameTag::StepBegin && frame.step == policy.slowStep;
            child.slowStepAt = slowStep ? now : -1;
            std::vector<Frame>& kept = state_[frame.probe].result.frames;
            if (kept.size() >= kMaxProbeFrames) return bad();
            kept.push_back(std::move(frame));
            break;
        }
        case FrameTag::ProbeEnd:
            if (child.running != frame.probe) return bad();
            child.running.reset();
            child.slowStepAt = -1;
            if (AnswersCountFrom(id, frame.probe)) Finish(frame.probe, Ended(ProbeEnd::Outcome::Completed));
            NoteIfIdle(id, child, now);
            break;
        // Kept for OnEnded, which reports a later exit as this exception rather than as an exit
        // code.
        case FrameTag::Exception:
            child.exception = frame.code;
            break;
        case FrameTag::End:
            if (child.running || child.next != child.job.size()) return bad();
            child.complete = true;
            NoteIfIdle(id, child, now);
            break;
    }
}

void Supervisor::OnBytes(uint32_t id, const char* data, size_t size, Millis now) {
    const auto found = children_.find(id);
    if (found == children_.end()) return;
    Child& child = found->second;
    // A killed child's last bytes change nothing: its outcome was decided when it was killed.
    if (child.killed || !child.reader || child.reader->failed()) return;
    // Decoded and judged a slice at a time: a child flooding its record is stopped at the first
    // frame too many, without the frames of the whole flood decoded and held first.
    constexpr size_t kSlice = 64u << 10;
    // Slices of 64 KiB: for example, 200 KiB is fed as 64, 64, 64 and 8 KiB.
    for (size_t at = 0; at < size; at += kSlice) {
        std::vector<Frame> frames;
        const bool ok = child.reader->Feed(data + at, std::min(kSlice, size - at), frames);
        for (Frame& frame : frames) {
            // HandleFrame may have killed the child, in which case its remaining frames are
            // dropped.
            if (child.killed) return;
            HandleFrame(id, child, frame, now);
        }
        if (child.killed) return;
        // Once the reader rejects the record, the child is treated like one that sent a bad frame.
        if (!ok) return EndedAbnormally(id, child, Ended(ProbeEnd::Outcome::BadAnswer), now);
    }
}

void Supervisor::OnEnded(uint32_t id, const ChildEnd& end, Millis now) {
    const auto found = children_.find(id);
    if (found == children_.end() || !found->second.watched) return;
    Child& child = found->second;
    const bool killed = child.killed;
    child.watched = false;
    // A killed child's outcome was already decided, and a complete child finished every task.
    if (killed || child.complete) return;
    if (!child.reader || !child.reader->sawHeader()) {
        // It never confirmed itself as a probe child (the program could not be run, or it
        // did not take the child's arguments): no driver was called there.
        for (size_t i = child.next; i < child.job.size(); ++i) {
            if (AnswersCountFrom(id, child.job[i].probe)) Finish(child.job[i].probe, NoChild());
        }
        return;
    }
    ProbeResult outcome;
    // An exception frame followed by an exit reports that exception's code; a plain exit reports
    // the exit code, and any other end reports an exception or a signal with the end's code.
    if (end.kind == ChildEnd::Kind::Exited && child.exception) {
        outcome = Ended(ProbeEnd::Outcome::Exception, *child.exception);
    } else if (end.kind == ChildEnd::Kind::Exited) {
        outcome = Ended(ProbeEnd::Outcome::ExitCode, end.code);
    } else {
        outcome = Ended(end.kind == ChildEnd::Kind::Exception ? ProbeEnd::Outcome::Exception : ProbeEnd::Outcome::Signal,
                        end.code);
    }
    EndedAbnormally(id, child, outcome, now);
}

void Supervisor::OnTime(Millis now) {
    // Deadlines of probes first: a probe past its limit is stopped with its child.
    for (auto& [probe, state] : state_) {
        const std::optional<Millis> limit = LimitOf(probe);
        if (!limit || now < *limit) continue;
        // LimitOf yielded a value, so the owner exists and is watched here.
        Child& child = children_[state.owner];
        // Same next handling as in EndedAbnormally: a probe that has not begun is counted as
        // passed.
        if (!child.running) ++child.next;
        child.running.reset();
        Finish(probe, Ended(ProbeEnd::Outcome::TimedOut));
        Kill(state.owner, child, now);
        RestartRemaining(state.owner, child, now);
    }

    // A hedged probe that is slow: those waiting behind it go to a fresh child at once.
    for (const ProbePolicy& p : probes_) {
        const std::optional<Millis> hedge = HedgeAt(p.probe);
        if (!hedge || now < *hedge) continue;
        const uint32_t slow = state_[p.probe].owner;
        // StartChild takes ownership of the waiting probes, which empties WaitingBehind, so
        // HedgeAt no longer fires for this probe.
        StartChild(WaitingBehind(p.probe), now);
        auto found = children_.find(slow);
        if (found != children_.end()) NoteIfIdle(slow, found->second, now);
    }

    for (auto& [id, child] : children_) {
        if (!child.watched) continue;
        if (child.killed) {
            // A killed child that has not ended within exitGrace is abandoned and stops being
            // watched, so Done can still become true.
            if (now >= child.killedAt + times_.exitGrace) {
                child.watched = false;
                commands_.push_back(Command{Command::Kind::Abandon, id, {}});
            }
            continue;
        }
        if (child.idleSince >= 0 && now >= child.idleSince + times_.exitGrace) Kill(id, child, now);
    }

    // A slow step that does not move on: a fresh child tries the probe again from where its
    // policy says, once.
    std::vector<uint32_t> slowSteps;
    // These are collected before any is handled, because handling them starts children.
    for (auto& [id, child] : children_) {
        if (child.watched && !child.killed && child.slowStepAt >= 0 && child.running &&
            now >= child.slowStepAt + times_.hedgeDelay && AnswersCountFrom(id, *child.running) &&
            !state_[*child.running].retried) {
            slowSteps.push_back(id);
        }
    }
    for (uint32_t id : slowSteps) {
        Child& child = children_[id];
        const Probe probe = *child.running;
        ProbeState& state = state_[probe];
        child.running.reset();
        child.slowStepAt = -1;
        state.retried = true;
        Kill(id, child, now);
        // A single-task child retries from the policy's retryFirstIndex, and retried limits this
        // to once per probe.
        StartChild(ChildJob{ProbeTask{probe, state.policy.retryFirstIndex}}, now);
        RestartRemaining(id, child, now);
    }
}

std::optional<Millis> Supervisor::LimitOf(Probe probe) const {
    const ProbeState& state = state_.at(probe);
    if (state.final || state.startedAt < 0) return std::nullopt;
    const auto found = children_.find(state.owner);
    if (found == children_.end() || !found->second.watched || found->second.killed) return std::nullopt;
    const Child& child = found->second;
    // A probe waiting in its child behind another has not started: only the running one, or
    // the first of a child that has not begun it yet.
    const bool runningHere = child.running == probe || (!child.running && child.next < child.job.size() &&
                                                        child.job[child.next].probe == probe);
    if (!runningHere) return std::nullopt;
    return state.startedAt + times_.probeLimit;
}

// Probes after the hedged one in its owner's job that are still owned there, not final and not yet
// started.
ChildJob Supervisor::WaitingBehind(Probe hedged) const {
    ChildJob waiting;
    const ProbeState& h = state_.at(hedged);
    const auto found = children_.find(h.owner);
    if (found == children_.end()) return waiting;
    const ChildJob& job = found->second.job;
    bool behind = false;
    for (const ProbeTask& task : job) {
        if (behind) {
            const ProbeState& w = state_.at(task.probe);
            if (!w.final && w.owner == h.owner && w.startedAt < 0) waiting.push_back(task);
        }
        behind = behind || task.probe == hedged;
    }
    return waiting;
}

std::optional<Millis> Supervisor::HedgeAt(Probe probe) const {
    const ProbeState& state = state_.at(probe);
    if (!state.policy.hedged || state.final || state.startedAt < 0 || WaitingBehind(probe).empty()) return std::nullopt;
    return state.startedAt + times_.hedgeDelay;
}

// The swap empties the queue, so each command is handed out once.
std::vector<Command> Supervisor::TakeCommands() {
    std::vector<Command> taken;
    taken.swap(commands_);
    return taken;
}

// Gathers the same conditions OnTime acts on; it is empty when only bytes or child ends can move
// things forward.
std::optional<Millis> Supervisor::NextDeadline() const {
    std::optional<Millis> deadline;
    for (const auto& [probe, state] : state_) {
        if (const std::optional<Millis> limit = LimitOf(probe)) EarliestOf(deadline, *limit);
    }
    for (const ProbePolicy& p : probes_) {
        if (const std::optional<Millis> hedge = HedgeAt(p.probe)) EarliestOf(deadline, *hedge);
    }
    for (const auto& [id, child] : children_) {
        if (!child.watched) continue;
        if (child.killed) {
            EarliestOf(deadline, child.killedAt + times_.exitGrace);
        } else {
            if (child.idleSince >= 0) EarliestOf(deadline, child.idleSince + times_.exitGrace);
            if (child.slowStepAt >= 0) EarliestOf(deadline, child.slowStepAt + times_.hedgeDelay);
        }
    }
    return deadline;
}

bool Supervisor::Done() const {
    for (const auto& [probe, state] : state_) {
        if (!state.final) return false;
    }
    for (const auto& [id, child] : children_) {
        if (child.watched) return false;
    }
    return true;
}

bool Supervisor::Final(Probe probe) const {
    const auto found = state_.find(probe);
    return found != state_.end() && found->second.final;
}

const ProbeResult& Supervisor::Result(Probe probe) const {
    // Probes never given to the supervisor get an empty default result.
    static const ProbeResult kNotRun;
    const auto found = state_.find(probe);
    return found != state_.end() ? found->second.result : kNotRun;
}

}  // namespace quorvel::probe
