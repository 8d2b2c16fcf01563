#include "vulkan/vulkan_gather.h"

#include <exception>
#include <string>
#include <vector>

#include "vulkan/vulkan_platform.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {
namespace {

// Only the entry points the probe calls, asked for by name: filling a whole dispatch table
// would ask the loader for several hundred.
struct VulkanDispatch {
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_vkEnumerateInstanceExtensionProperties enumerateInstanceExtensionProperties = nullptr;
    PFN_vkCreateInstance createInstance = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 getPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 getPhysicalDeviceFeatures2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties getPhysicalDeviceQueueFamilyProperties = nullptr;

    template <typename Entry>
    void Resolve(VkInstance instance, Entry& entry, const char* name) const {
        entry = reinterpret_cast<Entry>(getInstanceProcAddr(instance, name));
    }

    void InitGlobal() {
        Resolve(VK_NULL_HANDLE, enumerateInstanceExtensionProperties, "vkEnumerateInstanceExtensionProperties");
        Resolve(VK_NULL_HANDLE, createInstance, "vkCreateInstance");
    }

    void InitInstance(VkInstance instance) {
        Resolve(instance, destroyInstance, "vkDestroyInstance");
        Resolve(instance, enumeratePhysicalDevices, "vkEnumeratePhysicalDevices");
        Resolve(instance, enumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties");
        Resolve(instance, getPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2");
        // A Vulkan 1.0 loader offers the two queries only under the extension's names.
        if (getPhysicalDeviceProperties2 == nullptr) {
            Resolve(instance, getPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2KHR");
        }
        Resolve(instance, getPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2");
        if (getPhysicalDeviceFeatures2 == nullptr) {
            Resolve(instance, getPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2KHR");
        }
        Resolve(instance, getPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties");
        Resolve(instance, getPhysicalDeviceQueueFamilyProperties, "vkGetPhysicalDeviceQueueFamilyProperties");
    }

    VkEntryPoints Held() const {
        VkEntryPoints held;
        held.enumerateInstanceExtensionProperties = enumerateInstanceExtensionProperties != nullptr;
        held.createInstance = createInstance != nullptr;
        held.destroyInstance = destroyInstance != nullptr;
        held.enumeratePhysicalDevices = enumeratePhysicalDevices != nullptr;
        held.enumerateDeviceExtensionProperties = enumerateDeviceExtensionProperties != nullptr;
        held.getPhysicalDeviceProperties2 = getPhysicalDeviceProperties2 != nullptr;
        held.getPhysicalDeviceFeatures2 = getPhysicalDeviceFeatures2 != nullptr;
        held.getPhysicalDeviceMemoryProperties = getPhysicalDeviceMemoryProperties != nullptr;
        held.getPhysicalDeviceQueueFamilyProperties = getPhysicalDeviceQueueFamilyProperties != nullptr;
        return held;
    }
};

// Counts come from the driver; one too large to hold fails its step instead of the process.
template <typename T>
bool Allocate(std::vector<T>& items, uint32_t count) {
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
    answer.asked = true;
    answer.countResult = query(&answer.count, nullptr);
    if (answer.countResult != VK_SUCCESS || answer.count == 0) return;
    std::vector<VkExtensionProperties> records;
    if (!Allocate(records, answer.count)) return;
    answer.listed = true;
    answer.written = answer.count;
    answer.listResult = query(&answer.written, records.data());
    if (answer.listResult != VK_SUCCESS) return;
    // Every record of the first count is kept; those the second answer left empty are empty names.
    try {
        names.reserve(records.size());
        for (const VkExtensionProperties& record : records) names.push_back(ExtensionName(record));
    } catch (const std::exception&) {
        names.clear();
        answer.listResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
}

class Gatherer {
public:
    explicit Gatherer(VulkanGatherSink& sink) : sink_(sink) {}

    VulkanAnswers Run() {
        if (!Loader() || !InstanceExtensions() || !CreateInstance()) return std::move(a_);
        if (EnumerateDevices()) {
            for (uint32_t i = 0; i < a_.devices.size(); ++i) Device(i);
        }
        Begin(VkStep::DestroyInstance);
        if (d_.destroyInstance != nullptr) d_.destroyInstance(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
        a_.reached = VkStep::DestroyInstance;
        Complete(VkStep::DestroyInstance);
        return std::move(a_);
    }

private:
    void Begin(VkStep step, uint32_t device = 0) { sink_.StepBegins(VkStepMark{step, device}); }
    void Complete(VkStep step, uint32_t device = 0) { sink_.StepCompleted(VkStepMark{step, device}, a_); }
    void Reached(VkStep step) {
        a_.reached = step;
        Complete(step);
    }

    bool Loader() {
        Begin(VkStep::Loader);
        const VulkanLoaderEntry loader = platform::VulkanLoader();
        a_.windowSystem = loader.windowSystem;
        a_.libraryOpen = loader.libraryOpen;
        a_.hasGetInstanceProcAddr = loader.libraryOpen && loader.getInstanceProcAddr != nullptr;
        if (a_.hasGetInstanceProcAddr) {
            d_.getInstanceProcAddr = loader.getInstanceProcAddr;
            d_.InitGlobal();
            a_.entries = d_.Held();
        }
        Reached(VkStep::Loader);
        return a_.hasGetInstanceProcAddr;
    }

    bool InstanceExtensions() {
        Begin(VkStep::InstanceExtensions);
        if (d_.enumerateInstanceExtensionProperties != nullptr) {
            const auto query = [this](uint32_t* count, VkExtensionProperties* records) {
                return d_.enumerateInstanceExtensionProperties(nullptr, count, records);
            };
            EnumerateExtensions(query, a_.instanceExtensionEnumeration, a_.instanceExtensions);
        }
        Reached(VkStep::InstanceExtensions);
        return InstanceExtensionsAccepted(a_);
    }

    bool CreateInstance() {
        Begin(VkStep::CreateInstance);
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
        info.enabledExtensionCount = static_cast<uint32_t>(choice.enabled.size());
        info.ppEnabledExtensionNames = choice.enabled.data();

        if (d_.createInstance != nullptr) a_.createResult = d_.createInstance(&info, nullptr, &instance_);
        a_.instanceCreated = a_.createResult == VK_SUCCESS && instance_ != VK_NULL_HANDLE;
        if (a_.instanceCreated) {
            d_.InitInstance(instance_);
            a_.entries = d_.Held();
        } else {
            instance_ = VK_NULL_HANDLE;  // a failed call may have written anything there
        }
        Reached(VkStep::CreateInstance);
        return a_.instanceCreated;
    }

    // True when there are handles to examine.
    bool EnumerateDevices() {
        VkEnumerationAnswer& e = a_.deviceEnumeration;
        Begin(VkStep::DeviceCount);
        if (d_.enumeratePhysicalDevices != nullptr) {
            e.asked = true;
            e.countResult = d_.enumeratePhysicalDevices(instance_, &e.count, nullptr);
        }
        Reached(VkStep::DeviceCount);
        if (!e.asked || !DeviceQueryAccepted(e.countResult) || e.count == 0) return false;

        Begin(VkStep::DeviceList);
        if (Allocate(handles_, e.count)) {
            e.listed = true;
            e.written = e.count;
            e.listResult = d_.enumeratePhysicalDevices(instance_, &e.written, handles_.data());
            if (DeviceQueryAccepted(e.listResult)) {
                const uint32_t examined = e.written < e.count ? e.written : e.count;  // never more than there was room for
                if (!Allocate(a_.devices, examined)) {
                    e.listResult = VK_ERROR_OUT_OF_HOST_MEMORY;
                } else {
                    for (uint32_t i = 0; i < examined; ++i) a_.devices[i].nullHandle = handles_[i] == VK_NULL_HANDLE;
                }
            }
        }
        Reached(VkStep::DeviceList);
        return !a_.devices.empty();
    }

    void Device(uint32_t index) {
        VkDeviceAnswers& device = a_.devices[index];
        if (device.nullHandle) return;  // no device, and the loader cannot be asked about it
        const VkPhysicalDevice handle = handles_[index];

        Begin(VkStep::DeviceExtensions, index);
        if (d_.enumerateDeviceExtensionProperties != nullptr) {
            const auto query = [this, handle](uint32_t* count, VkExtensionProperties* records) {
                return d_.enumerateDeviceExtensionProperties(handle, nullptr, count, records);
            };
            EnumerateExtensions(query, device.extensionEnumeration, device.extensions);
        }
        DeviceReached(index, VkStep::DeviceExtensions);

        Begin(VkStep::DeviceProperties, index);
        if (DeviceExtensionsReadable(device) && d_.getPhysicalDeviceProperties2 != nullptr &&
            d_.getPhysicalDeviceFeatures2 != nullptr) {
            QueryProperties(handle, device);
        }
        DeviceReached(index, VkStep::DeviceProperties);

        Begin(VkStep::DeviceMemory, index);
        if (d_.getPhysicalDeviceMemoryProperties != nullptr) {
            device.memoryQueried = true;
            d_.getPhysicalDeviceMemoryProperties(handle, &device.memory);
        }
        DeviceReached(index, VkStep::DeviceMemory);

        Begin(VkStep::DeviceQueueFamilies, index);
        if (d_.getPhysicalDeviceQueueFamilyProperties != nullptr) {
            device.queueFamiliesQueried = true;
            d_.getPhysicalDeviceQueueFamilyProperties(handle, &device.queueFamilyCount, nullptr);
        }
        DeviceReached(index, VkStep::DeviceQueueFamilies);
    }

    void DeviceReached(uint32_t index, VkStep step) {
        a_.devices[index].reached = step;
        Complete(step, index);
    }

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
        if (device.extendedDynamicStateChained) {
            features.pNext = &dynamicState;
            dynamicState.pNext = &features12;
        } else {
            features.pNext = &features12;
        }
        device.propertiesQueried = true;
        d_.getPhysicalDeviceProperties2(handle, &properties);
        d_.getPhysicalDeviceFeatures2(handle, &features);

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
    VkInstance instance_ = VK_NULL_HANDLE;
    std::vector<VkPhysicalDevice> handles_;
};

}  // namespace

VulkanAnswers GatherVulkan(VulkanGatherSink& sink) { return Gatherer(sink).Run(); }

}  // namespace quorvel
