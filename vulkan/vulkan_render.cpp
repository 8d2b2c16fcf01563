#include "vulkan/vulkan_render.h"

#include <cstring>
#include <utility>

#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

std::wstring Missing(const char* entryPoint) { return LineText(line::kEntryPointMissing, entryPoint); }

void Append(std::vector<std::wstring>& lines, const std::vector<std::wstring>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

// The lines of one enumeration query; false when the query ends the evaluation.
bool EnumerationQueryLines(VkResult result, std::vector<std::wstring>& lines) {
    if (result == VK_INCOMPLETE) lines.push_back(LineText(line::kEnumerationIncomplete));
    if (DeviceQueryAccepted(result)) return true;
    lines.push_back(LineText(line::kEnumerationFails));
    return false;
}

void DeviceLines(uint32_t index, const VkDeviceAnswers& device, const VkDeviceFindings& found,
                 const VkEntryPoints& entries, std::vector<std::wstring>& lines) {
    if (device.nullHandle) {
        lines.push_back(LineText(line::kNullDevice, static_cast<int32_t>(index)));
        return;
    }
    if (device.reached < VkStep::DeviceExtensions) return;
    if (!entries.enumerateDeviceExtensionProperties) lines.push_back(Missing("vkEnumerateDeviceExtensionProperties"));

    if (device.reached < VkStep::DeviceProperties) return;
    if (DeviceExtensionsReadable(device)) {
        if (!entries.getPhysicalDeviceProperties2) lines.push_back(Missing("vkGetPhysicalDeviceProperties2"));
        if (!entries.getPhysicalDeviceFeatures2) lines.push_back(Missing("vkGetPhysicalDeviceFeatures2"));
    }
    if (device.propertiesQueried) {
        const VkPhysicalDeviceProperties& p = device.properties;
        const std::string name(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
        lines.push_back(LineText(line::kBlank) + LineText(line::kDeviceName, name.c_str()) +
                        LineText(line::kDeviceApiVersion, static_cast<int32_t>(p.apiVersion >> 22),
                                 static_cast<int32_t>((p.apiVersion >> 12) & 0x3FF),
                                 static_cast<int32_t>(p.apiVersion & 0xFFF)));
    }
    lines.push_back(LineText(line::kCheckDriverVersion));
    Append(lines, VulkanDriverLines(found.driver));
    lines.push_back(LineText(line::kCheckMemory));

    if (device.reached < VkStep::DeviceMemory) return;
    if (entries.getPhysicalDeviceMemoryProperties) {
        Append(lines, VulkanMemoryLines(found.memory));
    } else {
        lines.push_back(Missing("vkGetPhysicalDeviceMemoryProperties"));
    }

    if (device.reached < VkStep::DeviceQueueFamilies) return;
    if (!entries.getPhysicalDeviceQueueFamilyProperties) {
        lines.push_back(Missing("vkGetPhysicalDeviceQueueFamilyProperties"));
    } else if (device.queueFamilyCount == 0) {
        lines.push_back(LineText(line::kNoQueueFamily));
    }
    Append(lines, DeviceVerdictLines(found.outcome));
}

}  // namespace

std::wstring VulkanAbnormalLine(const ProbeEnd& end) {
    if (end.outcome == ProbeEnd::Outcome::TimedOut) return LineText(line::kVkNoAnswer);
    return LineText(line::kVkCrashed, ProbeEndCause(end).c_str());
}

std::wstring SupportedVendorsLine(RunResult word) {
    std::wstring names;
    for (const VendorInfo& vendor : kVendorTable) {
        if ((word & word::VkVendorBit(vendor.code)) != 0) {
            names += L" ";
            names += vendor.supportedVendorsName;
        }
    }
    return LineText(line::kBlank) + LineText(line::kSupportedVendors, word, names);
}

std::wstring VulkanVerdictLine(RunResult word) {
    return LineText(line::kBlank) +
           LineText((word & word::kVkSupportedMask) != 0 ? line::kVkSupported : line::kVkNotSupported);
}

std::vector<std::wstring> VulkanDriverLines(const VkDriverFindings& driver) {
    switch (driver.check) {
        case VkDriverCheck::AdapterNotFound: return {LineText(line::kAdapterInfoNotFound)};
        case VkDriverCheck::NotChecked: return {};
        case VkDriverCheck::VendorMismatch: return {LineText(line::kVendorMismatch)};
        case VkDriverCheck::WrongVersion: return {LineText(line::kWrongDriverVersion)};
        case VkDriverCheck::DateChecked: return {DriverDateCheckText(driver.driverDate, driver.requiredDate)};
    }
    return {};
}

std::vector<std::wstring> VulkanMemoryLines(const VkMemoryFindings& memory) {
    std::vector<std::wstring> lines;
    for (const VkHeapLine& heap : memory.heaps) {
        lines.push_back(LineText(line::kHeap, static_cast<int32_t>(heap.slot), static_cast<int32_t>(heap.sizeMb)));
    }
    switch (memory.memoryClass) {
        case 0: lines.push_back(LineText(line::kVkMemoryBelow2Gb)); break;
        case 1: lines.push_back(LineText(line::kVkMemoryBelow4Gb)); break;
        default: lines.push_back(LineText(line::kVkMemoryOk)); break;
    }
    return lines;
}

std::vector<std::wstring> DeviceVerdictLines(const DeviceOutcome& outcome) {
    switch (outcome.verdict) {
        case VkDeviceVerdict::VendorNotSupported:
            return {LineText(line::kDeviceVendorNotSupported) + LineText(line::kBlank),
                    LineText(line::kDeviceNotSupported)};
        case VkDeviceVerdict::Supported: return {LineText(line::kDeviceSupported)};
        case VkDeviceVerdict::NotSupported: break;
    }
    if (outcome.updateCouldHelp) return {LineText(line::kDeviceNotSupported), LineText(line::kDriverUpdateCouldHelp)};
    return {LineText(line::kDeviceNotSupported)};
}

std::vector<std::wstring> VulkanStepLines(const VulkanAnswers& answers, const VulkanFindings& findings) {
    std::vector<std::wstring> lines{LineText(line::kBlank) + LineText(line::kVulkanRule) +
                                    LineText(line::kCheckingVulkan)};
    const VkStep reached = answers.reached;
    const VkEntryPoints& entries = answers.entries;
    if (reached < VkStep::Loader) return lines;
    if (!answers.libraryOpen) {
        lines.push_back(LineText(line::kInvalidLoader));
        return lines;
    }
    if (!answers.hasGetInstanceProcAddr) {
        lines.push_back(Missing("vkGetInstanceProcAddr"));
        return lines;
    }

    if (reached < VkStep::InstanceExtensions) return lines;
    if (!InstanceExtensionsAccepted(answers)) {
        if (!entries.enumerateInstanceExtensionProperties) {
            lines.push_back(Missing("vkEnumerateInstanceExtensionProperties"));
        }
        lines.push_back(LineText(line::kInstanceExtensionMissing));
        return lines;
    }

    if (reached < VkStep::CreateInstance) return lines;
    if (!answers.instanceCreated) {
        if (!entries.createInstance) lines.push_back(Missing("vkCreateInstance"));
        lines.push_back(LineText(line::kCreateInstanceFailed));
        return lines;
    }
    lines.push_back(LineText(line::kPreparingDevices));

    if (reached < VkStep::DeviceCount) return lines;
    const VkEnumerationAnswer& e = answers.deviceEnumeration;
    if (!e.asked) {
        lines.push_back(Missing("vkEnumeratePhysicalDevices"));
        lines.push_back(LineText(line::kEnumerationFails));
        return lines;
    }
    if (!EnumerationQueryLines(e.countResult, lines)) return lines;
    if (e.count == 0) {
        lines.push_back(LineText(line::kNoDevices));
        return lines;
    }
    lines.push_back(LineText(line::kEnumerated, static_cast<int32_t>(e.count)));

    if (reached < VkStep::DeviceList) return lines;
    if (!e.listed) {
        lines.push_back(LineText(line::kEnumerationFails));
        return lines;
    }
    if (!EnumerationQueryLines(e.listResult, lines)) return lines;

    for (size_t i = 0; i < findings.devices.size() && i < answers.devices.size(); ++i) {
        DeviceLines(static_cast<uint32_t>(i), answers.devices[i], findings.devices[i], entries, lines);
    }
    if (findings.stage != VkSectionStage::AfterDevices) return lines;
    lines.push_back(SupportedVendorsLine(findings.word));

    if (reached < VkStep::DestroyInstance) return lines;
    if (!entries.destroyInstance) lines.push_back(Missing("vkDestroyInstance"));
    return lines;
}

std::vector<std::wstring> VulkanClosingLines(const VulkanFindings& findings) {
    std::vector<std::wstring> lines;
    if (findings.end.Abnormal()) lines.push_back(VulkanAbnormalLine(findings.end));
    switch (findings.stage) {
        case VkSectionStage::BeforeInstance: break;
        case VkSectionStage::Enumeration: lines.push_back(VulkanVerdictLine(0)); break;
        case VkSectionStage::Devices:
            // The unfinished device counts as not supported, and none after it is examined.
            lines.push_back(SupportedVendorsLine(findings.word));
            lines.push_back(VulkanVerdictLine(findings.word));
            break;
        case VkSectionStage::AfterDevices: lines.push_back(VulkanVerdictLine(findings.word)); break;
    }
    return lines;
}

VulkanRenderer::VulkanRenderer(const VulkanRuleInputs& inputs, ReportLineWriter write)
    : inputs_(inputs), write_(std::move(write)) {}

void VulkanRenderer::Start() { WriteFrom(VulkanStepLines(VulkanAnswers{}, VulkanFindings{})); }

void VulkanRenderer::StepBegins(const VkStepMark&) {}

void VulkanRenderer::StepCompleted(const VkStepMark&, const VulkanAnswers& answers) {
    WriteFrom(VulkanStepLines(answers, DecideVulkan(answers, inputs_)));
}

RunResult VulkanRenderer::Finish(const VulkanAnswers& answers, const ProbeEnd& end) {
    findings_ = DecideVulkan(answers, inputs_, end);
    WriteFrom(VulkanStepLines(answers, findings_));
    for (const std::wstring& line : VulkanClosingLines(findings_)) write_(line);
    written_ = 0;
    return findings_.word | (findings_.end.Abnormal() ? word::kVkProbeAbnormal : 0);
}

// Steps only ever add lines, so what was written is a beginning of what is rendered now.
void VulkanRenderer::WriteFrom(const std::vector<std::wstring>& lines) {
    for (; written_ < lines.size(); ++written_) write_(lines[written_]);
}

}  // namespace quorvel
