// The steps of the Vulkan probe that call the loader, for the probe itself and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/vendor.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {

class SupportSettings;

// The instance extensions to enable: filled by CheckInstanceExtensions, made before the
// entry point runs and kept until exit.
std::vector<const char*>& EnabledExtensionNames();

// Asks the loader for its instance extensions and keeps the required ones in names.
bool CheckInstanceExtensions(std::vector<const char*>& names, VulkanWindowSystem windowSystem);

// Judges every physical device of the instance; returns the probe's word.
uint32_t EvaluatePhysicalDevices(VkInstance instance, VendorCode glVendor, const SupportSettings& settings);

// Resets and fills properties, writes the device line; true when every requirement holds.
bool CheckDeviceCapabilities(VkPhysicalDevice device, VkPhysicalDeviceProperties2& properties);

// The memory lines and class of one device.
int32_t CheckVulkanMemory(VkPhysicalDevice device);

}  // namespace quorvel
