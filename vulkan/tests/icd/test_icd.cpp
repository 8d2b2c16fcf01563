// A Vulkan driver for tests, loaded by the real Vulkan loader through a manifest. It answers
// from a scenario file named by QUORVEL_TEST_ICD_SCENARIO (read by this driver only):
//
//   instance-extensions VK_KHR_surface VK_KHR_xcb_surface ...   (replaces the default list)
//   device <name>                  starts a device; the lines below describe it
//   vendor 0x10de | driver-version N | api-version N | depth-resolve N | queue-families N
//                                  (below api-version 1.2 the Vulkan 1.1 and 1.2 structures are
//                                  left as handed over, as a real driver of that version does)
//   heap <bytes> <flags>           one memory heap, in slot order
//   extensions A B ...             its device extensions (default: swapchain, dynamic state)
//   feature-off <member>           a required feature reported false
//   enumerate-incomplete           the driver answers VK_INCOMPLETE with one handle fewer
//   fail-at <entry> <how>          the entry point (vkCreateInstance, vkEnumeratePhysicalDevices,
//                                  vkGetPhysicalDeviceProperties, ...) takes the process down
//                                  instead of answering: crash (SIGSEGV), abort, exit0, exit1, hang,
//                                  or flood: 16 MiB of well-formed marks of the Vulkan probe's
//                                  first step into every pipe the process may write, then on;
//                                  flood-answers: the same bytes as answers of 1 MiB each;
//                                  flood-wide: each such pipe widened (F_SETPIPE_SZ: 64 MiB as
//                                  root, else 1 MiB) and kept full with marks from 4 threads
//   start-at <entry> <what> <file> before that entry point does anything else, starts a process
//                                  that appends its id to the file and then waits to be killed,
//                                  holding every descriptor it was given: a helper (in the
//                                  caller's process group) or a daemon (a session of its own,
//                                  its parent gone)
//   descriptors <file>             at vkCreateInstance, writes each open descriptor of the
//                                  process to the file, "<number> <what it names>" a line
//
// Numbers take a 0x prefix for hexadecimal.
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan_core.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define ICD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Device {
    VK_LOADER_DATA loaderData;  // the loader's dispatch slot comes first in every dispatchable handle
    std::string name;
    uint32_t vendorID = 0x10DE;
    uint32_t driverVersion = (511u << 22) | (79u << 14);
    uint32_t apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 250);
    uint32_t depthResolve = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT | VK_RESOLVE_MODE_AVERAGE_BIT;
    uint32_t queueFamilies = 1;
    std::vector<VkMemoryHeap> heaps;
    std::vector<std::string> extensions{"VK_KHR_swapchain", "VK_EXT_extended_dynamic_state"};
    std::vector<std::string> featuresOff;
};

struct Instance {
    VK_LOADER_DATA loaderData;
};

struct Scenario {
    bool loaded = false;
    std::vector<std::string> instanceExtensions{"VK_KHR_surface", "VK_KHR_xcb_surface",
                                                "VK_KHR_get_physical_device_properties2"};
    std::deque<Device> storage;  // lives as long as the library, so nothing leaks
    std::vector<Device*> devices;
    bool enumerateIncomplete = false;
    std::map<std::string, std::string> failures;  // entry point -> how
    std::map<std::string, std::pair<std::string, std::string>> starts;  // entry point -> what, file
    std::string descriptors;
};

Scenario g_scenario;

uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 0)); }

void LoadScenario() {
    if (g_scenario.loaded) return;
    g_scenario.loaded = true;
    const char* path = std::getenv("QUORVEL_TEST_ICD_SCENARIO");
    if (path == nullptr) return;
    std::ifstream in(path);
    std::string line;
    Device* device = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        const std::string first = rest.empty() ? std::string() : rest[0];
        if (key == "instance-extensions") {
            g_scenario.instanceExtensions = rest;
        } else if (key == "fail-at" && rest.size() == 2) {
            g_scenario.failures[rest[0]] = rest[1];
        } else if (key == "start-at" && rest.size() == 3) {
            g_scenario.starts[rest[0]] = {rest[1], rest[2]};
        } else if (key == "descriptors" && rest.size() == 1) {
            g_scenario.descriptors = rest[0];
        } else if (key == "enumerate-incomplete") {
            g_scenario.enumerateIncomplete = true;
        } else if (key == "device") {
            device = &g_scenario.storage.emplace_back();
            device->loaderData.loaderMagic = ICD_LOADER_MAGIC;
            device->name = line.size() > 7 ? line.substr(7) : std::string();
            g_scenario.devices.push_back(device);
        } else if (device == nullptr) {
            continue;
        } else if (key == "vendor") {
            device->vendorID = Number(first);
        } else if (key == "driver-version") {
            device->driverVersion = Number(first);
        } else if (key == "api-version") {
            device->apiVersion = Number(first);
        } else if (key == "depth-resolve") {
            device->depthResolve = Number(first);
        } else if (key == "queue-families") {
            device->queueFamilies = Number(first);
        } else if (key == "heap" && rest.size() == 2) {
            device->heaps.push_back({std::strtoull(rest[0].c_str(), nullptr, 0), Number(rest[1])});
        } else if (key == "extensions") {
            device->extensions = rest;
        } else if (key == "feature-off") {
            device->featuresOff.push_back(first);
        }
    }
}

// A driver that writes into its host's record: valid frames ("u8 tag, u32 length, payload"),
// as many as a record may hold, between the frames the host writes itself: marks of the
// Vulkan probe's first step ("u8 probe, u32 step, u32 index"), or its answers of 1 MiB each.
std::string FloodFrame(bool answers) {
    const auto frame = [](uint8_t tag, size_t extra) {
        std::string bytes(1 + 4 + 9 + extra, '\0');
        const uint32_t length = static_cast<uint32_t>(9 + extra);
        bytes[0] = static_cast<char>(tag);
        std::memcpy(&bytes[1], &length, 4);  // little-endian, as every machine this runs on
        bytes[5] = 2;                        // the Vulkan probe
        bytes[6] = 1;                        // its first step
        return bytes;
    };
    return answers ? frame(3, (1u << 20) - 9) : frame(2, 0);
}

// The pipes this process may write: the host's record among them.
std::vector<int> WritablePipes() {
    std::vector<int> pipes;
    for (int fd = 3; fd < 256; ++fd) {
        struct stat info {};
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
        pipes.push_back(fd);
    }
    return pipes;
}

bool WriteWhole(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

void Flood(bool answers) {
    const std::string one = FloodFrame(answers);
    std::string bytes;
    while (bytes.size() + one.size() <= (16u << 20) - 4096) bytes += one;
    for (const int fd : WritablePipes()) WriteWhole(fd, bytes);
}

// A pipe made as wide as this process may (64 MiB as root, else the 1 MiB any user may ask
// for) and written from several threads, each write a whole pipe's worth: the first fills it in
// one system call, and a reader that stops only on a short read finds the pipe full again each
// time it comes back. Each thread stops after 64 MiB (the test machine's memory is not the
// test's to fill), or when nobody reads any more.
void FloodWide() {
    const std::string one = FloodFrame(false);
    for (const int fd : WritablePipes()) {
        int size = fcntl(fd, F_SETPIPE_SZ, 64 << 20);
        if (size < 0) size = fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        if (size < 0) size = fcntl(fd, F_GETPIPE_SZ);
        if (size <= 0) continue;
        std::string bytes;
        while (bytes.size() + one.size() <= static_cast<size_t>(size)) bytes += one;
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([fd, &bytes] {
                for (size_t written = 0; written < (64u << 20) && WriteWhole(fd, bytes); written += bytes.size()) {
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
    }
}

void AppendLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// A process the driver starts, as real drivers start helpers and daemons. The driver goes on
// once the process has written its id.
void StartProcess(const std::string& what, const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t helper = ::fork();
    if (helper != 0) {
        ::close(ready[1]);
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        if (what == "daemon" && helper > 0) ::waitpid(helper, nullptr, 0);
        return;
    }
    if (what == "daemon") {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
    }
    // The test's own bookkeeping: a file-size limit the test put on the program (soft only)
    // must not keep the id from the file.
    struct rlimit size {};
    if (::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != size.rlim_max) {
        size.rlim_cur = size.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    AppendLine(file, std::to_string(::getpid()) + "\n");
    [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
    ::close(ready[0]);
    ::close(ready[1]);
    for (;;) ::pause();
}

void WriteDescriptors(const std::string& path) {
    std::string lines;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            lines += std::string(entry->d_name) + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + "\n";
        }
        ::closedir(dir);
    }
    AppendLine(path, lines);
}

// A driver going wrong the ways real ones do, at the entry point the scenario names.
void MaybeFail(const char* entry) {
    LoadScenario();
    const auto start = g_scenario.starts.find(entry);
    if (start != g_scenario.starts.end()) StartProcess(start->second.first, start->second.second);
    if (!g_scenario.descriptors.empty() && std::strcmp(entry, "vkCreateInstance") == 0) {
        WriteDescriptors(g_scenario.descriptors);
    }
    const auto found = g_scenario.failures.find(entry);
    if (found == g_scenario.failures.end()) return;
    const std::string& how = found->second;
    if (how == "crash") {
        // A store to an unmapped page, as a real fault is (not a signal sent on purpose).
        volatile uintptr_t unmapped = 8;  // volatile: the compiler cannot see the address
        *reinterpret_cast<volatile int*>(unmapped) = 1;
    } else if (how == "abort") {
        std::abort();
    } else if (how == "exit0") {
        std::exit(0);
    } else if (how == "exit1") {
        std::exit(1);
    } else if (how == "hang") {
        for (;;) ::pause();
    } else if (how == "flood" || how == "flood-answers") {
        Flood(how == "flood-answers");
    } else if (how == "flood-wide") {
        FloodWide();
    }
}

Device* DeviceOf(VkPhysicalDevice handle) { return reinterpret_cast<Device*>(handle); }

bool Off(const Device* d, const char* member) {
    for (const std::string& name : d->featuresOff) {
        if (name == member) return true;
    }
    return false;
}

VkResult AnswerExtensions(const std::vector<std::string>& names, uint32_t* count, VkExtensionProperties* records) {
    if (records == nullptr) {
        *count = static_cast<uint32_t>(names.size());
        return VK_SUCCESS;
    }
    uint32_t n = 0;
    for (; n < *count && n < names.size(); ++n) {
        records[n] = VkExtensionProperties{};
        std::strncpy(records[n].extensionName, names[n].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
        records[n].specVersion = 1;
    }
    *count = n;
    return n < names.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceExtensionProperties(const char* layer, uint32_t* count,
                                                                    VkExtensionProperties* records) {
    LoadScenario();
    if (layer != nullptr) return VK_ERROR_LAYER_NOT_PRESENT;
    return AnswerExtensions(g_scenario.instanceExtensions, count, records);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceVersion(uint32_t* version) {
    *version = VK_API_VERSION_1_3;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                              VkInstance* instance) {
    MaybeFail("vkCreateInstance");
    Instance* object = new Instance();
    object->loaderData.loaderMagic = ICD_LOADER_MAGIC;
    *instance = reinterpret_cast<VkInstance>(object);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
    delete reinterpret_cast<Instance*>(instance);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* devices) {
    MaybeFail("vkEnumeratePhysicalDevices");
    std::vector<Device*> listed = g_scenario.devices;
    const bool incomplete = g_scenario.enumerateIncomplete && !listed.empty();
    if (incomplete) listed.pop_back();
    if (devices == nullptr) {
        *count = static_cast<uint32_t>(g_scenario.devices.size());
        return VK_SUCCESS;
    }
    uint32_t n = 0;
    for (; n < *count && n < listed.size(); ++n) devices[n] = reinterpret_cast<VkPhysicalDevice>(listed[n]);
    *count = n;
    return incomplete || n < listed.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice handle, VkPhysicalDeviceProperties* p) {
    MaybeFail("vkGetPhysicalDeviceProperties");
    const Device* d = DeviceOf(handle);
    *p = VkPhysicalDeviceProperties{};
    p->apiVersion = d->apiVersion;
    p->driverVersion = d->driverVersion;
    p->vendorID = d->vendorID;
    p->deviceID = 0x2504;
    p->deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    std::strncpy(p->deviceName, d->name.c_str(), VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1);
}

struct Header {
    VkStructureType sType;
    void* pNext;
};

// A driver of a device below Vulkan 1.2 knows nothing of the Vulkan 1.1 and 1.2 structures and
// leaves them as they were handed over.
bool KnowsVulkan12(const Device* d) { return d->apiVersion >= VK_API_VERSION_1_2; }

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice handle, VkPhysicalDeviceProperties2* p) {
    GetPhysicalDeviceProperties(handle, &p->properties);
    for (void* at = p->pNext; at != nullptr; at = static_cast<Header*>(at)->pNext) {
        if (static_cast<Header*>(at)->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES &&
            KnowsVulkan12(DeviceOf(handle))) {
            static_cast<VkPhysicalDeviceVulkan12Properties*>(at)->supportedDepthResolveModes = DeviceOf(handle)->depthResolve;
        }
    }
}

#define FEATURE(s, member) (s).member = Off(d, #member) ? VK_FALSE : VK_TRUE

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice handle, VkPhysicalDeviceFeatures* f) {
    const Device* d = DeviceOf(handle);
    *f = VkPhysicalDeviceFeatures{};
    FEATURE(*f, fillModeNonSolid); FEATURE(*f, shaderFloat64); FEATURE(*f, logicOp); FEATURE(*f, geometryShader);
    FEATURE(*f, tessellationShader); FEATURE(*f, shaderTessellationAndGeometryPointSize);
    FEATURE(*f, shaderSampledImageArrayDynamicIndexing); FEATURE(*f, imageCubeArray); FEATURE(*f, sampleRateShading);
    FEATURE(*f, samplerAnisotropy); FEATURE(*f, fragmentStoresAndAtomics); FEATURE(*f, dualSrcBlend);
    FEATURE(*f, multiDrawIndirect); FEATURE(*f, wideLines); FEATURE(*f, independentBlend);
    FEATURE(*f, vertexPipelineStoresAndAtomics); FEATURE(*f, drawIndirectFirstInstance);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice handle, VkPhysicalDeviceFeatures2* features) {
    MaybeFail("vkGetPhysicalDeviceFeatures2");
    const Device* d = DeviceOf(handle);
    GetPhysicalDeviceFeatures(handle, &features->features);
    for (void* at = features->pNext; at != nullptr; at = static_cast<Header*>(at)->pNext) {
        switch (static_cast<Header*>(at)->sType) {
            case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES: {
                if (!KnowsVulkan12(d)) break;
                auto& v = *static_cast<VkPhysicalDeviceVulkan11Features*>(at);
                FEATURE(v, multiview); FEATURE(v, shaderDrawParameters);
                break;
            }
            case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES: {
                if (!KnowsVulkan12(d)) break;
                auto& v = *static_cast<VkPhysicalDeviceVulkan12Features*>(at);
                FEATURE(v, descriptorBindingPartiallyBound); FEATURE(v, descriptorBindingVariableDescriptorCount);
                FEATURE(v, descriptorBindingSampledImageUpdateAfterBind); FEATURE(v, separateDepthStencilLayouts);
                FEATURE(v, shaderSampledImageArrayNonUniformIndexing); FEATURE(v, descriptorIndexing);
                break;
            }
            case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT: {
                auto& v = *static_cast<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(at);
                FEATURE(v, extendedDynamicState);
                break;
            }
            default:
                break;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice handle,
                                                            VkPhysicalDeviceMemoryProperties* memory) {
    MaybeFail("vkGetPhysicalDeviceMemoryProperties");
    const Device* d = DeviceOf(handle);
    *memory = VkPhysicalDeviceMemoryProperties{};
    for (size_t i = 0; i < d->heaps.size() && i < VK_MAX_MEMORY_HEAPS; ++i) memory->memoryHeaps[i] = d->heaps[i];
    memory->memoryHeapCount = static_cast<uint32_t>(d->heaps.size() < VK_MAX_MEMORY_HEAPS ? d->heaps.size() : 16);
    memory->memoryTypeCount = d->heaps.empty() ? 0 : 1;
    memory->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice handle, uint32_t* count,
                                                                 VkQueueFamilyProperties* families) {
    const Device* d = DeviceOf(handle);
    if (families == nullptr) {
        *count = d->queueFamilies;
        return;
    }
    uint32_t n = 0;
    for (; n < *count && n < d->queueFamilies; ++n) {
        families[n] = VkQueueFamilyProperties{};
        families[n].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
        families[n].queueCount = 1;
    }
    *count = n;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice handle, const char* layer,
                                                                  uint32_t* count, VkExtensionProperties* records) {
    if (layer != nullptr) return VK_ERROR_LAYER_NOT_PRESENT;
    return AnswerExtensions(DeviceOf(handle)->extensions, count, records);
}

// The loader refuses a driver without these; the probe never calls them.
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFormatProperties(VkPhysicalDevice, VkFormat, VkFormatProperties* p) {
    *p = VkFormatProperties{};
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceImageFormatProperties(VkPhysicalDevice, VkFormat, VkImageType,
                                                                      VkImageTiling, VkImageUsageFlags,
                                                                      VkImageCreateFlags, VkImageFormatProperties*) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceSparseImageFormatProperties(VkPhysicalDevice, VkFormat, VkImageType,
                                                                        VkSampleCountFlagBits, VkImageUsageFlags,
                                                                        VkImageTiling, uint32_t* count,
                                                                        VkSparseImageFormatProperties*) {
    *count = 0;
}

// vulkaninfo makes a logical device of every physical one before it writes a profile; the probe
// never does. It gets a handle that does nothing but end.
struct LogicalDevice {
    VK_LOADER_DATA loaderData;
};

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                            VkDevice* device) {
    LogicalDevice* object = new LogicalDevice();
    object->loaderData.loaderMagic = ICD_LOADER_MAGIC;
    *device = reinterpret_cast<VkDevice>(object);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks*) {
    delete reinterpret_cast<LogicalDevice*>(device);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice, const char* name);

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t* count, VkLayerProperties*) {
    *count = 0;
    return VK_SUCCESS;
}

PFN_vkVoidFunction Lookup(const char* name) {
    static const std::map<std::string, PFN_vkVoidFunction> entries = {
        {"vkEnumerateInstanceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(&EnumerateInstanceExtensionProperties)},
        {"vkEnumerateInstanceVersion", reinterpret_cast<PFN_vkVoidFunction>(&EnumerateInstanceVersion)},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
        {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&EnumeratePhysicalDevices)},
        {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceProperties)},
        {"vkGetPhysicalDeviceProperties2", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceProperties2KHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceFeatures", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFeatures)},
        {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceFeatures2KHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceMemoryProperties", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceMemoryProperties)},
        {"vkGetPhysicalDeviceQueueFamilyProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties)},
        {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(&EnumerateDeviceExtensionProperties)},
        {"vkEnumerateDeviceLayerProperties", reinterpret_cast<PFN_vkVoidFunction>(&EnumerateDeviceLayerProperties)},
        {"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceFormatProperties)},
        {"vkGetPhysicalDeviceImageFormatProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceImageFormatProperties)},
        {"vkGetPhysicalDeviceSparseImageFormatProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceSparseImageFormatProperties)},
        {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice)},
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice)},
    };
    const auto found = entries.find(name);
    return found == entries.end() ? nullptr : found->second;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice, const char* name) {
    if (std::strcmp(name, "vkDestroyDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice);
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr);
    return nullptr;
}

}  // namespace

ICD_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    if (*version > 5) *version = 5;
    return VK_SUCCESS;
}

ICD_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance, const char* name) {
    return Lookup(name);
}

ICD_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance, const char* name) {
    return Lookup(name);
}
