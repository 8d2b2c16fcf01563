// The driver probes in watched child processes: the table of probes a child runs, and the
// probe source of the parent, which supervises the children while it lists the adapters and
// then hands their answers to the run as if the probes had run here.
#pragma once

#include <map>
#include <thread>

#include "app/probe_source.h"
#include "probe/probe_run.h"

namespace quorvel {

// NVML's answers in the record; decoding checks every size, count and status.
std::string EncodeNvidiaMemory(const NvidiaMemoryAnswers& answers);
bool DecodeNvidiaMemory(const std::string& payload, NvidiaMemoryAnswers& answers);

// What a child runs for each probe. instance: the program's instance, for the OpenGL window.
probe::ProbeTable DriverProbeTable(void* instance);

class ChildProbes : public ProbeSource {
public:
    ChildProbes(void* instance, const probe::SupervisorTimes& times) : inProcess_(instance), times_(times) {}
    // Waits for the children when the run never asked for their answers.
    ~ChildProbes() override;

    void Start() override;
    NvidiaMemoryAnswers NvidiaMemory(const std::vector<std::string>& pciAddresses) override;
    GlProbeOutcome OpenGl() override;
    VkProbeOutcome Vulkan(VulkanGatherSink& sink) override;

private:
    const probe::ProbeResult& Result(probe::Probe probe);

    // A probe whose child could not be started runs here, as it would without children.
    InProcessProbes inProcess_;
    probe::SupervisorTimes times_;
    std::thread supervising_;
    bool started_ = false;
    std::map<probe::Probe, probe::ProbeResult> results_;
};

}  // namespace quorvel
