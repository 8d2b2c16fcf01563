/*
 * Turns the probe's gathered answers into findings, with no report text. DecideVulkan runs
 * DecideVulkanSteps, which walks the steps in order (loader, instance extensions, instance
 * creation, device count, device list), records how the first failing step ended and stops there.
 * For each listed device it calls DecideVulkanDevice, which combines the requirement table,
 * DecideVulkanDriver, ClassifyVulkanMemory and the vendor permission, then DeviceVerdict. The
 * devices' bits are merged through FinishDeviceWord. DecideVulkan finally reconciles the findings
 * with how the probe ended.
 */
#include "vulkan/vulkan_rules.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "settings/settings.h"

namespace quorvel {
namespace {

// The enabled list points at these, never at the loader's own strings.
constexpr const char* kSurface = "VK_KHR_surface";
constexpr const char* kWin32Surface = "VK_KHR_win32_surface";
constexpr const char* kDebugUtils = "VK_EXT_debug_utils";
constexpr const char* kProperties2 = "VK_KHR_get_physical_device_properties2";
constexpr const char* kUnixSurfaces[] = {"VK_KHR_xcb_surface", "VK_KHR_xlib_surface", "VK_KHR_wayland_surface"};

// 2^20, so heap.size >> 20 below gives the same whole MiB as heap.size / kMiB, rounded down.
constexpr uint64_t kMiB = 1048576;

// The list query of an enumeration that was asked, accepted and answered VK_SUCCESS.
bool ListRead(const VkEnumerationAnswer& e) {
    // A count of zero needs no list query; otherwise the list must have been asked and answered
    // VK_SUCCESS, so VK_INCOMPLETE on either query rejects the list.
    return e.asked && e.countResult == VK_SUCCESS && (e.count == 0 || (e.listed && e.listResult == VK_SUCCESS));
}

}  // namespace

std::string ExtensionName(const VkExtensionProperties& record) {
    // strnlen stops at VK_MAX_EXTENSION_NAME_SIZE, so an unterminated name yields at most that
    // many characters instead of reading past the array.
    const size_t length = strnlen(record.extensionName, VK_MAX_EXTENSION_NAME_SIZE);
    return std::string(record.extensionName, length);
}

namespace {

// Whether all four wanted names are offered; each one offered is added to enabled (when asked
// for) in the loader's order. Asked once per step as answers arrive, so it compares lengths
// before bytes and allocates nothing unless the list is wanted.
bool MatchInstanceExtensions(const std::vector<std::string>& offered, VulkanWindowSystem windowSystem,
                             std::vector<const char*>* enabled) {
    // Stays null when the system is not Win32 and no Unix surface is offered; slot 1 below is then
    // never found and the match fails.
    const char* platformSurface = nullptr;
    if (windowSystem == VulkanWindowSystem::Win32) {
        platformSurface = kWin32Surface;
    } else {
        const std::string_view surfaces[] = {kUnixSurfaces[0], kUnixSurfaces[1], kUnixSurfaces[2]};
        // The outer loop runs over the offered names, so the first offered name that is any of the
        // three surfaces wins, whatever its place in kUnixSurfaces.
        for (size_t i = 0; i < offered.size() && platformSurface == nullptr; ++i) {
            for (size_t s = 0; s < std::size(surfaces); ++s) {
                if (offered[i] == surfaces[s]) platformSurface = kUnixSurfaces[s];
            }
        }
    }

    // Checked in this order for each offered name, and each match is pushed at once, so enabled
    // follows the loader's order rather than this one.
    const char* required[4] = {kSurface, platformSurface, kDebugUtils, kProperties2};
    std::string_view wanted[4];
    for (int r = 0; r < 4; ++r) {
        // The null test skips a missing platform surface, and the same test at the comparison
        // keeps that slot from ever being found.
        if (required[r] != nullptr) wanted[r] = required[r];
    }
    bool found[4] = {};
    for (const std::string& name : offered) {
        for (int r = 0; r < 4; ++r) {
            if (required[r] != nullptr && name == wanted[r]) {
                found[r] = true;
                if (enabled != nullptr) enabled->push_back(required[r]);
                // One offered name can fill at most one slot.
                break;
            }
        }
    }
    return found[0] && found[1] && found[2] && found[3];
}

}  // namespace

VkInstanceExtensionChoice SelectInstanceExtensions(const std::vector<std::string>& offered,
                                                   VulkanWindowSystem windowSystem) {
    VkInstanceExtensionChoice choice;
    // enabled is filled even when allFound is false, holding only the names that were offered.
    choice.allFound = MatchInstanceExtensions(offered, windowSystem, &choice.enabled);
    return choice;
}

bool InstanceExtensionsAccepted(const VulkanAnswers& answers) {
    const VkEnumerationAnswer& e = answers.instanceExtensionEnumeration;
    // Unlike ListRead, a count of zero is refused here. Passing nullptr means no list is built on
    // this per-step check.
    return answers.entries.enumerateInstanceExtensionProperties && e.count != 0 && ListRead(e) &&
           MatchInstanceExtensions(answers.instanceExtensions, answers.windowSystem, nullptr);
}

// VK_INCOMPLETE is accepted, so a device list shorter than the count still goes on.
bool DeviceQueryAccepted(VkResult result) { return result == VK_SUCCESS || result == VK_INCOMPLETE; }

bool DeviceExtensionsReadable(const VkDeviceAnswers& device) { return ListRead(device.extensionEnumeration); }

bool HasExtension(const VkDeviceAnswers& device, const char* name) {
    // An unread list counts every extension as absent, so the swapchain requirement fails.
    if (!DeviceExtensionsReadable(device)) return false;
    for (const std::string& extension : device.extensions) {
        if (extension == name) return true;
    }
    return false;
}

bool DeviceComplete(const VkDeviceAnswers& device) {
    // A null handle is complete with no step asked; any other device must have reached the
    // queue-family step.
    return device.nullHandle || device.reached >= VkStep::DeviceQueueFamilies;
}

// Row order is test order: FirstMissingRequirement returns the 1-based row of the first failure,
// and MissingRequirements reports names in this order.
const VkRequirement kVkRequirements[] = {
    {"VK_KHR_swapchain", [](const VkDeviceAnswers& d) { return HasExtension(d, "VK_KHR_swapchain"); }},
    {"supportedDepthResolveModes",
     [](const VkDeviceAnswers& d) {
         // Only the SAMPLE_ZERO bit is tested; other resolve modes neither help nor hurt.
         return (d.vulkan12Properties.supportedDepthResolveModes & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT) != 0;
     }},
    {"descriptorBindingPartiallyBound",
     [](const VkDeviceAnswers& d) { return d.vulkan12Features.descriptorBindingPartiallyBound != 0; }},
    {"descriptorBindingVariableDescriptorCount",
     [](const VkDeviceAnswers& d) { return d.vulkan12Features.descriptorBindingVariableDescriptorCount != 0; }},
    {"descriptorBindingSampledImageUpdateAfterBind",
     [](const VkDeviceAnswers& d) { return d.vulkan12Features.descriptorBindingSampledImageUpdateAfterBind != 0; }},
    {"separateDepthStencilLayouts",
     [](const VkDeviceAnswers& d) { return d.vulkan12Features.separateDepthStencilLayouts != 0; }},
    {"shaderSampledImageArrayNonUniformIndexing",
     [](const VkDeviceAnswers& d) { return d.vulkan12Features.shaderSampledImageArrayNonUniformIndexing != 0; }},
    {"descriptorIndexing", [](const VkDeviceAnswers& d) { return d.vulkan12Features.descriptorIndexing != 0; }},
    {"multiview", [](const VkDeviceAnswers& d) { return d.vulkan11Features.multiview != 0; }},
    {"shaderDrawParameters", [](const VkDeviceAnswers& d) { return d.vulkan11Features.shaderDrawParameters != 0; }},
    {"fillModeNonSolid", [](const VkDeviceAnswers& d) { return d.features.fillModeNonSolid != 0; }},
    {"shaderFloat64", [](const VkDeviceAnswers& d) { return d.features.shaderFloat64 != 0; }},
    {"logicOp", [](const VkDeviceAnswers& d) { return d.features.logicOp != 0; }},
    {"geometryShader", [](const VkDeviceAnswers& d) { return d.features.geometryShader != 0; }},
    {"tessellationShader", [](const VkDeviceAnswers& d) { return d.features.tessellationShader != 0; }},
    {"shaderTessellationAndGeometryPointSize",
     [](const VkDeviceAnswers& d) { return d.features.shaderTessellationAndGeometryPointSize != 0; }},
    {"shaderSampledImageArrayDynamicIndexing",
     [](const VkDeviceAnswers& d) { return d.features.shaderSampledImageArrayDynamicIndexing != 0; }},
    {"imageCubeArray", [](const VkDeviceAnswers& d) { return d.features.imageCubeArray != 0; }},
    {"sampleRateShading", [](const VkDeviceAnswers& d) { return d.features.sampleRateShading != 0; }},
    {"samplerAnisotropy", [](const VkDeviceAnswers& d) { return d.features.samplerAnisotropy != 0; }},
    {"fragmentStoresAndAtomics", [](const VkDeviceAnswers& d) { return d.features.fragmentStoresAndAtomics != 0; }},
    {"dualSrcBlend", [](const VkDeviceAnswers& d) { return d.features.dualSrcBlend != 0; }},
    {"multiDrawIndirect", [](const VkDeviceAnswers& d) { return d.features.multiDrawIndirect != 0; }},
    {"wideLines", [](const VkDeviceAnswers& d) { return d.features.wideLines != 0; }},
    {"independentBlend", [](const VkDeviceAnswers& d) { return d.features.independentBlend != 0; }},
    {"vertexPipelineStoresAndAtomics",
     [](const VkDeviceAnswers& d) { return d.features.vertexPipelineStoresAndAtomics != 0; }},
    {"drawIndirectFirstInstance", [](const VkDeviceAnswers& d) { return d.features.drawIndirectFirstInstance != 0; }},
    // Its structure is asked for only of a device listing the extension, and stays zero otherwise.
    {"extendedDynamicState",
     [](const VkDeviceAnswers& d) { return d.extendedDynamicStateFeatures.extendedDynamicState != 0; }},
};
// Derived from the array, so a row added above is seen by both loops without other edits.
const size_t kVkRequirementCount = sizeof(kVkRequirements) / sizeof(kVkRequirements[0]);

size_t FirstMissingRequirement(const VkDeviceAnswers& device) {
    for (size_t i = 0; i < kVkRequirementCount; ++i) {
        // Example: a device lacking only samplerAnisotropy, the twentieth row, returns 20.
        if (!kVkRequirements[i].holds(device)) return i + 1;
    }
    return 0;
}

std::vector<std::string> MissingRequirements(const VkDeviceAnswers& device) {
    std::vector<std::string> missing;
    for (size_t i = 0; i < kVkRequirementCount; ++i) {
        // Unlike FirstMissingRequirement, it does not stop at the first failure.
        if (!kVkRequirements[i].holds(device)) missing.push_back(kVkRequirements[i].name);
    }
    return missing;
}

std::optional<uint32_t> MinimumVkDriverVersion(VendorCode vendor) {
    const VendorInfo* info = FindVendor(vendor);
    // A vendor with no info is treated as having no scheme, so it gets no minimum.
    switch (info != nullptr ? info->vkDriverVersion : VkDriverVersionScheme::None) {
        // 511.79: major in bits 22-31, minor in bits 14-21.
        case VkDriverVersionScheme::Nvidia: return (511u << 22) | (79u << 14);
        case VkDriverVersionScheme::Amd: return 0x8000D7u;
        case VkDriverVersionScheme::None: break;
    }
    return std::nullopt;
}

bool DriverVersionRecentEnough(VendorCode vendor, uint32_t driverVersion) {
    const std::optional<uint32_t> minimum = MinimumVkDriverVersion(vendor);
    // With no minimum the version always passes; otherwise the raw packed value is compared
    // unsigned.
    return !minimum || driverVersion >= *minimum;
}

VkDriverFindings DecideVulkanDriver(uint32_t vendorID, uint32_t driverVersion, const VulkanRuleInputs& inputs) {
    VkDriverFindings found;
    found.vendor = VendorCodeFromPciId(vendorID);
    found.driverVersion = driverVersion;
    // The checks run in a fixed order and the first to fail picks the single VkDriverCheck;
    // driverOk stays false on every early return.
    const AdapterRecord* adapter = FindAdapterByVendor(inputs.inventory, found.vendor);
    if (adapter == nullptr) {
        found.check = VkDriverCheck::AdapterNotFound;
        return found;
    }
    uint32_t required = 0;
    // RequiredVkDriverDate fills required; when it returns false, or the vendor is unknown, no
    // driver line is decided.
    if (FindVendor(found.vendor) == nullptr || !RequiredVkDriverDate(found.vendor, inputs.settings, required)) {
        found.check = VkDriverCheck::NotChecked;
        return found;
    }
    // Only an NVIDIA device must match the OpenGL context's vendor; none or Microsoft's passes.
    if (found.vendor == kVendorNvidia && inputs.glVendor != kVendorNone && inputs.glVendor != kVendorNvidia &&
        inputs.glVendor != kVendorMicrosoft) {
        found.check = VkDriverCheck::VendorMismatch;
        return found;
    }
    if (!DriverVersionRecentEnough(found.vendor, driverVersion)) {
        found.check = VkDriverCheck::WrongVersion;
        // The optional is always set here, because a vendor with no minimum never fails the
        // version check.
        found.minimumVersion = MinimumVkDriverVersion(found.vendor).value_or(0);
        return found;
    }
    found.check = VkDriverCheck::DateChecked;
    found.driverDate = adapter->driverDate;
    found.requiredDate = required;
    found.requiredDateKey = VendorSettingKey(found.vendor, VendorSetting::VkDriverDate);
    // The only place driverOk can become true.
    found.driverOk = DriverDateRecentEnough(adapter->driverDate, required);
    return found;
}

VkMemoryFindings ClassifyVulkanMemory(const VkPhysicalDeviceMemoryProperties& memory) {
    VkMemoryFindings found;
    // All VK_MAX_MEMORY_HEAPS slots are scanned, whatever memoryHeapCount says; empty slots are
    // skipped.
    for (uint32_t slot = 0; slot < VK_MAX_MEMORY_HEAPS; ++slot) {
        const VkMemoryHeap& heap = memory.memoryHeaps[slot];
        if (heap.size == 0) continue;
        // Listed before the test, so the deciding heap is listed and later heaps are not.
        found.heaps.push_back(VkHeapLine{slot, static_cast<uint32_t>(heap.size >> 20)});
        // Example: a device-local heap of 8192 MiB is above 3700 and at most 15700, so class 2. A
        // heap of exactly 1700 MiB fails the strict test and the scan goes on.
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 && heap.size > kVkDeviceLocalHeapMinimumMiB * kMiB) {
            if (heap.size <= 3700 * kMiB) {
                found.memoryClass = 1;
            } else {
                found.memoryClass = heap.size > 15700 * kMiB ? 3 : 2;
            }
            return found;
        }
    }
    // No device-local heap above the minimum leaves class 0.
    return found;
}

bool QueueFamiliesEnough(uint32_t queueFamilyCount) { return queueFamilyCount > 0; }

DeviceOutcome DeviceVerdict(const DeviceFindings& findings) {
    DeviceOutcome outcome;
    // An unallowed vendor is decided first, whatever its other findings, and adds no bits.
    if (!findings.allowed) {
        outcome.verdict = VkDeviceVerdict::VendorNotSupported;
        return outcome;
    }
    const bool ready = findings.capsOk && findings.memoryClass > 0 && findings.driverOk;
    if (ready && QueueFamiliesEnough(findings.queueFamilyCount)) {
        outcome.verdict = VkDeviceVerdict::Supported;
        // The vendor bit is masked, so only bits inside kVkSupportedMask are added.
        outcome.bits = word::VkVendorBit(findings.vendor) & word::kVkSupportedMask;
        // Only memory class 2 adds the memory-class bit; classes 1 and 3 add none.
        if (findings.memoryClass == 2) outcome.bits |= word::MemoryClassBit(findings.vendor) & word::kMemoryClassMask;
        return outcome;
    }
    outcome.verdict = VkDeviceVerdict::NotSupported;
    // Set only when memory counts and the driver is among what failed. Example: capsOk true, class
    // 2, driverOk false gives NotSupported with this flag; a ready device with zero queue families
    // gets no flag.
    outcome.updateCouldHelp = !ready && findings.memoryClass > 0 && !findings.driverOk;
    return outcome;
}

VkDeviceFindings DecideVulkanDevice(const VkDeviceAnswers& device, const VulkanRuleInputs& inputs) {
    VkDeviceFindings found;
    found.complete = DeviceComplete(device);
    // A null handle returns with complete true and every other finding at its default: no outcome
    // bits and a NotSupported verdict.
    if (device.nullHandle) return found;
    found.missingRequirements = MissingRequirements(device);
    // Properties that were not read make capsOk false even if every requirement happened to hold.
    found.findings.capsOk = device.propertiesQueried && found.missingRequirements.empty();
    // A device whose properties were not read has vendor 0 and driver version 0.
    found.driver = DecideVulkanDriver(device.properties.vendorID, device.properties.driverVersion, inputs);
    found.findings.vendor = found.driver.vendor;
    found.findings.driverOk = found.driver.driverOk;
    // Memory that was not queried leaves class 0, which alone keeps the device from being ready.
    if (device.memoryQueried) found.memory = ClassifyVulkanMemory(device.memory);
    found.findings.memoryClass = found.memory.memoryClass;
    // Queue families that were not queried count as zero, which fails QueueFamiliesEnough.
    found.findings.queueFamilyCount = device.queueFamiliesQueried ? device.queueFamilyCount : 0;
    found.permission = VkVendorPermission(found.driver.vendor, inputs.settings);
    found.findings.allowed = found.permission.allowed;
    // An incomplete device keeps the default outcome: NotSupported with no bits.
    if (found.complete) found.outcome = DeviceVerdict(found.findings);
    return found;
}

namespace {

// The findings of the steps the answers hold.
VulkanFindings DecideVulkanSteps(const VulkanAnswers& answers, const VulkanRuleInputs& inputs) {
    VulkanFindings found;
    VkInstanceFindings& instance = found.instance;
    const VkEntryPoints& entries = answers.entries;
    const VkStep reached = answers.reached;
    // Before the instance, a failing step ends gathering at once.
    if (reached < VkStep::Loader) return found;
    // At each step, ended is set from the step's own test; a failure records its outcome and the
    // function returns before later steps are read.
    found.ended = !answers.hasGetInstanceProcAddr;
    if (!answers.libraryOpen) {
        instance.outcome = VkInstanceOutcome::NoLoader;
    } else if (!answers.hasGetInstanceProcAddr) {
        instance.outcome = VkInstanceOutcome::EntryPointMissing;
        instance.missingEntryPoint = VkEntryName(VkEntry::GetInstanceProcAddr);
    }
    // Returns both on failure and when the answers have not yet reached the next step, leaving
    // ended false in the second case.
    if (found.ended || reached < VkStep::InstanceExtensions) return found;
    found.ended = !InstanceExtensionsAccepted(answers);
    if (found.ended) {
        instance.outcome = VkInstanceOutcome::ExtensionsMissing;
        if (!entries.enumerateInstanceExtensionProperties) {
            instance.missingEntryPoint = VkEntryName(VkEntry::EnumerateInstanceExtensionProperties);
        }
    }
    if (found.ended || reached < VkStep::CreateInstance) return found;
    found.ended = !answers.instanceCreated;
    if (found.ended) {
        instance.outcome = VkInstanceOutcome::InstanceRefused;
        if (!entries.createInstance) instance.missingEntryPoint = VkEntryName(VkEntry::CreateInstance);
        return found;
    }

    // From here gathering always goes on to destroy the instance.
    found.stage = VkSectionStage::Enumeration;
    instance.outcome = VkInstanceOutcome::NotEnumerated;
    // Gathering goes on to destroy the instance whatever enumeration found, so ended follows the
    // DestroyInstance step; the early returns below keep this value.
    found.ended = reached >= VkStep::DestroyInstance;
    const VkEnumerationAnswer& e = answers.deviceEnumeration;
    if (reached < VkStep::DeviceCount) return found;
    // Notes VK_INCOMPLETE even when the result is accepted, so the flag can be set on a run that
    // goes on.
    auto refused = [&](VkResult result) {
        instance.enumerationIncomplete = instance.enumerationIncomplete || result == VK_INCOMPLETE;
        if (DeviceQueryAccepted(result)) return false;
        instance.outcome = VkInstanceOutcome::EnumerationFailed;
        instance.result = result;
        return true;
    };
    if (!e.asked) {
        instance.outcome = VkInstanceOutcome::EnumerationFailed;
        instance.missingEntryPoint = VkEntryName(VkEntry::EnumeratePhysicalDevices);
        return found;
    }
    if (refused(e.countResult)) return found;
    instance.deviceCount = e.count;
    // A count of zero ends enumeration here; no list step is read.
    if (e.count == 0) {
        instance.outcome = VkInstanceOutcome::NoDevice;
        return found;
    }
    // Waits for the list step before the count is trusted further.
    if (reached < VkStep::DeviceList) return found;
    if (!e.listed) {
        instance.outcome = VkInstanceOutcome::EnumerationFailed;
        return found;
    }
    if (refused(e.listResult)) return found;
    // A list that holds none of the devices counted lists no device either.
    instance.outcome = answers.devices.empty() ? VkInstanceOutcome::NoDevice : VkInstanceOutcome::DevicesListed;

    found.stage = VkSectionStage::AfterDevices;
    // kVkDevicesFound is set only when the list holds at least one device.
    RunResult bits = answers.devices.empty() ? 0 : word::kVkDevicesFound;
    bool updateCouldHelp = false;
    for (const VkDeviceAnswers& device : answers.devices) {
        found.devices.push_back(DecideVulkanDevice(device, inputs));
        const VkDeviceFindings& decided = found.devices.back();
        // The index into found.devices equals the device's place in answers.devices, since each
        // device is pushed before this line.
        if (device.nullHandle) instance.nullDevices.push_back(static_cast<uint32_t>(found.devices.size() - 1));
        // The first unfinished device stops the walk: later devices are not decided, and ended is
        // cleared even if DestroyInstance was reached.
        if (!decided.complete) {
            found.stage = VkSectionStage::Devices;
            found.ended = false;
            break;
        }
        bits |= decided.outcome.bits;
        updateCouldHelp = updateCouldHelp || decided.outcome.updateCouldHelp;
    }
    // Built from the finished devices only, even when the walk stopped early.
    found.word = FinishDeviceWord(bits, updateCouldHelp);
    // Reported only once every listed device is done.
    instance.destroyMissing = found.stage == VkSectionStage::AfterDevices && reached >= VkStep::DestroyInstance &&
                              !entries.destroyInstance;
    return found;
}

}  // namespace

VulkanFindings DecideVulkan(const VulkanAnswers& answers, const VulkanRuleInputs& inputs,
                            const std::optional<ProbeEnd>& end) {
    VulkanFindings found = DecideVulkanSteps(answers, inputs);
    if (end) {
        found.end = *end;
        // An abnormal end is kept as given; a normal end claimed while the steps never ended on
        // their own becomes a bad answer with code 0.
        if (!end->Abnormal() && !found.ended) {
            found.end.outcome = ProbeEnd::Outcome::BadAnswer;
            found.end.code = 0;
        }
    }
    return found;
}

RunResult FinishDeviceWord(RunResult bits, bool updateCouldHelp) {
    // The update bit is added only when no device set a supported bit.
    if ((bits & word::kVkSupportedMask) == 0 && updateCouldHelp) bits |= word::kVkUpdateCouldHelp;
    return bits;
}

}  // namespace quorvel
