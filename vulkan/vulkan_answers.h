// What the Vulkan loader and the drivers answered, as plain values: no handle, no pointer,
// nothing that means anything outside the process that asked. The probe gathers these step
// by step; the rules and the report read only these. Every answer may stop after any step,
// so a reader looks at `reached` before it trusts a member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "probe/probe_end.h"

namespace quorvel {

// Which window-system surface extension stands in the list of required instance extensions.
enum class VulkanWindowSystem : uint8_t {
    Win32,  // "VK_KHR_win32_surface"
    Unix,   // the first of xcb, xlib or wayland surface that the loader lists
};

// The steps of gathering, in the order they run. The device steps run once per device.
enum class VkStep : uint8_t {
    None = 0,            // nothing gathered yet
    Loader,              // the loader library opened, vkGetInstanceProcAddr looked up
    InstanceExtensions,  // vkEnumerateInstanceExtensionProperties: count, then records
    CreateInstance,      // vkCreateInstance
    DeviceCount,         // vkEnumeratePhysicalDevices: count
    DeviceList,          // vkEnumeratePhysicalDevices: handles
    DeviceExtensions,    // vkEnumerateDeviceExtensionProperties: count, then records
    DeviceProperties,    // vkGetPhysicalDeviceProperties2, then vkGetPhysicalDeviceFeatures2
    DeviceMemory,        // vkGetPhysicalDeviceMemoryProperties
    DeviceQueueFamilies, // vkGetPhysicalDeviceQueueFamilyProperties: count
    DestroyInstance,     // vkDestroyInstance
};

// A step of gathering: for a device step, the index of the device in the enumeration's order.
struct VkStepMark {
    VkStep step = VkStep::None;
    uint32_t device = 0;
};

inline bool IsDeviceStep(VkStep step) { return step >= VkStep::DeviceExtensions && step <= VkStep::DeviceQueueFamilies; }

// Whether the loader yielded each entry point the probe calls. The global ones are known
// once the loader step is done, the instance-level ones once the instance exists.
struct VkEntryPoints {
    bool enumerateInstanceExtensionProperties = false;
    bool createInstance = false;
    bool destroyInstance = false;
    bool enumeratePhysicalDevices = false;
    bool enumerateDeviceExtensionProperties = false;
    bool getPhysicalDeviceProperties2 = false;  // the core name or, failing it, the KHR one
    bool getPhysicalDeviceFeatures2 = false;    // likewise
    bool getPhysicalDeviceMemoryProperties = false;
    bool getPhysicalDeviceQueueFamilyProperties = false;
};

// The two-call enumeration pattern: a count, then room for that many records.
struct VkEnumerationAnswer {
    bool asked = false;  // the count query was made (the entry point was there)
    VkResult countResult = VK_SUCCESS;
    uint32_t count = 0;
    bool listed = false;  // the list query was made: the count was accepted and room was made for it
    VkResult listResult = VK_SUCCESS;
    uint32_t written = 0;  // as the list query answered
};

// One physical device. `reached` is the last device step completed; the steps run in order
// whatever an earlier one found, and a step whose calls may not be made calls nothing.
struct VkDeviceAnswers {
    VkStep reached = VkStep::None;
    bool nullHandle = false;  // the enumeration gave a null handle: nothing is asked of it

    VkEnumerationAnswer extensionEnumeration;
    // The names of the records the count announced, in the driver's order; a record the list
    // left empty is an empty name, a name without terminator is bounded to its field.
    std::vector<std::string> extensions;

    bool propertiesQueried = false;  // both chains were asked for
    bool extendedDynamicStateChained = false;
    // The structures as the driver filled them, each pNext cleared; all zero (with their
    // sType) when not asked for.
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceVulkan12Properties vulkan12Properties{};
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceVulkan11Features vulkan11Features{};
    VkPhysicalDeviceVulkan12Features vulkan12Features{};
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extendedDynamicStateFeatures{};

    bool memoryQueried = false;
    VkPhysicalDeviceMemoryProperties memory{};

    bool queueFamiliesQueried = false;
    uint32_t queueFamilyCount = 0;
};

// The whole probe. `reached` is the last step before the devices, or DestroyInstance once
// every device is done; the devices say themselves how far each got.
struct VulkanAnswers {
    VkStep reached = VkStep::None;
    VulkanWindowSystem windowSystem = VulkanWindowSystem::Win32;

    bool libraryOpen = false;
    bool hasGetInstanceProcAddr = false;
    VkEntryPoints entries;

    VkEnumerationAnswer instanceExtensionEnumeration;
    std::vector<std::string> instanceExtensions;  // as for a device's extensions

    VkResult createResult = VK_ERROR_INITIALIZATION_FAILED;
    bool instanceCreated = false;  // VK_SUCCESS and a handle that is not null

    VkEnumerationAnswer deviceEnumeration;
    // One per handle the list query wrote (never more than the count), in its order.
    std::vector<VkDeviceAnswers> devices;
};

// The Vulkan probe as the run receives it: the answers, and how the probe ended (in which
// step, when it did not complete).
struct VkProbeOutcome {
    VulkanAnswers answers;
    ProbeEnd end;
};

// Told of each step of gathering: as it begins, before any call of it into the loader or a
// driver (so that whoever watches knows where a crash happened), and once it is complete,
// with everything gathered so far.
class VulkanGatherSink {
public:
    virtual ~VulkanGatherSink() = default;
    virtual void StepBegins(const VkStepMark& mark) = 0;
    virtual void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) = 0;
};

}  // namespace quorvel
