/*
 * Stands in for the Vulkan loader in tests. platform::VulkanLoader hands out a GetInstanceProcAddr
 * that resolves names through a fixed table to functions. Those functions answer from the shared
 * VulkanMachine, which a test fills before a run and reads afterwards. Each answering function
 * logs its name through Called. The ones that take a handle check it against the single instance
 * handle or the per-index device handles, and flag any other handle. CreateInstance makes the
 * instance live and DestroyInstance ends it. ResetVulkan restores the default machine between
 * tests.
 */
#include "tests/scripted/vulkan_scripted.h"

#include <cstddef>
#include <cstring>

#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace scripted {
namespace {

// The one scenario and record that every scripted entry point reads and writes; ResetVulkan
// replaces it with a default-built machine.
VulkanMachine g_machine;
// True from a CreateInstance that hands out the handle until DestroyInstance or ResetVulkan;
// CheckInstance and Called read it.
bool g_instanceLive = false;
// Only its address is used: it gives the instance handle a fixed, non-null value that no other
// object shares.
unsigned char g_instanceObject = 0;

// Every VkBool32 after a structure's header set to true.
template <typename T>
void SetAllFeatures(T& structure, const VkBool32* first) {
    // The byte offset of the first flag inside T. Every VkBool32-sized slot from there to the end
    // of T is set, so the caller passes the first member after any sType/pNext header. All members
    // from that point on must be VkBool32.
    const size_t offset = reinterpret_cast<const unsigned char*>(first) - reinterpret_cast<unsigned char*>(&structure);
    // The bound at + sizeof(VkBool32) <= sizeof(T) stops before a trailing partial slot, so no
    // write runs past the structure.
    for (size_t at = offset; at + sizeof(VkBool32) <= sizeof(T); at += sizeof(VkBool32)) {
        const VkBool32 on = VK_TRUE;
        std::memcpy(reinterpret_cast<unsigned char*>(&structure) + at, &on, sizeof on);
    }
}

// As a driver fills a name field: a name as long as the field gets no terminator.
void CopyName(char* field, size_t size, const std::string& name) {
    // Zeroing first terminates any shorter name. A name as long as the field or longer fills it
    // with no terminator, for example a 256-byte name in a 256-byte extension field.
    std::memset(field, 0, size);
    std::memcpy(field, name.data(), name.size() < size ? name.size() : size);
}

// Returns the same address on every call, so each later handle compares equal to the one
// CreateInstance gave out.
VkInstance InstanceHandle() { return reinterpret_cast<VkInstance>(&g_instanceObject); }

// A distinct non-null handle per device index that is never dereferenced: index 0 gives 0x51000
// and index 2 gives 0x51020. DeviceOf maps a handle back by trying each index.
VkPhysicalDevice DeviceHandle(size_t index) {
    return reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(0x51000 + 0x10 * index));
}

// Logs the entry point in calls. Once an instance has been destroyed and none is live, any further
// call sets callAfterDestroy. DestroyInstance logs before it clears the live flag, so the destroy
// itself does not count.
void Called(const char* name) {
    g_machine.calls.push_back(name);
    if (g_machine.instancesDestroyed > 0 && !g_instanceLive) g_machine.callAfterDestroy = true;
}

// A linear search over the scripted devices' handles. A null handle, or one outside
// 0..devices.size()-1, sets unknownHandle and yields nullptr.
const ScriptedDevice* DeviceOf(VkPhysicalDevice handle) {
    for (size_t i = 0; i < g_machine.devices.size(); ++i) {
        if (DeviceHandle(i) == handle) return &g_machine.devices[i];
    }
    g_machine.unknownHandle = true;
    return nullptr;
}

// Any handle other than the instance handle sets unknownHandle. So does that handle while no
// instance is live, before creation or after destruction. The calling function still goes on.
void CheckInstance(VkInstance instance) {
    if (instance != InstanceHandle() || !g_instanceLive) g_machine.unknownHandle = true;
}

// Writes the named records into a caller's array as a driver does: at most its capacity.
VkResult AnswerExtensions(const std::vector<std::string>& names, std::optional<uint32_t> written, VkResult countResult,
                          VkResult listResult, uint32_t* count, VkExtensionProperties* records) {
    // First call of the two-call pattern: with no array, only the full name count and the scripted
    // count result are returned.
    if (records == nullptr) {
        *count = static_cast<uint32_t>(names.size());
        return countResult;
    }
    // Second call: the scripted number, or all names, cut to the caller's capacity. With 4 names
    // and *count 2, two records are written, *count stays 2 and listResult is returned as
    // scripted.
    uint32_t n = written.value_or(static_cast<uint32_t>(names.size()));
    if (n > *count) n = *count;
    for (uint32_t i = 0; i < n && i < names.size(); ++i) {
        VkExtensionProperties& record = records[i];
        // Clearing the record leaves the bytes after the name zero, and fields other than the name
        // and version zero too.
        record = VkExtensionProperties{};
        CopyName(record.extensionName, VK_MAX_EXTENSION_NAME_SIZE, names[i]);
        record.specVersion = 1;
    }
    *count = n;
    return listResult;
}

// Refuses any layer name, so only the null-layer query is answered, and it is answered from
// instanceExtensions.
VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceExtensionProperties(const char* layer, uint32_t* count,
                                                                    VkExtensionProperties* records) {
    Called("vkEnumerateInstanceExtensionProperties");
    if (layer != nullptr) return VK_ERROR_LAYER_NOT_PRESENT;
    return AnswerExtensions(g_machine.instanceExtensions, g_machine.extensionsWritten, g_machine.extensionCountResult,
                            g_machine.extensionListResult, count, records);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    Called("vkCreateInstance");
    VulkanMachine& m = g_machine;
    // What the create info carried is captured before the scripted result is applied, so a test
    // can check it even when creation is scripted to fail.
    m.allocatorPassed = allocator != nullptr;
    m.createInfoHadNext = info->pNext != nullptr;
    m.enabledLayerCount = info->enabledLayerCount;
    m.enabledExtensions.clear();
    // The names are copied into strings, so the record keeps them after the caller's array is
    // gone.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) m.enabledExtensions.push_back(info->ppEnabledExtensionNames[i]);
    if (info->pApplicationInfo != nullptr) {
        m.application = *info->pApplicationInfo;
        // The two names are copied out and their pointers cleared in the kept copy, so application
        // holds no pointer into the caller's memory; a null name becomes an empty string.
        m.applicationName = m.application.pApplicationName ? m.application.pApplicationName : "";
        m.engineName = m.application.pEngineName ? m.application.pEngineName : "";
        m.application.pApplicationName = nullptr;
        m.application.pEngineName = nullptr;
    }
    // A scripted failure leaves *instance unwritten and no instance live, so any later call that
    // names an instance handle is flagged.
    if (m.createResult != VK_SUCCESS) return m.createResult;
    // Reports success with a null handle. The created count and the live flag stay unchanged.
    if (m.nullInstance) {
        *instance = VK_NULL_HANDLE;
        return VK_SUCCESS;
    }
    ++m.instancesCreated;
    g_instanceLive = true;
    *instance = InstanceHandle();
    return VK_SUCCESS;
}

// Counts every destroy, even of an unknown handle, and ends the live instance, so later
// entry-point calls set callAfterDestroy. allocatorPassed is only ever set here, never cleared.
VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    Called("vkDestroyInstance");
    CheckInstance(instance);
    if (allocator != nullptr) g_machine.allocatorPassed = true;
    ++g_machine.instancesDestroyed;
    g_instanceLive = false;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance, uint32_t* count, VkPhysicalDevice* devices) {
    Called("vkEnumeratePhysicalDevices");
    CheckInstance(instance);
    VulkanMachine& m = g_machine;
    // First call: deviceCountReported may differ from devices.size(), which lets the count change
    // between the two calls.
    if (devices == nullptr) {
        *count = m.deviceCountReported.value_or(static_cast<uint32_t>(m.devices.size()));
        return m.deviceCountResult;
    }
    // devicesWritten may exceed devices.size(). Handles are built from the index alone, so handles
    // past the scripted devices are ones DeviceOf does not recognise.
    uint32_t n = m.devicesWritten.value_or(static_cast<uint32_t>(m.devices.size()));
    if (n > *count) n = *count;
    // With nullDeviceHandles, every slot gets VK_NULL_HANDLE, and passing one back sets
    // unknownHandle in DeviceOf.
    for (uint32_t i = 0; i < n; ++i) devices[i] = m.nullDeviceHandles ? VK_NULL_HANDLE : DeviceHandle(i);
    *count = n;
    return m.deviceListResult;
}

// The device is checked before the layer, so an unknown handle fails with
// VK_ERROR_INITIALIZATION_FAILED whatever layer is named. The list writes as many names as fit.
VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice device, const char* layer,
                                                                  uint32_t* count, VkExtensionProperties* records) {
    Called("vkEnumerateDeviceExtensionProperties");
    const ScriptedDevice* d = DeviceOf(device);
    if (d == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    if (layer != nullptr) return VK_ERROR_LAYER_NOT_PRESENT;
    return AnswerExtensions(d->extensions, std::nullopt, d->extensionCountResult, d->extensionListResult, count,
                            records);
}

// The sType/pNext prefix of a chained Vulkan structure. The chain walks read only these two fields
// of structures they do not handle.
struct ChainHeader {
    VkStructureType sType;
    void* pNext;
};

// Fills a known structure of a chain, keeping its own header.
template <typename T>
void FillKeepingHeader(void* target, const T& source) {
    T* structure = static_cast<T*>(target);
    // The caller's link to the rest of the chain is saved before the whole-structure copy and put
    // back after it, so the chain stays reachable.
    void* next = structure->pNext;
    *structure = source;
    structure->sType = static_cast<ChainHeader*>(target)->sType;
    structure->pNext = next;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice device, VkPhysicalDeviceProperties2* properties) {
    Called("vkGetPhysicalDeviceProperties2");
    const ScriptedDevice* d = DeviceOf(device);
    if (d == nullptr) return;
    // The core properties are rebuilt from zero on each call, so fields the scenario does not set
    // read as zero, and every device reports a discrete GPU.
    VkPhysicalDeviceProperties& p = properties->properties;
    p = VkPhysicalDeviceProperties{};
    p.apiVersion = d->apiVersion;
    p.driverVersion = d->driverVersion;
    p.vendorID = d->vendorID;
    p.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    CopyName(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, d->name);
    std::vector<VkStructureType> chain;
    // Walks the caller's chain and records each type. Only a Vulkan 1.2 properties structure is
    // written, and only its depth resolve modes, and only when the device fills 1.x structures.
    for (void* at = properties->pNext; at != nullptr; at = static_cast<ChainHeader*>(at)->pNext) {
        const VkStructureType type = static_cast<ChainHeader*>(at)->sType;
        chain.push_back(type);
        if (type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES && d->fillsVulkan1x) {
            static_cast<VkPhysicalDeviceVulkan12Properties*>(at)->supportedDepthResolveModes = d->depthResolveModes;
        }
    }
    // One entry per call, in call order, listing the chained types after the head structure.
    g_machine.propertyChains.push_back(chain);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features) {
    Called("vkGetPhysicalDeviceFeatures2");
    const ScriptedDevice* d = DeviceOf(device);
    if (d == nullptr) return;
    // The core features are always written. Chained structures are matched by sType: the 1.1 and
    // 1.2 blocks are filled whole only when fillsVulkan1x is set. The extended dynamic state flag
    // is written either way, and other types are only recorded.
    features->features = d->features;
    std::vector<VkStructureType> chain;
    for (void* at = features->pNext; at != nullptr; at = static_cast<ChainHeader*>(at)->pNext) {
        const VkStructureType type = static_cast<ChainHeader*>(at)->sType;
        chain.push_back(type);
        if (type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES && d->fillsVulkan1x) {
            FillKeepingHeader(at, d->vulkan11);
        } else if (type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES && d->fillsVulkan1x) {
            FillKeepingHeader(at, d->vulkan12);
        } else if (type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT) {
            static_cast<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(at)->extendedDynamicState =
                d->extendedDynamicState;
        }
    }
    g_machine.featureChains.push_back(chain);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice device,
                                                            VkPhysicalDeviceMemoryProperties* memory) {
    Called("vkGetPhysicalDeviceMemoryProperties");
    const ScriptedDevice* d = DeviceOf(device);
    if (d == nullptr) return;
    // The reported count may differ from the heaps written. With heapCount 3 and one heap, only
    // memoryHeaps[0] is set and the other entries stay as the caller left them. Writing stops at
    // VK_MAX_MEMORY_HEAPS.
    memory->memoryHeapCount = d->heapCount.value_or(static_cast<uint32_t>(d->heaps.size()));
    for (size_t i = 0; i < d->heaps.size() && i < VK_MAX_MEMORY_HEAPS; ++i) memory->memoryHeaps[i] = d->heaps[i];
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice device, uint32_t* count,
                                                                 VkQueueFamilyProperties* families) {
    Called("vkGetPhysicalDeviceQueueFamilyProperties");
    // An unknown handle is flagged by DeviceOf and answered with a count of zero.
    const ScriptedDevice* d = DeviceOf(device);
    if (families != nullptr) g_machine.unknownHandle = true;  // the probe only asks for the count
    *count = d != nullptr ? d->queueFamilyCount : 0;
}

// Declared ahead because the table inside Entry takes GetInstanceProcAddr's address, while
// GetInstanceProcAddr itself calls Entry.
PFN_vkVoidFunction Entry(const char* name);

// A non-null handle is checked, while a null one is accepted. The lookup is not added to calls, so
// it never sets callAfterDestroy.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
    if (instance != VK_NULL_HANDLE) CheckInstance(instance);
    // Each name is logged before any refusal, so lookups also shows the names answered with
    // nullptr.
    g_machine.lookups.push_back(name);
    // A name scripted as missing gets nullptr even when it is a global entry point.
    if (g_machine.missingEntryPoints.count(name) != 0) return nullptr;
    const PFN_vkVoidFunction entry = Entry(name);
    if (entry == nullptr) return nullptr;
    // Global entry points come with no instance; the others only with one.
    const bool global = std::strcmp(name, "vkCreateInstance") == 0 ||
                        std::strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0 ||
                        std::strcmp(name, "vkGetInstanceProcAddr") == 0;
    if (!global && instance == VK_NULL_HANDLE) return nullptr;
    return entry;
}

PFN_vkVoidFunction Entry(const char* name) {
    struct Named {
        const char* name;
        PFN_vkVoidFunction entry;
    };
    // The core and KHR names of the properties and features queries resolve to the same functions.
    static const Named entries[] = {
        {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr)},
        {"vkEnumerateInstanceExtensionProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&EnumerateInstanceExtensionProperties)},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
        {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&EnumeratePhysicalDevices)},
        {"vkEnumerateDeviceExtensionProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&EnumerateDeviceExtensionProperties)},
        {"vkGetPhysicalDeviceProperties2", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceProperties2KHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceFeatures2KHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceMemoryProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceMemoryProperties)},
        {"vkGetPhysicalDeviceQueueFamilyProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties)},
    };
    // A linear search by name; a name not in the table gives nullptr.
    for (const Named& e : entries) {
        if (std::strcmp(e.name, name) == 0) return e.entry;
    }
    return nullptr;
}

}  // namespace

// Every core feature flag set to true. This structure has no header, so the flag slots start at
// its first member.
VkPhysicalDeviceFeatures ScriptedDevice::AllFeatures() {
    VkPhysicalDeviceFeatures f{};
    SetAllFeatures(f, &f.robustBufferAccess);
    return f;
}

// sType is set so a copy fits a features chain. Setting starts after the header, so sType and
// pNext are left untouched.
VkPhysicalDeviceVulkan11Features ScriptedDevice::AllVulkan11Features() {
    VkPhysicalDeviceVulkan11Features f{};
    f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    SetAllFeatures(f, &f.storageBuffer16BitAccess);
    return f;
}

VkPhysicalDeviceVulkan12Features ScriptedDevice::AllVulkan12Features() {
    VkPhysicalDeviceVulkan12Features f{};
    f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    SetAllFeatures(f, &f.samplerMirrorClampToEdge);
    return f;
}

VulkanMachine& Vulkan() { return g_machine; }

// Also clears the live flag, which sits outside the machine, so the next test starts with no live
// instance and no recorded destroy.
void ResetVulkan() {
    g_machine = VulkanMachine();
    g_instanceLive = false;
}

}  // namespace scripted

namespace platform {

VulkanLoaderEntry VulkanLoader() {
    const scripted::VulkanMachine& m = scripted::g_machine;
    VulkanLoaderEntry entry;
    entry.libraryOpen = m.libraryOpen;
    entry.windowSystem = m.windowSystem;
    // The scripted lookup is handed out only when the library is open and scripted to have one;
    // otherwise getInstanceProcAddr keeps the value VulkanLoaderEntry starts with.
    if (m.libraryOpen && m.hasGetInstanceProcAddr) entry.getInstanceProcAddr = &scripted::GetInstanceProcAddr;
    return entry;
}

}  // namespace platform
}  // namespace quorvel
