// Running probes in watched children: the child's side (a job of probe functions writing a
// record), the hidden command line that makes a process a child, and the parent's loop that
// carries out the supervisor's commands with the platform's child processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "probe/supervisor.h"
#include "probe/wire.h"

namespace quorvel::probe {

// What a probe function writes through: marks before each step, answers after it. Each frame
// reaches the sink before the probe calls a driver again, so that a crash or a hang keeps
// everything before it.
class ProbeWriter {
public:
    using Sink = std::function<void(const std::string& bytes)>;
    ProbeWriter(Probe probe, Sink sink) : probe_(probe), sink_(std::move(sink)) {}

    void Step(uint32_t step, uint32_t index = 0) { Write(EncodeStepBegin(probe_, step, index)); }
    void Answers(uint32_t step, uint32_t index, const std::string& answers) {
        Write(EncodeAnswers(probe_, step, index, answers));
    }
    // Answers the probe follows with its next frame (a step's mark, or the probe's end) before
    // it calls a driver again: they go out in one write with that frame, which spares the
    // parent a wake for each step.
    void AnswersWithNextFrame(uint32_t step, uint32_t index, const std::string& answers) {
        held_ += EncodeAnswers(probe_, step, index, answers);
    }
    // The probe's end frame, after whatever is held.
    void End() { Write(EncodeProbeEnd(probe_)); }

private:
    void Write(std::string frame) {
        if (!held_.empty()) {
            frame.insert(0, held_);
            held_.clear();
        }
        sink_(frame);
    }

    Probe probe_;
    Sink sink_;
    std::string held_;
};

// A probe: its calls into a driver, from the task's first index on.
using ProbeFunction = std::function<void(ProbeWriter& out, uint32_t firstIndex)>;
using ProbeTable = std::map<Probe, ProbeFunction>;

// One probe as the children and their supervisor know it: what a child runs, and what the
// supervisor does for it beyond that.
struct ProbeRow {
    ProbePolicy policy;
    ProbeFunction run;
};
// The children's table of a registry of rows.
ProbeTable ChildTable(const std::vector<ProbeRow>& rows);

// Writes the whole record of a job: the header, each probe between its begin and end frames
// (a probe missing from the table writes none of its own), then the end frame.
void RunChildJob(const ChildJob& job, const ProbeTable& table, uint64_t nonce, const ProbeWriter::Sink& sink);

// A probe run in this very process, for when no child can be started: the same frames,
// through the same reader.
ProbeResult RunInProcess(const ProbeTask& task, const ProbeTable& table);

// The hidden arguments of a child: the inherited pipe's descriptor or handle value, the nonce
// its record must echo, and its job. Any other command line is a normal run.
inline constexpr wchar_t kChildArgument[] = L"--quorvel-probe-child";
struct ChildLaunch {
    uint64_t pipe = 0;
    uint64_t nonce = 0;
    ChildJob job;
};
// The words after the program's own name.
std::vector<std::wstring> ChildLaunchWords(const ChildLaunch& launch);
// words[0] is the program; true only for exactly the program and the words above, with a
// job that names each probe at most once.
bool ParseChildLaunch(const std::vector<std::wstring>& words, ChildLaunch& launch);

class ChildPool;

// Runs the probes in watched children until each has its outcome. Begin starts the first
// child in the calling thread; Run carries the supervision on (in another thread if wished)
// and hands each probe's outcome over as soon as it is final, while the children may still be
// ending. The children are gone (or, stuck in the kernel, given up) when Run returns. Probes
// whose child could not be started come back as NoChild: run them with RunInProcess.
class ProbeSupervision {
public:
    // probes: those to run, in this order, with their policies.
    ProbeSupervision(const std::vector<ProbePolicy>& probes, const SupervisorTimes& times);
    ~ProbeSupervision();
    ProbeSupervision(const ProbeSupervision&) = delete;
    ProbeSupervision& operator=(const ProbeSupervision&) = delete;

    // inPlace: see ChildPool::Start (only while the calling process has no other thread).
    void Begin(const ProbeTable* inPlace = nullptr);
    using OnResult = std::function<void(Probe, const ProbeResult&)>;
    void Run(const OnResult& onResult);

private:
    Millis Now() const;
    // Hands the supervisor's commands to the pool, and the pool's answers back.
    void CarryOutCommands(const ProbeTable* inPlace);

    std::vector<Probe> probes_;
    Supervisor supervisor_;
    std::unique_ptr<ChildPool> pool_;
    std::chrono::steady_clock::time_point origin_;
    Millis lookEvery_ = 0;
};

}  // namespace quorvel::probe
