#pragma once

#include <cstdint>

#include "common/vendor.h"

namespace quorvel {

class SupportSettings;

// Tests the Vulkan devices, writes the Vulkan section and returns the Vulkan bits of the word.
uint32_t ProbeVulkan(VendorCode glVendor, const SupportSettings& settings);

}  // namespace quorvel
