// A scripted Vulkan loader for tests: a vkGetInstanceProcAddr of its own that answers every
// call of the probe from a scenario, and records what the probe asked. The default machine
// has no loader library at all.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "vulkan/vulkan_rules.h"

namespace quorvel::scripted {

struct ScriptedDevice {
    // Defaults: a fit NVIDIA device, driver 511.79, Vulkan 1.3.250, 16 GiB of device memory.
    std::string name = "Example GPU";
    uint32_t vendorID = 0x10DE;
    uint32_t driverVersion = (511u << 22) | (79u << 14);
    uint32_t apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 250);
    std::vector<std::string> extensions{"VK_KHR_swapchain", "VK_EXT_extended_dynamic_state"};
    VkResult extensionCountResult = VK_SUCCESS;
    VkResult extensionListResult = VK_SUCCESS;
    VkResolveModeFlags depthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT | VK_RESOLVE_MODE_AVERAGE_BIT |
                                           VK_RESOLVE_MODE_MIN_BIT | VK_RESOLVE_MODE_MAX_BIT;
    VkPhysicalDeviceFeatures features = AllFeatures();
    VkPhysicalDeviceVulkan11Features vulkan11 = AllVulkan11Features();
    VkPhysicalDeviceVulkan12Features vulkan12 = AllVulkan12Features();
    VkBool32 extendedDynamicState = VK_TRUE;
    // A device below Vulkan 1.2 leaves the 1.1 and 1.2 structures of a chain untouched.
    bool fillsVulkan1x = true;
    std::vector<VkMemoryHeap> heaps{{16ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
    // memoryHeapCount as reported; by default the number of heaps.
    std::optional<uint32_t> heapCount;
    uint32_t queueFamilyCount = 1;

    static VkPhysicalDeviceFeatures AllFeatures();
    static VkPhysicalDeviceVulkan11Features AllVulkan11Features();
    static VkPhysicalDeviceVulkan12Features AllVulkan12Features();
};

struct VulkanMachine {
    // The platform's answers.
    bool libraryOpen = false;
    bool hasGetInstanceProcAddr = true;
    VulkanWindowSystem windowSystem = VulkanWindowSystem::Win32;
    // Entry points the scripted vkGetInstanceProcAddr answers with none.
    std::set<std::string> missingEntryPoints;

    std::vector<std::string> instanceExtensions{"VK_KHR_surface", "VK_KHR_win32_surface", "VK_EXT_debug_utils",
                                                "VK_KHR_get_physical_device_properties2"};
    VkResult extensionCountResult = VK_SUCCESS;
    VkResult extensionListResult = VK_SUCCESS;
    // Records the second query writes; by default as many as fit.
    std::optional<uint32_t> extensionsWritten;

    VkResult createResult = VK_SUCCESS;
    bool nullInstance = false;

    VkResult deviceCountResult = VK_SUCCESS;
    VkResult deviceListResult = VK_SUCCESS;
    std::optional<uint32_t> deviceCountReported;  // first answer; by default devices.size()
    std::optional<uint32_t> devicesWritten;       // second answer's count; by default as many as fit
    bool nullDeviceHandles = false;                // the second answer writes null handles
    std::vector<ScriptedDevice> devices;

    // What the probe did.
    std::vector<std::string> calls;    // every entry point called, in order
    std::vector<std::string> lookups;  // every name asked of vkGetInstanceProcAddr, in order
    int instancesCreated = 0;
    int instancesDestroyed = 0;
    std::vector<std::string> enabledExtensions;
    uint32_t enabledLayerCount = 0;
    bool createInfoHadNext = false;
    bool allocatorPassed = false;
    VkApplicationInfo application{};
    std::string applicationName;
    std::string engineName;
    bool unknownHandle = false;    // a call named a handle the machine never gave out
    bool callAfterDestroy = false;
    std::vector<std::vector<VkStructureType>> featureChains;  // per Features2 call, after the head
    std::vector<std::vector<VkStructureType>> propertyChains;
};

VulkanMachine& Vulkan();
void ResetVulkan();

}  // namespace quorvel::scripted
