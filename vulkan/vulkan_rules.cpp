#include "vulkan/vulkan_rules.h"

#include <cstring>

#include "adapters/adapters.h"
#include "report/report.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

// The enabled list points at these, never at the loader's own strings.
constexpr const char* kSurface = "VK_KHR_surface";
constexpr const char* kWin32Surface = "VK_KHR_win32_surface";
constexpr const char* kDebugUtils = "VK_EXT_debug_utils";
constexpr const char* kProperties2 = "VK_KHR_get_physical_device_properties2";
constexpr const char* kUnixSurfaces[] = {"VK_KHR_xcb_surface", "VK_KHR_xlib_surface", "VK_KHR_wayland_surface"};

constexpr uint64_t kMiB = 1048576;

}  // namespace

std::string ExtensionName(const VkExtensionProperties& record) {
    const size_t length = strnlen(record.extensionName, VK_MAX_EXTENSION_NAME_SIZE);
    return std::string(record.extensionName, length);
}

bool SelectInstanceExtensions(const VkExtensionProperties* records, size_t count, VulkanWindowSystem windowSystem,
                              std::vector<const char*>& enabled) {
    enabled.clear();
    // A name filling its whole record has no terminator: it is no name the system knows.
    auto nameOf = [&](size_t i) -> const char* {
        const char* name = records[i].extensionName;
        return strnlen(name, VK_MAX_EXTENSION_NAME_SIZE) < VK_MAX_EXTENSION_NAME_SIZE ? name : "";
    };

    const char* platformSurface = nullptr;
    if (windowSystem == VulkanWindowSystem::Win32) {
        platformSurface = kWin32Surface;
    } else {
        for (size_t i = 0; i < count && platformSurface == nullptr; ++i) {
            for (const char* candidate : kUnixSurfaces) {
                if (std::strcmp(nameOf(i), candidate) == 0) platformSurface = candidate;
            }
        }
    }

    const char* required[4] = {kSurface, platformSurface, kDebugUtils, kProperties2};
    bool found[4] = {};
    for (size_t i = 0; i < count; ++i) {
        for (int r = 0; r < 4; ++r) {
            if (required[r] != nullptr && std::strcmp(nameOf(i), required[r]) == 0) {
                found[r] = true;
                enabled.push_back(required[r]);
                break;
            }
        }
    }
    return found[0] && found[1] && found[2] && found[3];
}

VendorCode VendorCodeFromVendorId(uint32_t vendorID) {
    switch (vendorID) {
        case 0x10DE: return kVendorNvidia;
        case 0x1002: return kVendorAmd;
        case 0x8086: return kVendorIntel;
        default: return kVendorNone;
    }
}

bool DriverVersionRecentEnough(VendorCode vendor, uint32_t driverVersion) {
    if (vendor == kVendorNvidia) {
        const uint32_t major = driverVersion >> 22;
        const uint32_t minor = (driverVersion >> 14) & 0xFF;
        return major > 511 || (major == 511 && minor >= 79);
    }
    if (vendor == kVendorAmd) return driverVersion >= 0x8000D7;
    return true;
}

VendorCode CheckVulkanDriver(uint32_t vendorID, uint32_t driverVersion, VendorCode glVendor,
                             const SupportSettings& settings, bool& driverOk) {
    driverOk = false;
    const VendorCode vendor = VendorCodeFromVendorId(vendorID);
    const AdapterRecord* adapter = FindAdapterByVendor(vendor);
    if (adapter == nullptr) {
        ReportPrint(L"error: Adapter info not found !\n");
        return vendor;
    }
    if (vendor != kVendorNvidia && vendor != kVendorAmd && vendor != kVendorIntel) return vendor;

    if (vendor == kVendorNvidia && glVendor != kVendorNone && glVendor != kVendorNvidia &&
        glVendor != kVendorMicrosoft) {
        ReportPrint(L"error: Vendor must be the same as for OpenGL !\n");
        return vendor;
    }
    if (!DriverVersionRecentEnough(vendor, driverVersion)) {
        ReportPrint(L"error: wrong driver version !\n");
        return vendor;
    }
    uint32_t required = 0;
    if (!RequiredVkDriverDate(vendor, settings, required)) return vendor;
    driverOk = CheckDriverDate(adapter->driverDate, required);
    return vendor;
}

int32_t ClassifyVulkanMemory(const VkPhysicalDeviceMemoryProperties& memory) {
    for (uint32_t slot = 0; slot < VK_MAX_MEMORY_HEAPS; ++slot) {
        const VkMemoryHeap& heap = memory.memoryHeaps[slot];
        if (heap.size == 0) continue;
        ReportPrint(L"Heap %d size: %d MB\n", static_cast<int32_t>(slot),
                    static_cast<int32_t>(static_cast<uint32_t>(heap.size >> 20)));
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 && heap.size > 1700 * kMiB) {
            if (heap.size <= 3700 * kMiB) {
                ReportPrint(L"Memory less than 4GB\n");
                return 1;
            }
            ReportPrint(L"Memory OK\n");
            return heap.size > 15700 * kMiB ? 3 : 2;
        }
    }
    ReportPrint(L"Error ! Memory is less than 2GB !\n");
    return 0;
}

int FirstMissingRequirement(const DeviceCapabilities& caps) {
    const VkPhysicalDeviceFeatures& f = caps.features;
    const VkPhysicalDeviceVulkan11Features& v11 = caps.vulkan11;
    const VkPhysicalDeviceVulkan12Features& v12 = caps.vulkan12;
    const bool holds[] = {
        caps.swapchain,
        (caps.supportedDepthResolveModes & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT) != 0,
        v12.descriptorBindingPartiallyBound != 0,
        v12.descriptorBindingVariableDescriptorCount != 0,
        v12.descriptorBindingSampledImageUpdateAfterBind != 0,
        v12.separateDepthStencilLayouts != 0,
        v12.shaderSampledImageArrayNonUniformIndexing != 0,
        v12.descriptorIndexing != 0,
        v11.multiview != 0,
        v11.shaderDrawParameters != 0,
        f.fillModeNonSolid != 0,
        f.shaderFloat64 != 0,
        f.logicOp != 0,
        f.geometryShader != 0,
        f.tessellationShader != 0,
        f.shaderTessellationAndGeometryPointSize != 0,
        f.shaderSampledImageArrayDynamicIndexing != 0,
        f.imageCubeArray != 0,
        f.sampleRateShading != 0,
        f.samplerAnisotropy != 0,
        f.fragmentStoresAndAtomics != 0,
        f.dualSrcBlend != 0,
        f.multiDrawIndirect != 0,
        f.wideLines != 0,
        f.independentBlend != 0,
        f.vertexPipelineStoresAndAtomics != 0,
        f.drawIndirectFirstInstance != 0,
        caps.extendedDynamicState != 0,
    };
    static_assert(sizeof(holds) / sizeof(holds[0]) == 28, "28 requirements");
    for (int i = 0; i < 28; ++i) {
        if (!holds[i]) return i + 1;
    }
    return 0;
}

DeviceOutcome DeviceVerdict(const DeviceFindings& findings) {
    DeviceOutcome outcome;
    if (!findings.allowed) {
        outcome.lines = {L"error: The vendor is not supported\n\n", L"* The device is NOT supported\n"};
        return outcome;
    }
    const bool ready = findings.capsOk && findings.memoryClass > 0 && findings.driverOk;
    if (ready && findings.queueFamilyCount > 0) {
        outcome.lines = {L"* The device is supported\n"};
        outcome.bits = (findings.vendor << 8) & 0x700;
        if (findings.memoryClass == 2) outcome.bits |= (findings.vendor << 24) & 0x07000000;
        return outcome;
    }
    outcome.lines = {L"* The device is NOT supported\n"};
    if (!ready && findings.memoryClass > 0 && !findings.driverOk) {
        outcome.lines.push_back(L"* Driver update could help\n");
        outcome.updateCouldHelp = true;
    }
    return outcome;
}

uint32_t FinishDeviceWord(uint32_t word, bool updateCouldHelp) {
    if ((word & 0x700) == 0 && updateCouldHelp) word |= 0x1000;
    return word;
}

std::wstring SupportedVendorsLine(uint32_t word) {
    std::wstring line = FormatReport(L"\nSupportedVendors: %#x (", word);
    if (word & 0x100) line += L" NVIDIA";
    if (word & 0x200) line += L" AMD";
    if (word & 0x400) line += L" INTEL";
    line += L" )\n";
    return line;
}

const wchar_t* VulkanVerdictLine(uint32_t word) {
    return (word & 0x700) != 0 ? L"\n* Vulkan is supported \n" : L"\n* Vulkan is NOT supported !\n";
}

}  // namespace quorvel
