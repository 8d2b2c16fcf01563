// The parent's decisions over the probe children, driven by a clock and the children's bytes
// and ends, without a process: which child runs what, when one is started beside a slow one,
// when one is killed, and each probe's outcome with the frames it keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "probe/supervisor.h"

namespace quorvel::probe {
namespace {

using Outcome = ProbeEnd::Outcome;

constexpr SupervisorTimes kTimes{20000, 3000, 2000};
constexpr Probe kVk = Probe::Vulkan;
constexpr Probe kGl = Probe::OpenGl;
// Rows in the form the program's own take: the supervisor knows no probe but by its row.
constexpr uint32_t kSlowStep = 1;
constexpr uint32_t kRetryFrom = 1;
const ProbePolicy kHedged = ProbePolicy(kVk).Hedge();
const ProbePolicy kRetried = ProbePolicy(kGl).RetryAfterSlowStep(kSlowStep, kRetryFrom);
const ProbePolicy kPlain(Probe::Nvml);

std::vector<ProbePolicy> Rows(std::initializer_list<Probe> probes) {
    std::vector<ProbePolicy> rows;
    for (Probe p : probes) rows.push_back(p == kVk ? kHedged : p == kGl ? kRetried : kPlain);
    return rows;
}

const ChildEnd kExit0{ChildEnd::Kind::Exited, 0};
const ChildEnd kKilled{ChildEnd::Kind::Signal, 9};

// A supervisor with its clock, starting every child it asks for (nonce = the child's id)
// and keeping every command it made.
class Watch {
public:
    explicit Watch(std::initializer_list<Probe> probes) : Watch(Rows(probes)) {}
    explicit Watch(std::vector<ProbePolicy> rows) : supervisor_(std::move(rows), kTimes) {
        supervisor_.Begin(now_);
        Apply();
    }

    void At(Millis t) {
        now_ = t;
        supervisor_.OnTime(now_);
        Apply();
    }
    void Send(uint32_t child, const std::string& bytes) {
        supervisor_.OnBytes(child, bytes.data(), bytes.size(), now_);
        Apply();
    }
    // The record's header and the probe's begin frame.
    void Begins(uint32_t child, Probe probe, bool header = false) {
        Send(child, (header ? EncodeHeader(child) : std::string()) + EncodeProbeBegin(probe));
    }
    void Completes(uint32_t child, Probe probe) {
        Send(child, EncodeStepBegin(probe, 1, 0) + EncodeAnswers(probe, 1, 0, "a") + EncodeProbeEnd(probe));
    }
    void Ends(uint32_t child, ChildEnd end) {
        supervisor_.OnEnded(child, end, now_);
        Apply();
    }

    // "start 2 [3.0] at 3000", "kill 1 at 20000", "abandon 1 at ..."
    const std::vector<std::string>& log() const { return log_; }
    bool Logged(const std::string& line) const {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    const ProbeResult& Result(Probe probe) const { return supervisor_.Result(probe); }
    bool Done() const { return supervisor_.Done(); }
    std::optional<Millis> NextDeadline() const { return supervisor_.NextDeadline(); }
    std::string Log() const {
        std::string all;
        for (const auto& line : log_) all += line + "\n";
        return all;
    }

private:
    void Apply() {
        for (const Command& c : supervisor_.TakeCommands()) {
            std::string line;
            switch (c.kind) {
                case Command::Kind::Start: {
                    line = "start " + std::to_string(c.child) + " [";
                    for (const ProbeTask& t : c.job) {
                        line += (line.back() == '[' ? "" : ",") + std::to_string(static_cast<int>(t.probe)) + "." +
                                std::to_string(t.firstIndex);
                    }
                    line += "]";
                    supervisor_.OnStarted(c.child, c.child, now_);
                    break;
                }
                case Command::Kind::Kill:
                    line = "kill " + std::to_string(c.child);
                    break;
                case Command::Kind::Abandon:
                    line = "abandon " + std::to_string(c.child);
                    break;
            }
            log_.push_back(line + " at " + std::to_string(now_));
        }
    }

    Supervisor supervisor_;
    Millis now_ = 0;
    std::vector<std::string> log_;
};

TEST(Supervisor, OneChildRunsEveryProbeInOrder) {
    Watch w({Probe::Nvml, kVk, kGl});
    EXPECT_EQ(w.log(), std::vector<std::string>{"start 1 [1.0,2.0,3.0] at 0"});
    w.Begins(1, Probe::Nvml, true);
    w.Completes(1, Probe::Nvml);
    for (Probe p : {kVk, kGl}) {
        w.Begins(1, p);
        w.Completes(1, p);
    }
    w.Send(1, EncodeEnd());
    EXPECT_FALSE(w.Done()) << "the child has not ended yet";
    w.Ends(1, kExit0);
    EXPECT_TRUE(w.Done());
    EXPECT_EQ(w.log().size(), 1u) << w.Log();
    for (Probe p : {Probe::Nvml, kVk, kGl}) {
        EXPECT_EQ(w.Result(p).end.outcome, Outcome::Completed);
        ASSERT_EQ(w.Result(p).frames.size(), 2u);
        EXPECT_EQ(w.Result(p).frames[1].payload, "a");
    }
    EXPECT_FALSE(w.NextDeadline());
}

// The child dies inside the Vulkan probe: Vulkan keeps what arrived, OpenGL goes to a fresh child.
TEST(Supervisor, AnAbnormalEndInsideVulkan) {
    const struct {
        const char* label;
        std::string lastBytes;
        ChildEnd end;
        Outcome outcome;
        std::string text;
    } cases[] = {
        {"segmentation fault", "", {ChildEnd::Kind::Signal, 11}, Outcome::Signal, "signal 11"},
        {"abort", "", {ChildEnd::Kind::Signal, 6}, Outcome::Signal, "signal 6"},
        {"exit(0) in the driver", "", kExit0, Outcome::ExitCode, "exit code 0"},
        {"exit(1) in the driver", "", {ChildEnd::Kind::Exited, 1}, Outcome::ExitCode, "exit code 1"},
        {"half a frame, then exit", EncodeAnswers(kVk, 2, 0, "xyz").substr(0, 7), {ChildEnd::Kind::Exited, 3},
         Outcome::ExitCode, "exit code 3"},
        {"the exception filter", std::string(ExceptionFrame(0xC0000005).View()), {ChildEnd::Kind::Exited, 0xC0000005},
         Outcome::Exception, "exception 0xc0000005"},
        {"an exception without its frame", "", {ChildEnd::Kind::Exception, 0xC00000FD}, Outcome::Exception,
         "exception 0xc00000fd"},
    };
    for (const auto& c : cases) {
        Watch w({Probe::Nvml, kVk, kGl});
        w.Begins(1, Probe::Nvml, true);
        w.Completes(1, Probe::Nvml);
        w.Begins(1, kVk);
        w.Send(1, EncodeStepBegin(kVk, 1, 0) + EncodeAnswers(kVk, 1, 0, "instance") + EncodeStepBegin(kVk, 2, 0));
        w.At(100);
        w.Send(1, c.lastBytes);
        w.Ends(1, c.end);
        EXPECT_EQ(w.Result(kVk).end.outcome, c.outcome) << c.label;
        EXPECT_EQ(ProbeEndCause(w.Result(kVk).end), c.text) << c.label;
        // It stopped in the step it had begun without answers.
        EXPECT_EQ(w.Result(kVk).end.step, (ProbeStep{2, 0})) << c.label;
        ASSERT_EQ(w.Result(kVk).frames.size(), 3u) << c.label;
        EXPECT_EQ(w.Result(kVk).frames[1].payload, "instance") << c.label;
        EXPECT_EQ(w.Result(Probe::Nvml).end.outcome, Outcome::Completed) << c.label;
        EXPECT_TRUE(w.Logged("start 2 [3.0] at 100")) << c.label << "\n" << w.Log();
        w.Begins(2, kGl, true);
        w.Completes(2, kGl);
        w.Send(2, EncodeEnd());
        w.Ends(2, kExit0);
        EXPECT_EQ(w.Result(kGl).end.outcome, Outcome::Completed) << c.label;
        EXPECT_TRUE(w.Done()) << c.label;
    }
}

// A record out of order is a bad answer: the child is killed, the probe it was in (or about
// to begin) gets the outcome, the rest goes to a fresh child. After a complete record the
// child is killed and its outcomes stand.
TEST(Supervisor, RecordsOutOfOrderAreBadAnswers) {
    const struct {
        const char* label;
        std::string bytes;
        Probe blamed;
        Outcome outcome = Outcome::BadAnswer;
    } cases[] = {
        {"not a record", "hello", kVk},
        {"answers before any probe", EncodeHeader(1) + EncodeAnswers(kVk, 1, 0, ""), kVk},
        {"the probes swapped", EncodeHeader(1) + EncodeProbeBegin(kGl), kVk},
        {"answers of another probe", EncodeHeader(1) + EncodeProbeBegin(kVk) + EncodeStepBegin(kGl, 1, 0), kVk},
        {"a probe begun twice", EncodeHeader(1) + EncodeProbeBegin(kVk) + EncodeProbeBegin(kVk), kVk},
        {"the end inside a probe", EncodeHeader(1) + EncodeProbeBegin(kVk) + EncodeEnd(), kVk},
        {"the end before every probe ran",
         EncodeHeader(1) + EncodeProbeBegin(kVk) + EncodeProbeEnd(kVk) + EncodeEnd(), kGl},
        {"a frame after the end", EncodeHeader(1) + EncodeProbeBegin(kVk) + EncodeProbeEnd(kVk) +
                                      EncodeProbeBegin(kGl) + EncodeProbeEnd(kGl) + EncodeEnd() + EncodeEnd(),
         kGl, Outcome::Completed},
    };
    for (const auto& c : cases) {
        Watch w({kVk, kGl});
        w.Send(1, c.bytes);
        EXPECT_EQ(w.Result(c.blamed).end.outcome, c.outcome) << c.label;
        EXPECT_TRUE(w.Logged("kill 1 at 0")) << c.label << "\n" << w.Log();
        if (c.blamed == kVk) {
            EXPECT_TRUE(w.Logged("start 2 [3.0] at 0")) << c.label << "\n" << w.Log();
        }
        w.Ends(1, kKilled);  // the kill's own end changes nothing
        EXPECT_EQ(w.Result(c.blamed).end.outcome, c.outcome) << c.label;
    }
}

// Frames each well formed, more of them than any probe sends: the child is stopped there, and
// what was kept of it stays within the bound. As many as the bound allow still complete.
TEST(Supervisor, AFloodOfValidFramesIsABadAnswer) {
    const auto marks = [](size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) bytes += EncodeStepBegin(kVk, 1, 0);
        return bytes;
    };
    Watch flooded({kVk, kGl});
    flooded.Send(1, EncodeHeader(1) + EncodeProbeBegin(kVk) + marks(kMaxProbeFrames + 1) + EncodeProbeEnd(kVk));
    EXPECT_EQ(flooded.Result(kVk).end.outcome, Outcome::BadAnswer);
    EXPECT_LE(flooded.Result(kVk).frames.size(), kMaxProbeFrames);
    EXPECT_TRUE(flooded.Logged("kill 1 at 0")) << flooded.Log();

    Watch full({kVk});
    full.Send(1, EncodeHeader(1) + EncodeProbeBegin(kVk) + marks(kMaxProbeFrames) + EncodeProbeEnd(kVk));
    EXPECT_EQ(full.Result(kVk).end.outcome, Outcome::Completed);
    EXPECT_EQ(full.Result(kVk).frames.size(), kMaxProbeFrames);
}

// Vulkan hangs: OpenGL starts in a second child 3 s after Vulkan began, Vulkan is killed at
// its limit, and the first child never runs OpenGL.
TEST(Supervisor, AHangingVulkanProbe) {
    Watch w({kVk, kGl});
    w.Begins(1, kVk, true);
    w.Send(1, EncodeStepBegin(kVk, 1, 0));
    EXPECT_EQ(w.NextDeadline(), 3000);
    w.At(2999);
    EXPECT_EQ(w.log().size(), 1u);
    w.At(3000);
    EXPECT_TRUE(w.Logged("start 2 [3.0] at 3000")) << w.Log();
    w.Begins(2, kGl, true);
    w.Completes(2, kGl);
    w.Send(2, EncodeEnd());
    w.Ends(2, kExit0);
    EXPECT_EQ(w.Result(kGl).end.outcome, Outcome::Completed);
    EXPECT_EQ(w.NextDeadline(), 20000);
    w.At(20000);
    EXPECT_TRUE(w.Logged("kill 1 at 20000")) << w.Log();
    EXPECT_EQ(w.Result(kVk).end.outcome, Outcome::TimedOut);
    EXPECT_EQ(w.Result(kVk).frames.size(), 1u);
    EXPECT_FALSE(w.Done());
    w.Ends(1, kKilled);
    EXPECT_TRUE(w.Done());
}

// Vulkan only slow: it finishes after OpenGL moved away, and its child is stopped before it
// runs OpenGL; what it sends of OpenGL counts for nothing.
TEST(Supervisor, ASlowVulkanProbeGivesUpOpenGl) {
    Watch w({kVk, kGl});
    w.Begins(1, kVk, true);
    w.At(3000);
    w.Begins(2, kGl, true);
    w.At(5000);
    w.Completes(1, kVk);
    EXPECT_TRUE(w.Logged("kill 1 at 5000")) << w.Log();
    EXPECT_EQ(w.Result(kVk).end.outcome, Outcome::Completed);
    w.Send(1, EncodeProbeBegin(kGl) + EncodeStepBegin(kGl, 1, 0));
    w.Ends(1, kKilled);
    w.Send(2, EncodeStepBegin(kGl, 7, 0) + EncodeProbeEnd(kGl) + EncodeEnd());
    w.Ends(2, kExit0);
    ASSERT_EQ(w.Result(kGl).frames.size(), 1u);
    EXPECT_EQ(w.Result(kGl).frames[0].step, 7u);
    EXPECT_TRUE(w.Done());
}

// Both hang: two limits apart by the hedge delay, not two limits one after the other.
TEST(Supervisor, BothProbesHang) {
    Watch w({kVk, kGl});
    w.Begins(1, kVk, true);
    w.At(3000);
    w.Begins(2, kGl, true);
    w.At(20000);
    w.Ends(1, kKilled);
    w.At(23000);
    w.Ends(2, kKilled);
    EXPECT_EQ(w.log(), (std::vector<std::string>{"start 1 [2.0,3.0] at 0", "start 2 [3.0] at 3000",
                                                 "kill 1 at 20000", "kill 2 at 23000"}));
    EXPECT_EQ(w.Result(kVk).end.outcome, Outcome::TimedOut);
    EXPECT_EQ(w.Result(kGl).end.outcome, Outcome::TimedOut);
    EXPECT_TRUE(w.Done());
}

// The default display does not answer: a fresh child tries the next display paths, within
// the probe's one limit counted from its first start.
TEST(Supervisor, ADefaultDisplayThatDoesNotAnswer) {
    Watch w({kVk, kGl});
    w.Begins(1, kVk, true);
    w.Completes(1, kVk);
    w.At(1000);
    w.Begins(1, kGl);
    w.Send(1, EncodeStepBegin(kGl, kSlowStep, 0));
    EXPECT_EQ(w.NextDeadline(), 4000);
    w.At(4000);
    EXPECT_TRUE(w.Logged("kill 1 at 4000")) << w.Log();
    EXPECT_TRUE(w.Logged("start 2 [3.1] at 4000")) << w.Log();
    w.Ends(1, kKilled);
    w.Begins(2, kGl, true);
    w.Send(2, EncodeStepBegin(kGl, 2, 0));
    // No second retry, and the limit runs from the probe's first start.
    w.At(20999);
    EXPECT_EQ(w.log().size(), 3u) << w.Log();
    w.At(21000);
    EXPECT_TRUE(w.Logged("kill 2 at 21000")) << w.Log();
    EXPECT_EQ(w.Result(kGl).end.outcome, Outcome::TimedOut);
    ASSERT_EQ(w.Result(kGl).frames.size(), 1u);
    EXPECT_EQ(w.Result(kGl).frames[0].step, 2u) << "only the retry's frames count";
    EXPECT_EQ(w.Result(kVk).end.outcome, Outcome::Completed);
}

// A default display that answers late but within the delay changes nothing.
TEST(Supervisor, ADefaultDisplayThatAnswersInTime) {
    Watch w({kGl});
    w.Begins(1, kGl, true);
    w.Send(1, EncodeStepBegin(kGl, kSlowStep, 0));
    w.At(2999);
    w.Send(1, EncodeStepBegin(kGl, 2, 0));
    w.At(3000);
    w.At(10000);
    EXPECT_EQ(w.log().size(), 1u) << w.Log();
}

// The policies are the rows', whichever probe they belong to: a hedge on the first probe moves
// every probe waiting behind it; a slow step of any probe retries that probe from the row's
// first index, once; a probe without either waits for its limit.
TEST(Supervisor, PoliciesComeFromTheRows) {
    const ProbePolicy hedgedFirst = ProbePolicy(Probe::Nvml).Hedge();
    const ProbePolicy retriedVulkan = ProbePolicy(kVk).RetryAfterSlowStep(5, 7);
    const ProbePolicy plainGl(kGl);

    Watch hedge(std::vector<ProbePolicy>{hedgedFirst, kVk, plainGl});
    hedge.Begins(1, Probe::Nvml, true);
    EXPECT_EQ(hedge.NextDeadline(), 3000);
    hedge.At(3000);
    EXPECT_TRUE(hedge.Logged("start 2 [2.0,3.0] at 3000")) << hedge.Log();

    Watch retry(std::vector<ProbePolicy>{retriedVulkan, plainGl});
    retry.Begins(1, kVk, true);
    retry.Send(1, EncodeStepBegin(kVk, 5, 0));
    retry.At(3000);
    EXPECT_TRUE(retry.Logged("kill 1 at 3000")) << retry.Log();
    EXPECT_TRUE(retry.Logged("start 2 [2.7] at 3000")) << retry.Log();
    EXPECT_TRUE(retry.Logged("start 3 [3.0] at 3000")) << retry.Log();
    retry.Ends(1, kKilled);
    retry.Begins(2, kVk, true);
    retry.Send(2, EncodeStepBegin(kVk, 5, 0));
    retry.At(6000);
    EXPECT_EQ(retry.log().size(), 4u) << "retried once only\n" << retry.Log();
    // The same step of a probe whose row names none is only a step.
    retry.Begins(3, kGl, true);
    retry.Send(3, EncodeStepBegin(kGl, 5, 0));
    retry.At(9000);
    EXPECT_EQ(retry.log().size(), 4u) << retry.Log();

    Watch none(std::vector<ProbePolicy>{kVk, plainGl});
    none.Begins(1, kVk, true);
    EXPECT_EQ(none.NextDeadline(), 20000);
    none.At(20000);
    EXPECT_EQ(none.log(), (std::vector<std::string>{"start 1 [2.0,3.0] at 0", "kill 1 at 20000", "start 2 [3.0] at 20000"}));
    EXPECT_EQ(none.Result(kVk).end.outcome, Outcome::TimedOut);
}

TEST(Supervisor, MarksAreReadAsOftenAsTheMostEagerRowWants) {
    const ProbePolicy lazy = ProbePolicy(kVk).ReadMarksEvery(100);
    const ProbePolicy lazier = ProbePolicy(kGl).ReadMarksEvery(250);
    EXPECT_EQ(MarksReadEvery({lazy, lazier}), 100);
    EXPECT_EQ(MarksReadEvery({kPlain, lazy, lazier}), 0);
    EXPECT_EQ(MarksReadEvery({}), 0);
}

TEST(Supervisor, ChildrenThatCannotRunTheProbes) {
    // The process could not be made at all.
    Supervisor s(Rows({kVk, kGl}), kTimes);
    s.Begin(0);
    for (const Command& c : s.TakeCommands()) s.OnStartFailed(c.child, 0);
    EXPECT_EQ(s.Result(kVk).status, ProbeResult::Status::NoChild);
    EXPECT_EQ(s.Result(kGl).status, ProbeResult::Status::NoChild);
    EXPECT_TRUE(s.Done());

    // It started but ended without confirming itself (no header): no driver ran there.
    Watch failing({kVk, kGl});
    failing.Ends(1, {ChildEnd::Kind::Exited, 127});
    EXPECT_EQ(failing.Result(kVk).status, ProbeResult::Status::NoChild);
    EXPECT_EQ(failing.Result(kGl).status, ProbeResult::Status::NoChild);
    EXPECT_TRUE(failing.Done());
}

TEST(Supervisor, ChildrenThatDoNotEnd) {
    // Stuck before its first frame: the first probe's limit runs from the child's start.
    Watch stuck({kVk, kGl});
    stuck.At(3000);  // OpenGL moves to child 2
    stuck.At(20000);
    EXPECT_EQ(stuck.Result(kVk).end.outcome, Outcome::TimedOut);
    // Killed, and never ending (inside the kernel): given up after the grace.
    stuck.At(22000);
    EXPECT_TRUE(stuck.Logged("abandon 1 at 22000")) << stuck.Log();

    // A complete record and no end: killed after the grace, outcomes unchanged.
    Watch lingering({kGl});
    lingering.Begins(1, kGl, true);
    lingering.Completes(1, kGl);
    lingering.Send(1, EncodeEnd());
    lingering.At(2000);
    EXPECT_TRUE(lingering.Logged("kill 1 at 2000")) << lingering.Log();
    lingering.Ends(1, kKilled);
    EXPECT_EQ(lingering.Result(kGl).end.outcome, Outcome::Completed);
    EXPECT_TRUE(lingering.Done());
}

}  // namespace
}  // namespace quorvel::probe
