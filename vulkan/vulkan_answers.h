// What the Vulkan loader and the drivers answered, as plain values: no handle, no pointer,
// nothing that means anything outside the process that asked. The probe gathers these step
// by step; the rules and the report read only these. Every answer may stop after any step,
// so a reader looks at `reached` before it trusts a member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/fields.h"
#include "probe/probe_end.h"

namespace quorvel {

// Which window-system surface extension stands in the list of required instance extensions.
enum class VulkanWindowSystem : uint8_t {
    Win32,  // "VK_KHR_win32_surface"
    Unix,   // the first of xcb, xlib or wayland surface that the loader lists
};
inline fields::Names FieldNames(VulkanWindowSystem) {
    static const char* const names[] = {"win32", "unix"};
    return names;
}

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
inline fields::Names FieldNames(VkStep) {
    static const char* const names[] = {"none",          "loader",      "instance extensions",
                                        "create instance", "device count", "device list",
                                        "device extensions", "device properties", "device memory",
                                        "device queue families", "destroy instance"};
    return names;
}
// The answers travel from a probe child step by step: each field in the parts of the steps
// that fill it (see fields::Part). A field in no part is the reader's own to set.
constexpr uint32_t InStep(VkStep step) { return fields::Part(static_cast<uint32_t>(step)); }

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
template <typename V, typename S, fields::Of<S, VkEntryPoints> = 0>
void Fields(V& visit, S& p) {
    visit("vkEnumerateInstanceExtensionProperties", p.enumerateInstanceExtensionProperties);
    visit("vkCreateInstance", p.createInstance);
    visit("vkDestroyInstance", p.destroyInstance);
    visit("vkEnumeratePhysicalDevices", p.enumeratePhysicalDevices);
    visit("vkEnumerateDeviceExtensionProperties", p.enumerateDeviceExtensionProperties);
    visit("vkGetPhysicalDeviceProperties2", p.getPhysicalDeviceProperties2);
    visit("vkGetPhysicalDeviceFeatures2", p.getPhysicalDeviceFeatures2);
    visit("vkGetPhysicalDeviceMemoryProperties", p.getPhysicalDeviceMemoryProperties);
    visit("vkGetPhysicalDeviceQueueFamilyProperties", p.getPhysicalDeviceQueueFamilyProperties);
}

// The two-call enumeration pattern: a count, then room for that many records.
struct VkEnumerationAnswer {
    bool asked = false;  // the count query was made (the entry point was there)
    VkResult countResult = VK_SUCCESS;
    uint32_t count = 0;
    bool listed = false;  // the list query was made: the count was accepted and room was made for it
    VkResult listResult = VK_SUCCESS;
    uint32_t written = 0;  // as the list query answered
};
template <typename V, typename S, fields::Of<S, VkEnumerationAnswer> = 0>
void Fields(V& visit, S& e) {
    visit("asked", e.asked);
    visit("countResult", e.countResult);
    visit("count", e.count);
    visit("listed", e.listed);
    visit("listResult", e.listResult);
    visit("written", e.written);
}

// More than any driver lists, more devices than any machine holds; an extension name is at
// most its field.
inline constexpr size_t kMaxVulkanExtensions = 4096;
inline constexpr size_t kMaxVulkanDevices = 256;
inline constexpr fields::Spec kExtensionNames = fields::Most(kMaxVulkanExtensions).Each(VK_MAX_EXTENSION_NAME_SIZE);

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
template <typename V, typename S, fields::Of<S, VkDeviceAnswers> = 0>
void Fields(V& visit, S& d) {
    using fields::In;
    const uint32_t properties = InStep(VkStep::DeviceProperties);
    visit("reached", d.reached, In(0));
    visit("nullHandle", d.nullHandle, In(InStep(VkStep::DeviceList)));
    visit("extensionEnumeration", d.extensionEnumeration, In(InStep(VkStep::DeviceExtensions)));
    visit("extensions", d.extensions, kExtensionNames.In(InStep(VkStep::DeviceExtensions)));
    visit("propertiesQueried", d.propertiesQueried, In(properties));
    visit("extendedDynamicStateChained", d.extendedDynamicStateChained, In(properties));
    visit("properties", d.properties, In(properties).CopiedWhole("VkPhysicalDeviceProperties"));
    visit("vulkan12Properties", d.vulkan12Properties, In(properties).CopiedWhole("VkPhysicalDeviceVulkan12Properties"));
    visit("features", d.features, In(properties).CopiedWhole("VkPhysicalDeviceFeatures"));
    visit("vulkan11Features", d.vulkan11Features, In(properties).CopiedWhole("VkPhysicalDeviceVulkan11Features"));
    visit("vulkan12Features", d.vulkan12Features, In(properties).CopiedWhole("VkPhysicalDeviceVulkan12Features"));
    visit("extendedDynamicStateFeatures", d.extendedDynamicStateFeatures,
          In(properties).CopiedWhole("VkPhysicalDeviceExtendedDynamicStateFeaturesEXT"));
    visit("memoryQueried", d.memoryQueried, In(InStep(VkStep::DeviceMemory)));
    visit("memory", d.memory, In(InStep(VkStep::DeviceMemory)).CopiedWhole("VkPhysicalDeviceMemoryProperties"));
    visit("queueFamiliesQueried", d.queueFamiliesQueried, In(InStep(VkStep::DeviceQueueFamilies)));
    visit("queueFamilyCount", d.queueFamilyCount, In(InStep(VkStep::DeviceQueueFamilies)));
}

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
template <typename V, typename S, fields::Of<S, VulkanAnswers> = 0>
void Fields(V& visit, S& a) {
    using fields::In;
    const uint32_t loader = InStep(VkStep::Loader);
    const uint32_t instanceExtensions = InStep(VkStep::InstanceExtensions);
    const uint32_t createInstance = InStep(VkStep::CreateInstance);
    visit("reached", a.reached, In(0));
    visit("windowSystem", a.windowSystem, In(loader));
    visit("libraryOpen", a.libraryOpen, In(loader));
    visit("hasGetInstanceProcAddr", a.hasGetInstanceProcAddr, In(loader));
    // The instance-level entry points are known once the instance exists.
    visit("entryPoints", a.entries, In(loader | createInstance));
    visit("instanceExtensionEnumeration", a.instanceExtensionEnumeration, In(instanceExtensions));
    visit("instanceExtensions", a.instanceExtensions, kExtensionNames.In(instanceExtensions));
    visit("createResult", a.createResult, In(createInstance));
    visit("instanceCreated", a.instanceCreated, In(createInstance));
    visit("deviceEnumeration", a.deviceEnumeration, In(InStep(VkStep::DeviceCount) | InStep(VkStep::DeviceList)));
    visit("devices", a.devices, fields::Most(kMaxVulkanDevices).In(InStep(VkStep::DeviceList)));
}

// The Vulkan probe as the run receives it: the answers, and how the probe ended (in which
// step, when it did not complete).
struct VkProbeOutcome {
    VulkanAnswers answers;
    ProbeEnd end;
};
template <typename V, typename S, fields::Of<S, VkProbeOutcome> = 0>
void Fields(V& visit, S& o) {
    Fields(visit, o.answers);
    VisitProbeEnd(visit, o.end);
}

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
