// The Vulkan probe in process: gathers (vulkan_gather.h), decides (vulkan_rules.h) and
// writes the section (vulkan_render.h) as the steps arrive.
#pragma once

#include <cstdint>

#include "common/vendor.h"

namespace quorvel {

class SupportSettings;

// Tests the Vulkan devices against the process-wide adapter inventory, writes the Vulkan
// section and returns the Vulkan bits of the word.
uint32_t ProbeVulkan(VendorCode glVendor, const SupportSettings& settings);

}  // namespace quorvel
