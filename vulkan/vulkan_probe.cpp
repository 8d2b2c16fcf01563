// Placeholder until the Vulkan probe lands: no Vulkan bits.
#include "vulkan/vulkan_probe.h"

namespace quorvel {

uint32_t ProbeVulkan(VendorCode, const SupportSettings&) { return 0; }

}  // namespace quorvel
