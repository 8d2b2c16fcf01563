/*
 * Runs the Vulkan probe's calls in the order NextVkStep gives, one step at a time. Each step fills
 * part of a VulkanAnswers, and the sink is told as the step begins and once it is complete.
 * VulkanDispatch holds the entry points, resolved by name through vkGetInstanceProcAddr: the
 * global ones once the loader is open, the instance-level ones once an instance exists. Gatherer
 * keeps the answers, the dispatch table, the instance and the physical-device handles across
 * steps, and each step reads what earlier steps stored: DeviceList uses DeviceCount's count, and
 * every device step uses the handles DeviceList wrote. Counts that come from the driver go through
 * Allocate, so an allocation that fails ends only the step that made it.
 */
#include "vulkan/vulkan_gather.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "vulkan/vulkan_platform.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {
namespace {

// Only the entry points the probe calls, asked for by name: filling a whole dispatch table
// would ask the loader for several hundred.
class VulkanDispatch {
public:
    // The vkGetInstanceProcAddr slot holds the loader's own pointer, so ResolveEach reads it back
    // through At like any other entry; this must be called before either Resolve.
    void SetLoader(PFN_vkGetInstanceProcAddr getInstanceProcAddr) {
        entries_[static_cast<size_t>(VkEntry::GetInstanceProcAddr)] = reinterpret_cast<PFN_vkVoidFunction>(getInstanceProcAddr);
    }
    // The global entry points with no instance, the instance-level ones with it. Unrolled over
    // the table, as the calls were written out before it.
    template <bool kInstanceLevel>
    void Resolve(VkInstance instance) {
        // Expands at compile time to one ResolveOne per table index; entries of the other level
        // keep whatever they already held.
        ResolveEach<kInstanceLevel>(instance, std::make_index_sequence<kVkEntryCount>());
    }
    // True only once a resolve stored a non-null pointer for the entry; callers test this, or rely
    // on a step order that implies it, before calling through At.
    bool Has(VkEntry entry) const { return entries_[static_cast<size_t>(entry)] != nullptr; }
    template <typename Entry>
    Entry At(VkEntry entry) const {
        // Casts the stored generic pointer back to the type the caller names; nothing here checks
        // that the PFN type matches the entry.
        return reinterpret_cast<Entry>(entries_[static_cast<size_t>(entry)]);
    }

    // Reports, for each row of kVkEntries with a held member, whether a pointer was found; rows
    // without a held member are not reflected in VkEntryPoints.
    VkEntryPoints Held() const { return HeldEach(std::make_index_sequence<kVkEntryCount>()); }

private:
    template <bool kInstanceLevel, size_t... I>
    void ResolveEach(VkInstance instance, std::index_sequence<I...>) {
        const auto getInstanceProcAddr = At<PFN_vkGetInstanceProcAddr>(VkEntry::GetInstanceProcAddr);
        (ResolveOne<kInstanceLevel, I>(getInstanceProcAddr, instance), ...);
    }
    template <bool kInstanceLevel, size_t I>
    void ResolveOne(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance) {
        constexpr const VkEntryInfo& info = kVkEntries[I];
        // Rows with no held member are never resolved, and the level test picks global or
        // instance-level rows; both choices are fixed at compile time.
        if constexpr (info.held != nullptr && info.instanceLevel == kInstanceLevel) {
            PFN_vkVoidFunction& entry = entries_[I];
            entry = getInstanceProcAddr(instance, info.name);
            // A Vulkan 1.0 loader offers some only under the extension's names.
            if constexpr (info.fallback != nullptr) {
                // The fallback name is tried only when the core name gave null, so a loader
                // offering both keeps the core pointer.
                if (entry == nullptr) entry = getInstanceProcAddr(instance, info.fallback);
            }
        }
    }
    template <size_t... I>
    VkEntryPoints HeldEach(std::index_sequence<I...>) const {
        VkEntryPoints held;
        (HeldOne<I>(held), ...);
        return held;
    }
    template <size_t I>
    void HeldOne(VkEntryPoints& held) const {
        constexpr const VkEntryInfo& info = kVkEntries[I];
        // Writes through a pointer to member, so each table row names the VkEntryPoints flag that
        // records it.
        if constexpr (info.held != nullptr) held.*info.held = entries_[I] != nullptr;
    }

    // Indexed by VkEntry value and zero-initialised, so every entry reads as missing until a
    // resolve finds it.
    PFN_vkVoidFunction entries_[kVkEntryCount] = {};
};

// Counts come from the driver; one too large to hold fails its step instead of the process.
template <typename T>
bool Allocate(std::vector<T>& items, uint32_t count) {
    // This uses assign rather than reserve because the enumeration calls write into existing
    // elements, so the vector must already hold count default records; a bad_alloc or length_error
    // leaves items empty and false tells the caller to skip the call.
    try {
        items.assign(count, T{});
        return true;
    } catch (const std::exception&) {
        items.clear();
        return false;
    }
}

// The extension enumeration of the loader or of a device: the count, then, when it is
// VK_SUCCESS and above 0, every record of it.
template <typename Query>
void EnumerateExtensions(const Query& query, VkEnumerationAnswer& answer, std::vector<std::string>& names) {
    // asked is set before any call, so a query that ran can be told apart from one never made.
    answer.asked = true;
    answer.countResult = query(&answer.count, nullptr);
    if (answer.countResult != VK_SUCCESS || answer.count == 0) return;
    std::vector<VkExtensionProperties> records;
    if (!Allocate(records, answer.count)) return;
    answer.listed = true;
    // written goes in as the room in the buffer and comes back as the number of records filled;
    // e.g. count 5 with 3 written leaves records 3 and 4 zeroed.
    answer.written = answer.count;
    answer.listResult = query(&answer.written, records.data());
    // Any result other than VK_SUCCESS, VK_INCOMPLETE included, leaves names empty.
    if (answer.listResult != VK_SUCCESS) return;
    // Every record of the first count is kept; those the second answer left empty are empty names.
    try {
        names.reserve(records.size());
        for (const VkExtensionProperties& record : records) names.push_back(ExtensionName(record));
    } catch (const std::exception&) {
        names.clear();
        // A name list that could not be built is reported as a host-memory failure, so no partial
        // list ever sits beside a success result.
        answer.listResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
}

// Run moves its answers out, so each Gatherer serves a single run.
class Gatherer {
public:
    explicit Gatherer(VulkanGatherSink& sink) : sink_(sink) {}

    VulkanAnswers Run() {
        // Each step is chosen from the answers so far, starting from an empty mark; the loop ends
        // when NextVkStep returns None, after DestroyInstance or after a failure before an
        // instance exists.
        for (VkStepMark mark = NextVkStep({}, a_); mark.step != VkStep::None; mark = NextVkStep(mark, a_)) {
            Begin(mark);
            Do(mark);
            // reached is stored only after Do, so the sink's StepHeld check sees a step only once
            // its answers are in; device steps record it on their own device.
            if (IsDeviceStep(mark.step)) {
                a_.devices[mark.device].reached = mark.step;
            } else {
                a_.reached = mark.step;
            }
            sink_.StepCompleted(mark, a_);
        }
        return std::move(a_);
    }

private:
    void Begin(VkStepMark mark) { sink_.StepBegins(mark); }

    void Do(const VkStepMark& mark) {
        switch (mark.step) {
        case VkStep::None: break;
        case VkStep::Loader: Loader(); break;
        case VkStep::InstanceExtensions: InstanceExtensions(); break;
        case VkStep::CreateInstance: CreateInstance(); break;
        case VkStep::DeviceCount: DeviceCount(); break;
        case VkStep::DeviceList: DeviceList(); break;
        case VkStep::DeviceExtensions: DeviceExtensions(mark.device); break;
        case VkStep::DeviceProperties: DeviceProperties(mark.device); break;
        case VkStep::DeviceMemory: DeviceMemory(mark.device); break;
        case VkStep::DeviceQueueFamilies: DeviceQueueFamilies(mark.device); break;
        case VkStep::DestroyInstance: DestroyInstance(); break;
        }
    }

    void Loader() {
        const VulkanLoaderEntry loader = platform::VulkanLoader();
        a_.windowSystem = loader.windowSystem;
        a_.libraryOpen = loader.libraryOpen;
        // Also requires an open library, so no pointer is used from a library that is not open;
        // when this is false, NextVkStep ends the run after this step.
        a_.hasGetInstanceProcAddr = loader.libraryOpen && loader.getInstanceProcAddr != nullptr;
        if (a_.hasGetInstanceProcAddr) {
            d_.SetLoader(loader.getInstanceProcAddr);
            // Global entries are asked with a null instance; the instance-level ones must wait for
            // CreateInstance.
            d_.Resolve<false>(VK_NULL_HANDLE);
            a_.entries = d_.Held();
        }
    }

    void InstanceExtensions() {
        // Without the entry the enumeration answer is left unasked, and the extension list stays
        // empty.
        if (!d_.Has(VkEntry::EnumerateInstanceExtensionProperties)) return;
        const auto enumerate =
            d_.At<PFN_vkEnumerateInstanceExtensionProperties>(VkEntry::EnumerateInstanceExtensionProperties);
        // A null layer name asks for the extensions of the implementation and its implicit layers.
        const auto query = [enumerate](uint32_t* count, VkExtensionProperties* records) {
            return enumerate(nullptr, count, records);
        };
        EnumerateExtensions(query, a_.instanceExtensionEnumeration, a_.instanceExtensions);
    }

    void CreateInstance() {
        // The names enabled point at the system's own constants, kept for the whole call.
        const VkInstanceExtensionChoice choice = SelectInstanceExtensions(a_.instanceExtensions, a_.windowSystem);

        VkApplicationInfo application{};
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.pApplicationName = "Corvane";
        application.applicationVersion = 2023;
        application.pEngineName = "GraphicsEngine";
        application.engineVersion = 2023;
        application.apiVersion = kVkInstanceApiVersion;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &application;
        // info points into choice.enabled, which stays alive until this function returns and so
        // outlives vkCreateInstance.
        info.enabledExtensionCount = static_cast<uint32_t>(choice.enabled.size());
        info.ppEnabledExtensionNames = choice.enabled.data();

        if (d_.Has(VkEntry::CreateInstance)) {
            a_.createResult = d_.At<PFN_vkCreateInstance>(VkEntry::CreateInstance)(&info, nullptr, &instance_);
        }
        // Both a success result and a non-null handle are required, so a success that returns no
        // handle counts as failure.
        a_.instanceCreated = a_.createResult == VK_SUCCESS && instance_ != VK_NULL_HANDLE;
        if (a_.instanceCreated) {
            // Instance-level entries can be resolved only now, and Held is read again so the
            // answers show them.
            d_.Resolve<true>(instance_);
            a_.entries = d_.Held();
        } else {
            instance_ = VK_NULL_HANDLE;  // a failed call may have written anything there
        }
    }

    // First call of the two-call enumeration: with a null array only e.count is written.
    void DeviceCount() {
        VkEnumerationAnswer& e = a_.deviceEnumeration;
        // Without the entry, asked stays false; NextVkStep then goes straight to DestroyInstance,
        // and the renderer reports the missing entry from that flag.
        if (!d_.Has(VkEntry::EnumeratePhysicalDevices)) return;
        e.asked = true;
        e.countResult = d_.At<PFN_vkEnumeratePhysicalDevices>(VkEntry::EnumeratePhysicalDevices)(instance_, &e.count, nullptr);
    }

    void DeviceList() {
        VkEnumerationAnswer& e = a_.deviceEnumeration;
        // Reached only when DeviceCount was asked, accepted and nonzero, so the entry is known to
        // be held; on allocation failure listed stays false.
        if (!Allocate(handles_, e.count)) return;
        e.listed = true;
        e.written = e.count;
        e.listResult =
            d_.At<PFN_vkEnumeratePhysicalDevices>(VkEntry::EnumeratePhysicalDevices)(instance_, &e.written, handles_.data());
        if (!DeviceQueryAccepted(e.listResult)) return;
        // E.g. count 4 with written 2 examines 2; a driver claiming 6 is held to the 4 handles
        // there was room for.
        const uint32_t examined = e.written < e.count ? e.written : e.count;  // never more than there was room for
        if (!Allocate(a_.devices, examined)) {
            e.listResult = VK_ERROR_OUT_OF_HOST_MEMORY;
        } else {
            // nullHandle marks the slots that NextVkStep skips, so no device step runs on a null
            // handle.
            for (uint32_t i = 0; i < examined; ++i) a_.devices[i].nullHandle = handles_[i] == VK_NULL_HANDLE;
        }
    }

    void DeviceExtensions(uint32_t index) {
        if (!d_.Has(VkEntry::EnumerateDeviceExtensionProperties)) return;
        // index comes from NextVkStep over a_.devices, whose size never exceeds handles_, so it is
        // in range.
        const VkPhysicalDevice handle = handles_[index];
        const auto enumerate =
            d_.At<PFN_vkEnumerateDeviceExtensionProperties>(VkEntry::EnumerateDeviceExtensionProperties);
        const auto query = [enumerate, handle](uint32_t* count, VkExtensionProperties* records) {
            return enumerate(handle, nullptr, count, records);
        };
        VkDeviceAnswers& device = a_.devices[index];
        EnumerateExtensions(query, device.extensionEnumeration, device.extensions);
    }

    void DeviceProperties(uint32_t index) {
        VkDeviceAnswers& device = a_.devices[index];
        // Asked only when the extension list is readable, since the chain depends on HasExtension,
        // and only when both entries exist; otherwise propertiesQueried is left untouched.
        if (DeviceExtensionsReadable(device) && d_.Has(VkEntry::GetPhysicalDeviceProperties2) &&
            d_.Has(VkEntry::GetPhysicalDeviceFeatures2)) {
            QueryProperties(handles_[index], device);
        }
    }

    void DeviceMemory(uint32_t index) {
        if (!d_.Has(VkEntry::GetPhysicalDeviceMemoryProperties)) return;
        VkDeviceAnswers& device = a_.devices[index];
        // Set before the call, so the renderer classifies only memory that was actually queried.
        device.memoryQueried = true;
        d_.At<PFN_vkGetPhysicalDeviceMemoryProperties>(VkEntry::GetPhysicalDeviceMemoryProperties)(handles_[index],
                                                                                                  &device.memory);
    }

    void DeviceQueueFamilies(uint32_t index) {
        if (!d_.Has(VkEntry::GetPhysicalDeviceQueueFamilyProperties)) return;
        VkDeviceAnswers& device = a_.devices[index];
        device.queueFamiliesQueried = true;
        // With a null array only the family count is written.
        d_.At<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(VkEntry::GetPhysicalDeviceQueueFamilyProperties)(
            handles_[index], &device.queueFamilyCount, nullptr);
    }

    void DestroyInstance() {
        // Reached only after a successful CreateInstance; instance_ is cleared afterwards in every
        // case.
        if (d_.Has(VkEntry::DestroyInstance)) d_.At<PFN_vkDestroyInstance>(VkEntry::DestroyInstance)(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
    }

    // Builds two pNext chains: properties then the Vulkan 1.2 properties, and features then,
    // optionally, extended dynamic state, then the 1.2 and 1.1 features. The chained structures
    // live in the device answers so their values outlive the call, and each is reset and given its
    // sType first because the driver walks the chain by sType.
    void QueryProperties(VkPhysicalDevice handle, VkDeviceAnswers& device) {
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        VkPhysicalDeviceVulkan12Properties& properties12 = device.vulkan12Properties;
        properties12 = VkPhysicalDeviceVulkan12Properties{};
        properties12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        VkPhysicalDeviceVulkan12Features& features12 = device.vulkan12Features;
        features12 = VkPhysicalDeviceVulkan12Features{};
        features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceVulkan11Features& features11 = device.vulkan11Features;
        features11 = VkPhysicalDeviceVulkan11Features{};
        features11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        VkPhysicalDeviceExtendedDynamicStateFeaturesEXT& dynamicState = device.extendedDynamicStateFeatures;
        dynamicState = VkPhysicalDeviceExtendedDynamicStateFeaturesEXT{};
        dynamicState.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;

        // The dynamic-state structure is asked for only of a device that lists its extension.
        device.extendedDynamicStateChained = HasExtension(device, "VK_EXT_extended_dynamic_state");
        properties.pNext = &properties12;
        features12.pNext = &features11;
        // Dynamic state is put at the head when present, so the rest of the chain is the same
        // either way.
        if (device.extendedDynamicStateChained) {
            features.pNext = &dynamicState;
            dynamicState.pNext = &features12;
        } else {
            features.pNext = &features12;
        }
        device.propertiesQueried = true;
        d_.At<PFN_vkGetPhysicalDeviceProperties2>(VkEntry::GetPhysicalDeviceProperties2)(handle, &properties);
        d_.At<PFN_vkGetPhysicalDeviceFeatures2>(VkEntry::GetPhysicalDeviceFeatures2)(handle, &features);

        // The answers keep values only: no link into this frame, nor anything a driver wrote there.
        device.properties = properties.properties;
        device.features = features.features;
        properties12.pNext = nullptr;
        features12.pNext = nullptr;
        features11.pNext = nullptr;
        dynamicState.pNext = nullptr;
    }

    VulkanGatherSink& sink_;
    VulkanAnswers a_;
    VulkanDispatch d_;
    // Non-null only between a successful CreateInstance and DestroyInstance.
    VkInstance instance_ = VK_NULL_HANDLE;
    // Filled by DeviceList; index i matches a_.devices[i] for every device examined.
    std::vector<VkPhysicalDevice> handles_;
};

}  // namespace

// A new Gatherer per call, so each run starts with empty answers and an empty dispatch table.
VulkanAnswers GatherVulkan(VulkanGatherSink& sink) { return Gatherer(sink).Run(); }

}  // namespace quorvel
