// The Vulkan probe in process: gathers (vulkan_gather.h), decides (vulkan_rules.h) and
// writes the section (vulkan_render.h) as the steps arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vendor.h"

namespace quorvel {

struct SettingsValues;
struct AdapterRecord;

// Tests the Vulkan devices against the process-wide adapter inventory, writes the Vulkan
// section and returns the Vulkan bits of the word.
uint32_t ProbeVulkan(VendorCode glVendor, const SettingsValues& settings, const std::vector<AdapterRecord>& inventory);

}  // namespace quorvel
