// The driver probes in watched child processes: the table of probes a child runs, and the
// probe source of the parent, which supervises the children while it lists the adapters and
// then hands their answers to the run as if the probes had run here.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/probe_source.h"
#include "probe/probe_run.h"

namespace quorvel {

// NVML's answers in the record; decoding checks every size, count and status.
std::string EncodeNvidiaMemory(const NvidiaMemoryAnswers& answers);
bool DecodeNvidiaMemory(const std::string& payload, NvidiaMemoryAnswers& answers);

// The driver probes, one row each, in the order one child runs them: NVIDIA's memory figures
// first (left out of a run whose functions' memory needs no NVML), then Vulkan, whose drivers
// share most of their libraries with OpenGL's, then OpenGL. instance: the program's instance,
// for the OpenGL window.
std::vector<probe::ProbeRow> DriverProbeRows(void* instance);
// What a child runs for each probe.
probe::ProbeTable DriverProbeTable(void* instance);

class ChildProbes : public ProbeSource {
public:
    ChildProbes(void* instance, const probe::SupervisorTimes& times)
        : instance_(instance), inProcess_(instance), times_(times) {}
    // Waits for the children when the run never asked for their answers.
    ~ChildProbes() override;

    // Starts the first child in the calling thread, which must then be the process's only one
    // (see ChildPool::Start); the supervision goes on in a thread of its own, or, when no
    // thread can be started, in the calling one when it first asks for an answer.
    void Start() override;
    NvidiaMemoryAnswers NvidiaMemory(const std::vector<std::string>& pciAddresses) override;
    GlProbeOutcome OpenGl() override;
    VkProbeOutcome Vulkan(VulkanGatherSink& sink) override;

protected:
    // Starts the supervising thread; throws std::system_error as std::thread does when none
    // can be started.
    virtual std::thread StartThread(std::function<void()> body);

private:
    // The probe's outcome, as soon as it is final. Not copied: its frames may hold up to a
    // whole record. It stays where it is (the supervision only adds other probes' outcomes).
    const probe::ProbeResult& Result(probe::Probe probe);
    // Runs the supervision to its end, handing each outcome over as it is final.
    void Supervise();

    void* instance_;
    // A probe whose child could not be started runs here, as it would without children.
    InProcessProbes inProcess_;
    probe::SupervisorTimes times_;
    probe::ProbeTable table_;
    std::unique_ptr<probe::ProbeSupervision> supervision_;
    std::thread supervising_;
    bool started_ = false;
    bool supervisedHere_ = false;  // no thread could be started
    std::mutex mutex_;
    std::condition_variable told_;
    bool finished_ = false;  // the supervision has ended
    std::map<probe::Probe, probe::ProbeResult> results_;
};

}  // namespace quorvel
