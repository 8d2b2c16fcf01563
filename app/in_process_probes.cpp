#include "app/probe_source.h"
#include "vulkan/vulkan_gather.h"

namespace quorvel {

GlProbeOutcome InProcessProbes::OpenGl() { return GlProbeOutcome{QueryGlContext(instance_), std::nullopt}; }

VkProbeOutcome InProcessProbes::Vulkan(VulkanGatherSink& sink) {
    return VkProbeOutcome{GatherVulkan(sink), std::nullopt};
}

}  // namespace quorvel
