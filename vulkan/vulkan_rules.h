// The Vulkan probe's decisions, as plain functions of what the loader and the drivers report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/vendor.h"

namespace quorvel {

class SupportSettings;

// Which window-system surface extension stands in the list of required instance extensions.
enum class VulkanWindowSystem {
    Win32,  // "VK_KHR_win32_surface"
    Unix,   // the first of xcb, xlib or wayland surface that the loader lists
};

// Picks, from the loader's records, the required instance extensions in the loader's order,
// appending the system's own constants to enabled (which is emptied first). True when all
// four required names were found. Names that are not terminated inside their record match
// nothing.
bool SelectInstanceExtensions(const VkExtensionProperties* records, size_t count, VulkanWindowSystem windowSystem,
                              std::vector<const char*>& enabled);

// An extension name of a record as a bounded string (records need not be terminated).
std::string ExtensionName(const VkExtensionProperties& record);

VendorCode VendorCodeFromVendorId(uint32_t vendorID);

// The vendor's minimum: NVIDIA 511.79 in its own packing, AMD 0x8000D7; Intel and others pass.
bool DriverVersionRecentEnough(VendorCode vendor, uint32_t driverVersion);

// The driver lines of one device; returns its vendor code and whether its driver is fit.
VendorCode CheckVulkanDriver(uint32_t vendorID, uint32_t driverVersion, VendorCode glVendor,
                             const SupportSettings& settings, bool& driverOk);

// The memory lines of one device; 0 below 1700 MiB, 1 up to 3700 MiB, 2 up to 15700 MiB, 3 above,
// judged on the first device-local heap above 1700 MiB in slot order (all 16 slots).
int32_t ClassifyVulkanMemory(const VkPhysicalDeviceMemoryProperties& memory);

// What a device reported that bears on the capability requirements.
struct DeviceCapabilities {
    bool swapchain = false;
    VkResolveModeFlags supportedDepthResolveModes = 0;
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceVulkan11Features vulkan11{};
    VkPhysicalDeviceVulkan12Features vulkan12{};
    VkBool32 extendedDynamicState = VK_FALSE;
};

// 0 when every requirement holds, else the number (1 to 28) of the first that does not.
int FirstMissingRequirement(const DeviceCapabilities& caps);

// The six findings gathered for one device.
struct DeviceFindings {
    bool capsOk = false;
    VendorCode vendor = kVendorNone;
    bool driverOk = false;
    int32_t memoryClass = 0;
    uint32_t queueFamilyCount = 0;
    bool allowed = false;
};

struct DeviceOutcome {
    std::vector<const wchar_t*> lines;
    uint32_t bits = 0;
    bool updateCouldHelp = false;
};

DeviceOutcome DeviceVerdict(const DeviceFindings& findings);

// The evaluation's closing word: 0x1000 added when nothing was supported and an update could help.
uint32_t FinishDeviceWord(uint32_t word, bool updateCouldHelp);

// "\nSupportedVendors: <word> ( NVIDIA AMD INTEL )\n", naming the vendors whose bit is set.
std::wstring SupportedVendorsLine(uint32_t word);

// The probe's last line.
const wchar_t* VulkanVerdictLine(uint32_t word);

}  // namespace quorvel
