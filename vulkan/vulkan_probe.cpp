#include "vulkan/vulkan_probe.h"

#include <cstring>
#include <new>
#include <string>

#include "report/report.h"
#include "settings/settings.h"
#include "vulkan/vulkan_hpp.h"
#include "vulkan/vulkan_platform.h"
#include "vulkan/vulkan_steps.h"

VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace quorvel {
namespace {

std::vector<const char*> g_enabledExtensionNames;

vk::DispatchLoaderDynamic& Dispatcher() { return VULKAN_HPP_DEFAULT_DISPATCHER; }

// A conforming loader offers every entry point the probe calls; one that does not is
// reported by name and its step fails, rather than calling through an empty entry.
template <typename Entry>
bool Holds(Entry entry, const char* name) {
    if (entry != nullptr) return true;
    ReportPrint(L"error: %S is nullptr !\n", name);
    return false;
}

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

uint32_t QueueFamilyCount(VkPhysicalDevice device) {
    vk::DispatchLoaderDynamic& d = Dispatcher();
    if (!Holds(d.vkGetPhysicalDeviceQueueFamilyProperties, "vkGetPhysicalDeviceQueueFamilyProperties")) return 0;
    uint32_t count = 0;
    d.vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    if (count == 0) ReportPrint(L"error: QueueFamily count is 0 !\n");
    return count;
}

// Both enumerations answer alike: false ends the evaluation.
bool AcceptDeviceEnumeration(VkResult result) {
    if (result == VK_INCOMPLETE) {
        ReportPrint(L"warning: enumerate physical devices incomplete !\n");
        return true;
    }
    if (result == VK_SUCCESS) return true;
    ReportPrint(L"error: enumerate physical devices fails !\n");
    return false;
}

}  // namespace

std::vector<const char*>& EnabledExtensionNames() { return g_enabledExtensionNames; }

bool CheckInstanceExtensions(std::vector<const char*>& names, VulkanWindowSystem windowSystem) {
    names.clear();
    vk::DispatchLoaderDynamic& d = Dispatcher();
    if (!Holds(d.vkEnumerateInstanceExtensionProperties, "vkEnumerateInstanceExtensionProperties")) return false;
    uint32_t count = 0;
    if (d.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS || count == 0) return false;
    std::vector<VkExtensionProperties> records;
    if (!Allocate(records, count)) return false;
    uint32_t written = count;
    if (d.vkEnumerateInstanceExtensionProperties(nullptr, &written, records.data()) != VK_SUCCESS) return false;
    // Every record of the first count is looked at; those the second answer left empty match nothing.
    return SelectInstanceExtensions(records.data(), records.size(), windowSystem, names);
}

bool CheckDeviceCapabilities(VkPhysicalDevice device, VkPhysicalDeviceProperties2& properties) {
    vk::DispatchLoaderDynamic& d = Dispatcher();
    properties = VkPhysicalDeviceProperties2{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    VkPhysicalDeviceVulkan12Properties properties12{};
    properties12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    VkPhysicalDeviceVulkan12Features features12{};
    features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceVulkan11Features features11{};
    features11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamicState{};
    dynamicState.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;

    if (!Holds(d.vkEnumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties")) return false;
    uint32_t count = 0;
    if (d.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    bool swapchain = false;
    bool hasDynamicState = false;
    if (count > 0) {
        std::vector<VkExtensionProperties> records;
        if (!Allocate(records, count)) return false;
        uint32_t written = count;
        if (d.vkEnumerateDeviceExtensionProperties(device, nullptr, &written, records.data()) != VK_SUCCESS) {
            return false;
        }
        for (const VkExtensionProperties& record : records) {
            const std::string name = ExtensionName(record);
            if (name == "VK_KHR_swapchain") swapchain = true;
            if (name == "VK_EXT_extended_dynamic_state") hasDynamicState = true;
        }
    }

    const bool hasProperties2 = Holds(d.vkGetPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2");
    const bool hasFeatures2 = Holds(d.vkGetPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2");
    if (!hasProperties2 || !hasFeatures2) return false;

    properties.pNext = &properties12;
    features12.pNext = &features11;
    if (hasDynamicState) {
        features.pNext = &dynamicState;
        dynamicState.pNext = &features12;
    } else {
        features.pNext = &features12;
    }
    d.vkGetPhysicalDeviceProperties2(device, &properties);
    d.vkGetPhysicalDeviceFeatures2(device, &features);
    // The chained record dies here; the caller's record must not point at it.
    properties.pNext = nullptr;

    const VkPhysicalDeviceProperties& p = properties.properties;
    const std::string name(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    ReportPrint(L"\nDevice name: %S\nSupported Vulkan version: %d.%d.%d\n", name.c_str(),
                static_cast<int32_t>(p.apiVersion >> 22), static_cast<int32_t>((p.apiVersion >> 12) & 0x3FF),
                static_cast<int32_t>(p.apiVersion & 0xFFF));

    DeviceCapabilities caps;
    caps.swapchain = swapchain;
    caps.supportedDepthResolveModes = properties12.supportedDepthResolveModes;
    caps.features = features.features;
    caps.vulkan11 = features11;
    caps.vulkan12 = features12;
    caps.extendedDynamicState = hasDynamicState ? dynamicState.extendedDynamicState : VK_FALSE;
    return FirstMissingRequirement(caps) == 0;
}

int32_t CheckVulkanMemory(VkPhysicalDevice device) {
    vk::DispatchLoaderDynamic& d = Dispatcher();
    ReportPrint(L"Check memory...\n");
    if (!Holds(d.vkGetPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties")) return 0;
    VkPhysicalDeviceMemoryProperties memory{};
    d.vkGetPhysicalDeviceMemoryProperties(device, &memory);
    return ClassifyVulkanMemory(memory);
}

uint32_t EvaluatePhysicalDevices(VkInstance instance, VendorCode glVendor, const SupportSettings& settings) {
    vk::DispatchLoaderDynamic& d = Dispatcher();
    ReportPrint(L"Preparing physical devices ...\n");
    if (!Holds(d.vkEnumeratePhysicalDevices, "vkEnumeratePhysicalDevices")) {
        ReportPrint(L"error: enumerate physical devices fails !\n");
        return 0;
    }
    uint32_t count = 0;
    if (!AcceptDeviceEnumeration(d.vkEnumeratePhysicalDevices(instance, &count, nullptr))) return 0;
    if (count == 0) {
        ReportPrint(L"error: No physical devices found !\n");
        return 0;
    }
    ReportPrint(L"Enumerate %d physical device...\n", static_cast<int32_t>(count));

    std::vector<VkPhysicalDevice> devices;
    if (!Allocate(devices, count)) {
        ReportPrint(L"error: enumerate physical devices fails !\n");
        return 0;
    }
    uint32_t written = count;
    if (!AcceptDeviceEnumeration(d.vkEnumeratePhysicalDevices(instance, &written, devices.data()))) return 0;
    if (written > count) written = count;  // never more handles than there was room for

    uint32_t word = written != 0 ? 0x2000 : 0;
    bool updateCouldHelp = false;
    VkPhysicalDeviceProperties2 properties{};
    for (uint32_t i = 0; i < written; ++i) {
        // A null handle is no device, and the loader cannot be asked about it.
        if (devices[i] == VK_NULL_HANDLE) {
            ReportPrint(L"error: physical device %d is a null handle !\n", static_cast<int32_t>(i));
            continue;
        }
        DeviceFindings findings;
        findings.capsOk = CheckDeviceCapabilities(devices[i], properties);
        ReportPrint(L"Check driver version...\n");
        findings.vendor = CheckVulkanDriver(properties.properties.vendorID, properties.properties.driverVersion,
                                            glVendor, settings, findings.driverOk);
        findings.memoryClass = CheckVulkanMemory(devices[i]);
        findings.queueFamilyCount = QueueFamilyCount(devices[i]);
        findings.allowed = IsVkVendorAllowed(findings.vendor, settings);
        const DeviceOutcome outcome = DeviceVerdict(findings);
        for (const wchar_t* line : outcome.lines) ReportPrint(L"%s", line);
        word |= outcome.bits;
        if (outcome.updateCouldHelp) updateCouldHelp = true;
    }
    word = FinishDeviceWord(word, updateCouldHelp);
    ReportPrint(L"%s", SupportedVendorsLine(word));
    return word;
}

uint32_t ProbeVulkan(VendorCode glVendor, const SupportSettings& settings) {
    ReportPrint(L"\n---------------------\nChecking Vulkan ...\n");
    vk::DispatchLoaderDynamic& d = Dispatcher();
    d = vk::DispatchLoaderDynamic();  // nothing of an earlier fill can be called

    const VulkanLoaderEntry loader = platform::VulkanLoader();
    if (!loader.libraryOpen) {
        ReportPrint(L"error: invalid dynamic loader!\n");
        return 0;
    }
    if (loader.getInstanceProcAddr == nullptr) {
        ReportPrint(L"error: vkGetInstanceProcAddr is nullptr !\n");
        return 0;
    }
    d.init(loader.getInstanceProcAddr);

    std::vector<const char*>& names = EnabledExtensionNames();
    if (!CheckInstanceExtensions(names, loader.windowSystem)) {
        ReportPrint(L"error: instance extension not supported !\n");
        return 0;
    }

    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Corvane";
    application.applicationVersion = 2023;
    application.pEngineName = "GraphicsEngine";
    application.engineVersion = 2023;
    application.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = static_cast<uint32_t>(names.size());
    info.ppEnabledExtensionNames = names.data();

    VkInstance instance = VK_NULL_HANDLE;
    VkResult created = VK_ERROR_INITIALIZATION_FAILED;
    if (Holds(d.vkCreateInstance, "vkCreateInstance")) created = d.vkCreateInstance(&info, nullptr, &instance);
    if (created != VK_SUCCESS || instance == VK_NULL_HANDLE) {
        ReportPrint(L"error: createInstance failed!\n");
        return 0;
    }
    d.init(vk::Instance(instance));

    const uint32_t word = EvaluatePhysicalDevices(instance, glVendor, settings);

    if (Holds(d.vkDestroyInstance, "vkDestroyInstance")) d.vkDestroyInstance(instance, nullptr);
    d = vk::DispatchLoaderDynamic();  // the instance is gone: nothing may call through it

    ReportPrint(L"%s", VulkanVerdictLine(word));
    return word;
}

}  // namespace quorvel
