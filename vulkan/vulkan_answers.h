// What the Vulkan loader and the drivers answered, as plain values: no handle, no pointer,
// nothing that means anything outside the process that asked. The probe gathers these step
// by step; the rules and the report read only these. Every answer may stop after any step,
// so a reader looks at `reached` before it trusts a member.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// The entry points the probe calls. Each name is written here only: the gatherer asks the
// loader for it, the records carry it, the report and explain name it from this table.
enum class VkEntry : uint8_t {
    GetInstanceProcAddr,
    EnumerateInstanceExtensionProperties,
    CreateInstance,
    DestroyInstance,
    EnumeratePhysicalDevices,
    EnumerateDeviceExtensionProperties,
    GetPhysicalDeviceProperties2,
    GetPhysicalDeviceFeatures2,
    GetPhysicalDeviceMemoryProperties,
    GetPhysicalDeviceQueueFamilyProperties,
};

// Whether the loader yielded each entry point the probe calls. The global ones are known
// once the loader step is done, the instance-level ones once the instance exists.
// vkGetInstanceProcAddr is the loader step's own (VulkanAnswers::hasGetInstanceProcAddr).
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

struct VkEntryInfo {
    VkEntry entry;
    const char* name;
    // The extension's name a Vulkan 1.0 loader offers the entry point under instead, or null.
    const char* fallback;
    // Asked of the instance once it exists; the others are asked with no instance, before it.
    bool instanceLevel;
    bool VkEntryPoints::*held;  // where the answers say the loader yielded it; null for the loader's own
};
// In the order of VkEntry; records name VkEntryPoints' fields by these names, in this order.
inline constexpr VkEntryInfo kVkEntries[] = {
    {VkEntry::GetInstanceProcAddr, "vkGetInstanceProcAddr", nullptr, false, nullptr},
    {VkEntry::EnumerateInstanceExtensionProperties, "vkEnumerateInstanceExtensionProperties", nullptr, false,
     &VkEntryPoints::enumerateInstanceExtensionProperties},
    {VkEntry::CreateInstance, "vkCreateInstance", nullptr, false, &VkEntryPoints::createInstance},
    {VkEntry::DestroyInstance, "vkDestroyInstance", nullptr, true, &VkEntryPoints::destroyInstance},
    {VkEntry::EnumeratePhysicalDevices, "vkEnumeratePhysicalDevices", nullptr, true,
     &VkEntryPoints::enumeratePhysicalDevices},
    {VkEntry::EnumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties", nullptr, true,
     &VkEntryPoints::enumerateDeviceExtensionProperties},
    {VkEntry::GetPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR", true,
     &VkEntryPoints::getPhysicalDeviceProperties2},
    {VkEntry::GetPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceFeatures2KHR", true,
     &VkEntryPoints::getPhysicalDeviceFeatures2},
    {VkEntry::GetPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties", nullptr, true,
     &VkEntryPoints::getPhysicalDeviceMemoryProperties},
    {VkEntry::GetPhysicalDeviceQueueFamilyProperties, "vkGetPhysicalDeviceQueueFamilyProperties", nullptr, true,
     &VkEntryPoints::getPhysicalDeviceQueueFamilyProperties},
};
inline constexpr size_t kVkEntryCount = sizeof(kVkEntries) / sizeof(kVkEntries[0]);
constexpr bool EntriesInOrder() {
    for (size_t i = 0; i < kVkEntryCount; ++i) {
        if (static_cast<size_t>(kVkEntries[i].entry) != i) return false;
    }
    return true;
}
static_assert(EntriesInOrder(), "kVkEntries is indexed by VkEntry");

constexpr const VkEntryInfo& EntryInfo(VkEntry entry) { return kVkEntries[static_cast<size_t>(entry)]; }
constexpr const char* VkEntryName(VkEntry entry) { return EntryInfo(entry).name; }
// Whether the loader yielded it, as far as the answers know; vkGetInstanceProcAddr is never
// asked here.
inline bool Held(const VkEntryPoints& held, VkEntry entry) {
    const VkEntryInfo& info = EntryInfo(entry);
    return info.held != nullptr && held.*info.held;
}

// Unrolled over the table: the record of every step carries these, and a loop would cost each
// probe child more than the fields themselves.
template <size_t I, typename V, typename S>
void EntryField(V& visit, S& p) {
    constexpr const VkEntryInfo& entry = kVkEntries[I];
    if constexpr (entry.held != nullptr) visit(entry.name, p.*entry.held);
}
template <typename V, typename S, size_t... I>
void EntryFields(V& visit, S& p, std::index_sequence<I...>) {
    (EntryField<I>(visit, p), ...);
}
template <typename V, typename S, fields::Of<S, VkEntryPoints> = 0>
void Fields(V& visit, S& p) {
    EntryFields(visit, p, std::make_index_sequence<kVkEntryCount>());
}

// The steps of gathering, in the order they run. The device steps run once per device.
enum class VkStep : uint8_t {
    None = 0,
    Loader,
    InstanceExtensions,
    CreateInstance,
    DeviceCount,
    DeviceList,
    DeviceExtensions,
    DeviceProperties,
    DeviceMemory,
    DeviceQueueFamilies,
    DestroyInstance,
};

struct VkStepInfo {
    VkStep step;
    const char* name;  // as records and captures name it
    bool device;       // runs once per device
    // The one entry point the step calls into a driver, where it calls exactly one.
    std::optional<VkEntry> call;
};
// In the order of VkStep, which is the order gathering runs them in (NextVkStep in
// vulkan_gather.h says which one follows which answers).
inline constexpr VkStepInfo kVkSteps[] = {
    {VkStep::None, "none", false, std::nullopt},  // nothing gathered yet
    // The loader library opened, vkGetInstanceProcAddr looked up.
    {VkStep::Loader, "loader", false, std::nullopt},
    // The count, then the records.
    {VkStep::InstanceExtensions, "instance extensions", false, VkEntry::EnumerateInstanceExtensionProperties},
    {VkStep::CreateInstance, "create instance", false, VkEntry::CreateInstance},
    {VkStep::DeviceCount, "device count", false, VkEntry::EnumeratePhysicalDevices},
    {VkStep::DeviceList, "device list", false, VkEntry::EnumeratePhysicalDevices},
    {VkStep::DeviceExtensions, "device extensions", true, VkEntry::EnumerateDeviceExtensionProperties},
    // vkGetPhysicalDeviceProperties2, then vkGetPhysicalDeviceFeatures2.
    {VkStep::DeviceProperties, "device properties", true, std::nullopt},
    {VkStep::DeviceMemory, "device memory", true, VkEntry::GetPhysicalDeviceMemoryProperties},
    // The count only.
    {VkStep::DeviceQueueFamilies, "device queue families", true, VkEntry::GetPhysicalDeviceQueueFamilyProperties},
    {VkStep::DestroyInstance, "destroy instance", false, VkEntry::DestroyInstance},
};
inline constexpr size_t kVkStepCount = sizeof(kVkSteps) / sizeof(kVkSteps[0]);
constexpr bool StepsInOrder() {
    for (size_t i = 0; i < kVkStepCount; ++i) {
        if (static_cast<size_t>(kVkSteps[i].step) != i) return false;
    }
    return true;
}
static_assert(StepsInOrder(), "kVkSteps is indexed by VkStep");

constexpr const VkStepInfo& StepInfo(VkStep step) { return kVkSteps[static_cast<size_t>(step)]; }

inline fields::Names FieldNames(VkStep) {
    static const auto names = [] {
        std::array<const char*, kVkStepCount> list{};
        for (size_t i = 0; i < kVkStepCount; ++i) list[i] = kVkSteps[i].name;
        return list;
    }();
    fields::Names out;
    out.names = names.data();
    out.count = names.size();
    return out;
}
// The answers travel from a probe child step by step: each field in the parts of the steps
// that fill it (see fields::Part). A field in no part is the reader's own to set.
constexpr uint32_t InStep(VkStep step) { return fields::Part(static_cast<uint32_t>(step)); }

// A step of gathering: for a device step, the index of the device in the enumeration's order.
struct VkStepMark {
    VkStep step = VkStep::None;
    uint32_t device = 0;
};

// The device steps are the ones in a row the table marks; a comparison, as the record's writer
// asks it at every step.
constexpr bool IsDeviceStep(VkStep step) { return step >= VkStep::DeviceExtensions && step <= VkStep::DeviceQueueFamilies; }
constexpr bool DeviceStepsAsMarked() {
    for (const VkStepInfo& info : kVkSteps) {
        if (info.device != IsDeviceStep(info.step)) return false;
    }
    return true;
}
static_assert(DeviceStepsAsMarked(), "the device steps are those kVkSteps marks");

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
