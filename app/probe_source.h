// Where the answers of the driver probes come from. Every call into a graphics driver goes
// through one of these: in this process (in_process_probes.cpp, the fallback when no child
// can be started), in a watched child process, or from a capture being replayed. The run
// decides and renders the same way whichever it is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/answers.h"

#include "opengl/opengl_probe.h"
#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_render.h"

namespace quorvel {

class ProbeSource {
public:
    virtual ~ProbeSource() = default;
    // Called before anything else of the run (again before the adapters are listed, which
    // then does nothing): a child starts probing while the parent reads the settings, opens
    // the report and lists the adapters.
    virtual void Start() {}
    // What NVML said of these NVIDIA functions' memory; asked while the adapters are listed,
    // only when some function's memory only NVML can tell (Linux).
    virtual NvidiaMemoryAnswers NvidiaMemory(const std::vector<std::string>& pciAddresses) = 0;
    // The OpenGL context's answers; asked once, after the adapters are listed.
    virtual GlProbeOutcome OpenGl() = 0;
    // The Vulkan answers, fed step by step into sink as they are known (the renderer writes
    // each step's lines at once); asked once, after OpenGL.
    virtual VkProbeOutcome Vulkan(VulkanGatherSink& sink) = 0;
};

// Runs the probes in this process, as they are asked.
class InProcessProbes : public ProbeSource {
public:
    explicit InProcessProbes(void* instance) : instance_(instance) {}
    NvidiaMemoryAnswers NvidiaMemory(const std::vector<std::string>& pciAddresses) override;
    GlProbeOutcome OpenGl() override;
    VkProbeOutcome Vulkan(VulkanGatherSink& sink) override;

private:
    void* instance_;
};

}  // namespace quorvel
