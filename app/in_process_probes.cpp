/*
 * Runs the driver probes in this process and wraps each answer in its outcome type. Each gets a
 * default-made ProbeEnd, and OpenGL's answers are always marked as arrived.
 */
#include "app/probe_source.h"

#include "adapters/inventory.h"
#include "vulkan/vulkan_gather.h"

namespace quorvel {

NvidiaMemoryAnswers InProcessProbes::NvidiaMemory(const std::vector<std::string>& pciAddresses) {
    return adapter_source::QueryNvidiaMemory(pciAddresses);
}

GlProbeOutcome InProcessProbes::OpenGl() { return GlProbeOutcome{QueryGlContext(instance_), ProbeEnd(), true}; }

VkProbeOutcome InProcessProbes::Vulkan(VulkanGatherSink& sink) {
    return VkProbeOutcome{GatherVulkan(sink), ProbeEnd()};
}

}  // namespace quorvel
