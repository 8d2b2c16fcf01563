// The Vulkan probe's decisions: pure functions of the answers (vulkan_answers.h), the
// settings, the OpenGL vendor and the adapter inventory. No report text here: the renderer
// (vulkan_render.h) holds every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "adapters/adapters.h"
#include "common/result_word.h"
#include "common/vendor.h"
#include "settings/settings.h"
#include "vulkan/vulkan_answers.h"

namespace quorvel {

struct SettingsValues;

// An extension name of a record as a bounded string (records need not be terminated).
std::string ExtensionName(const VkExtensionProperties& record);

// The required instance extensions the loader offers, in the loader's order, each as the
// system's own constant; allFound when all four are there. Names are compared whole.
struct VkInstanceExtensionChoice {
    bool allFound = false;
    std::vector<const char*> enabled;
};
VkInstanceExtensionChoice SelectInstanceExtensions(const std::vector<std::string>& offered,
                                                   VulkanWindowSystem windowSystem);

// The loader's extension list was read whole and offers all four required names.
bool InstanceExtensionsAccepted(const VulkanAnswers& answers);

// Either physical-device enumeration goes on with VK_SUCCESS and VK_INCOMPLETE.
bool DeviceQueryAccepted(VkResult result);

// The device's extension list was read (a count of 0 included).
bool DeviceExtensionsReadable(const VkDeviceAnswers& device);
bool HasExtension(const VkDeviceAnswers& device, const char* name);

// Every device step done, or nothing to ask (a null handle).
bool DeviceComplete(const VkDeviceAnswers& device);

// The Vulkan version the probe's instance asks for.
constexpr uint32_t kVkInstanceApiVersion = VK_API_VERSION_1_3;

// One capability the graphics engine needs, read from what the device answered.
struct VkRequirement {
    const char* name;
    bool (*holds)(const VkDeviceAnswers& device);
};
// The requirements, in the order they are tested.
extern const VkRequirement kVkRequirements[];
extern const size_t kVkRequirementCount;

// 0 when every requirement holds, else the number (from 1) of the first that does not.
size_t FirstMissingRequirement(const VkDeviceAnswers& device);
// The names of every requirement that does not hold, in the order they are tested.
std::vector<std::string> MissingRequirements(const VkDeviceAnswers& device);

// The vendor's oldest driver version, by its driver-version scheme: NVIDIA 511.79 in its own
// packing, AMD 0x8000D7; none for the others, which always pass.
std::optional<uint32_t> MinimumVkDriverVersion(VendorCode vendor);
bool DriverVersionRecentEnough(VendorCode vendor, uint32_t driverVersion);

// What the driver check of one device found, and so which line it gets.
enum class VkDriverCheck : uint8_t {
    AdapterNotFound,  // no inventory adapter of the device's vendor
    NotChecked,       // a device of no supported vendor that found an adapter: no line
    VendorMismatch,   // an NVIDIA device beside another vendor's OpenGL context
    WrongVersion,     // below the vendor's minimum
    DateChecked,      // the driver date was compared: see driverDate and requiredDate
};

struct VkDriverFindings {
    VendorCode vendor = kVendorNone;
    VkDriverCheck check = VkDriverCheck::AdapterNotFound;
    uint32_t driverVersion = 0;   // as the device reports it, in its vendor's packing
    uint32_t minimumVersion = 0;  // WrongVersion: the vendor's oldest version it fell short of
    uint32_t driverDate = 0;      // DateChecked: the adapter's driver date
    uint32_t requiredDate = 0;    // DateChecked: the date the settings require
    std::wstring requiredDateKey; // DateChecked: the settings key that requires it
    bool driverOk = false;
};

// The inputs of the rules besides the answers.
struct VulkanRuleInputs {
    VendorCode glVendor;  // 0 when OpenGL made no rendering context
    const SettingsValues& settings;
    const std::vector<AdapterRecord>& inventory;
};

VkDriverFindings DecideVulkanDriver(uint32_t vendorID, uint32_t driverVersion, const VulkanRuleInputs& inputs);

// One heap that is listed: its slot and its size in whole MiB.
struct VkHeapLine {
    uint32_t slot;
    uint32_t sizeMb;
};

// A device needs a device-local heap larger than this, in MiB, to count at all.
constexpr uint64_t kVkDeviceLocalHeapMinimumMiB = 1700;

// 0 below 1700 MiB, 1 up to 3700 MiB, 2 up to 15700 MiB, 3 above, judged on the first
// device-local heap above 1700 MiB in slot order (all 16 slots, whatever the count says).
// The heaps listed are those up to that one.
struct VkMemoryFindings {
    int32_t memoryClass = 0;
    std::vector<VkHeapLine> heaps;
};
VkMemoryFindings ClassifyVulkanMemory(const VkPhysicalDeviceMemoryProperties& memory);

// A device's verdict and what it adds to the word.
enum class VkDeviceVerdict : uint8_t {
    VendorNotSupported,  // the settings do not allow its vendor
    Supported,
    NotSupported,
};

struct DeviceOutcome {
    VkDeviceVerdict verdict = VkDeviceVerdict::NotSupported;
    RunResult bits = 0;
    bool updateCouldHelp = false;
};

// The six findings the verdict rests on.
struct DeviceFindings {
    bool capsOk = false;
    VendorCode vendor = kVendorNone;
    bool driverOk = false;
    int32_t memoryClass = 0;
    uint32_t queueFamilyCount = 0;
    bool allowed = false;
};

DeviceOutcome DeviceVerdict(const DeviceFindings& findings);

// The queue-family rule of the verdict: a device needs at least one family.
bool QueueFamiliesEnough(uint32_t queueFamilyCount);

// Everything decided of one device, from the steps it reached.
struct VkDeviceFindings {
    bool complete = false;
    // Every capability the device lacks, by name ("samplerAnisotropy"); all of them when its
    // properties were not read.
    std::vector<std::string> missingRequirements;
    VendorPermission permission;  // whether the settings let its vendor count, and which key says so
    VkDriverFindings driver;
    VkMemoryFindings memory;
    DeviceFindings findings;
    DeviceOutcome outcome;  // only for a complete device: an unfinished one is not supported
};

VkDeviceFindings DecideVulkanDevice(const VkDeviceAnswers& device, const VulkanRuleInputs& inputs);

// Where the section stands after the steps the answers hold.
enum class VkSectionStage : uint8_t {
    BeforeInstance,  // no instance (yet): nothing follows an error line
    Enumeration,     // the instance exists; the devices are not (yet) listed
    Devices,         // the devices are listed, and one of them is unfinished
    AfterDevices,    // every listed device is done
};

// How the steps before the devices ended: what keeps a machine from Vulkan before any device
// is looked at, with the values behind it.
enum class VkInstanceOutcome : uint8_t {
    NotReached,         // the answers stop before the loader was opened
    NoLoader,           // the loader library could not be opened
    EntryPointMissing,  // the loader lacks an entry point the next step calls (missingEntryPoint)
    ExtensionsMissing,  // the loader does not offer every required instance extension
    InstanceRefused,    // vkCreateInstance failed
    NotEnumerated,      // the instance exists; the devices are not (yet) counted
    EnumerationFailed,  // counting or listing the physical devices failed (result)
    NoDevice,           // the driver counts no physical device, or lists none of those it counted
    DevicesListed,
};

struct VkInstanceFindings {
    VkInstanceOutcome outcome = VkInstanceOutcome::NotReached;
    // EntryPointMissing, and the entry point behind a failed step: the one the loader lacked.
    const char* missingEntryPoint = nullptr;
    VkResult result = VK_SUCCESS;        // EnumerationFailed: the query's answer
    bool enumerationIncomplete = false;  // a query answered VK_INCOMPLETE
    uint32_t deviceCount = 0;            // as the count query gave it
    std::vector<uint32_t> nullDevices;   // the places of listed null handles
    bool destroyMissing = false;         // the loader lacked vkDestroyInstance at the end
};

struct VulkanFindings {
    VkSectionStage stage = VkSectionStage::BeforeInstance;
    VkInstanceFindings instance;
    // Whether the steps gathered end the way gathering ends on its own: a failure that stops
    // it, or the instance destroyed.
    bool ended = false;
    std::vector<VkDeviceFindings> devices;  // one per device, up to the first unfinished one
    RunResult word = 0;                     // the probe's word, without the abnormal-end bit
    // How the probe ended, once it has: answers that claim a normal end where gathering never
    // ends on its own are a bad answer.
    ProbeEnd end;
};

// end: how the probe ended; none while its steps are still arriving.
VulkanFindings DecideVulkan(const VulkanAnswers& answers, const VulkanRuleInputs& inputs,
                            const std::optional<ProbeEnd>& end = std::nullopt);

// The evaluation's closing word: the update bit added when nothing was supported and an
// update could help.
RunResult FinishDeviceWord(RunResult bits, bool updateCouldHelp);

}  // namespace quorvel
