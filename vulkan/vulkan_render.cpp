/*
 * Turns the gathered Vulkan answers into report lines and into the Vulkan bits of the result word.
 * VulkanRenderer is the gathering sink: after each completed step, CatchUp walks NextVkStep from
 * the last mark it wrote and writes every step that StepHeld confirms, so lines keep the gathering
 * order. Finish catches up once more, lets DecideVulkan settle the findings, writes the closing
 * lines and resets the renderer for another run. The free functions build line lists from
 * findings, keeping the wording apart from the rules.
 */
#include "vulkan/vulkan_render.h"

#include <cstring>
#include <utility>

#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

std::wstring Missing(VkEntry entry) { return LineText(line::kEntryPointMissing, VkEntryName(entry)); }

// The lines of one enumeration query; false when the query ends the evaluation.
bool EnumerationQueryLines(VkResult result, const ReportLineWriter& write) {
    // VK_INCOMPLETE gets its own line before the acceptance test, however DeviceQueryAccepted then
    // treats it.
    if (result == VK_INCOMPLETE) write(LineText(line::kEnumerationIncomplete));
    if (DeviceQueryAccepted(result)) return true;
    write(LineText(line::kEnumerationFails));
    return false;
}

void WriteAll(const ReportLineWriter& write, const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines) write(line);
}

}  // namespace

std::wstring VulkanAbnormalLine(const ProbeEnd& end) {
    if (end.outcome == ProbeEnd::Outcome::TimedOut) return LineText(line::kVkNoAnswer);
    return LineText(line::kVkCrashed, ProbeEndCause(end).c_str());
}

// Names each vendor in kVendorTable whose Vulkan bit is set in the word, each preceded by a space;
// two set bits give two space-led names.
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

// NotChecked writes nothing, and DateChecked passes to the shared date-comparison text.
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
    // Class 0 and class 1 pick the two low-memory lines, and any other value counts as enough
    // memory.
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
            // The vendor line and a blank form one written string, followed by the not-supported
            // line.
            return {LineText(line::kDeviceVendorNotSupported) + LineText(line::kBlank),
                    LineText(line::kDeviceNotSupported)};
        case VkDeviceVerdict::Supported: return {LineText(line::kDeviceSupported)};
        case VkDeviceVerdict::NotSupported: break;
    }
    // NotSupported falls through to here; the driver-update line is added only when an update
    // could help.
    if (outcome.updateCouldHelp) return {LineText(line::kDeviceNotSupported), LineText(line::kDriverUpdateCouldHelp)};
    return {LineText(line::kDeviceNotSupported)};
}

std::vector<std::wstring> VulkanClosingLines(const VulkanFindings& findings) {
    std::vector<std::wstring> lines;
    // An abnormal end comes first: a timeout gives the no-answer line, any other abnormal end its
    // cause.
    if (findings.end.Abnormal()) lines.push_back(VulkanAbnormalLine(findings.end));
    switch (findings.stage) {
        case VkSectionStage::BeforeInstance: break;
        // With an instance but no device examined, word 0 forces the not-supported verdict.
        case VkSectionStage::Enumeration: lines.push_back(VulkanVerdictLine(0)); break;
        case VkSectionStage::Devices:
            // The unfinished device counts as not supported, and none after it is examined.
            lines.push_back(SupportedVendorsLine(findings.word));
            lines.push_back(VulkanVerdictLine(findings.word));
            break;
        // DevicesFrom already wrote the vendors line when the list ended, so only the verdict is
        // added here.
        case VkSectionStage::AfterDevices: lines.push_back(VulkanVerdictLine(findings.word)); break;
    }
    return lines;
}

VulkanRenderer::VulkanRenderer(const VulkanRuleInputs& inputs, ReportLineWriter write)
    : inputs_(inputs), write_(std::move(write)) {}

void VulkanRenderer::Start() {
    // CatchUp calls this on every step, and the flag keeps the header to once per run.
    if (started_) return;
    started_ = true;
    write_(LineText(line::kBlank) + LineText(line::kVulkanRule) + LineText(line::kCheckingVulkan));
}

// Nothing is written when a step begins; lines come only from completed steps.
void VulkanRenderer::StepBegins(const VkStepMark&) {}

void VulkanRenderer::StepCompleted(const VkStepMark&, const VulkanAnswers& answers) { CatchUp(answers); }

RunResult VulkanRenderer::Finish(const VulkanAnswers& answers, const ProbeEnd& end) {
    // Writes any step lines that completed after the last StepCompleted, e.g. those of an abnormal
    // end.
    CatchUp(answers);
    findings_ = DecideVulkan(answers, inputs_, end);
    WriteAll(write_, VulkanClosingLines(findings_));
    // Resetting started_, last_ and listDone_ lets the same renderer serve another run.
    started_ = false;
    last_ = VkStepMark{};
    listDone_ = false;
    // The abnormal bit is added on top of the decided word.
    return findings_.word | (findings_.end.Abnormal() ? word::kVkProbeAbnormal : 0);
}

// Each step's lines are written once, in the order the steps run: a step's lines never change
// once it is complete, so nothing written is ever taken back or written again.
void VulkanRenderer::CatchUp(const VulkanAnswers& answers) {
    Start();
    // Stops at the first step not yet held, and last_ moves one step at a time; e.g. with last_ at
    // Loader and answers reaching CreateInstance, InstanceExtensions and then CreateInstance are
    // written.
    for (VkStepMark next = NextVkStep(last_, answers); next.step != VkStep::None && StepHeld(next, answers);
         next = NextVkStep(last_, answers)) {
        WriteStep(next, answers);
        last_ = next;
    }
}

void VulkanRenderer::WriteStep(const VkStepMark& mark, const VulkanAnswers& answers) {
    const VkEntryPoints& entries = answers.entries;
    const VkEnumerationAnswer& e = answers.deviceEnumeration;
    switch (mark.step) {
    case VkStep::None: return;
    case VkStep::Loader:
        // A closed library and a missing vkGetInstanceProcAddr get different lines; an open loader
        // with the entry writes nothing.
        if (!answers.libraryOpen) return write_(LineText(line::kInvalidLoader));
        if (!answers.hasGetInstanceProcAddr) return write_(Missing(VkEntry::GetInstanceProcAddr));
        return;
    case VkStep::InstanceExtensions:
        if (InstanceExtensionsAccepted(answers)) return;
        // The missing-entry line is added only when the entry itself is absent; the
        // missing-extension line follows in every rejected case.
        if (!Held(entries, VkEntry::EnumerateInstanceExtensionProperties)) {
            write_(Missing(VkEntry::EnumerateInstanceExtensionProperties));
        }
        return write_(LineText(line::kInstanceExtensionMissing));
    case VkStep::CreateInstance:
        if (answers.instanceCreated) return write_(LineText(line::kPreparingDevices));
        if (!Held(entries, VkEntry::CreateInstance)) write_(Missing(VkEntry::CreateInstance));
        return write_(LineText(line::kCreateInstanceFailed));
    case VkStep::DeviceCount:
        // asked is false only when the entry was missing, since DeviceCount sets it before
        // calling.
        if (!e.asked) {
            write_(Missing(VkEntry::EnumeratePhysicalDevices));
            return write_(LineText(line::kEnumerationFails));
        }
        if (!EnumerationQueryLines(e.countResult, write_)) return;
        if (e.count == 0) return write_(LineText(line::kNoDevices));
        return write_(LineText(line::kEnumerated, static_cast<int32_t>(e.count)));
    case VkStep::DeviceList:
        // listed is false when the handle buffer could not be allocated.
        if (!e.listed) return write_(LineText(line::kEnumerationFails));
        if (!EnumerationQueryLines(e.listResult, write_)) return;
        // Writes the null handles before the first device to examine, or the vendors line if all
        // are null.
        return DevicesFrom(0, answers);
    case VkStep::DeviceExtensions:
        if (!Held(entries, VkEntry::EnumerateDeviceExtensionProperties)) {
            write_(Missing(VkEntry::EnumerateDeviceExtensionProperties));
        }
        return;
    case VkStep::DeviceProperties: {
        const VkDeviceAnswers& device = answers.devices[mark.device];
        // The entries for versions 2 are reported missing only when the extension list was
        // readable, the one case where gathering needed them.
        if (DeviceExtensionsReadable(device)) {
            for (VkEntry entry : {VkEntry::GetPhysicalDeviceProperties2, VkEntry::GetPhysicalDeviceFeatures2}) {
                if (!Held(entries, entry)) write_(Missing(entry));
            }
        }
        // A device whose properties were not read has vendor 0 and driver version 0.
        const VkPhysicalDeviceProperties& p = device.properties;
        if (device.propertiesQueried) {
            // The name is read no further than its array, even without a terminator.
            const std::string name(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
            // Decoded with the Vulkan version layout: 4206592, which is (1 << 22) | (3 << 12),
            // prints as 1, 3, 0.
            write_(LineText(line::kBlank) + LineText(line::kDeviceName, name.c_str()) +
                   LineText(line::kDeviceApiVersion, static_cast<int32_t>(p.apiVersion >> 22),
                            static_cast<int32_t>((p.apiVersion >> 12) & 0x3FF),
                            static_cast<int32_t>(p.apiVersion & 0xFFF)));
        }
        write_(LineText(line::kCheckDriverVersion));
        // Decided even for an unread device, which then gives vendor 0 and version 0.
        WriteAll(write_, VulkanDriverLines(DecideVulkanDriver(p.vendorID, p.driverVersion, inputs_)));
        return write_(LineText(line::kCheckMemory));
    }
    case VkStep::DeviceMemory:
        if (!Held(entries, VkEntry::GetPhysicalDeviceMemoryProperties)) {
            return write_(Missing(VkEntry::GetPhysicalDeviceMemoryProperties));
        }
        {
            const VkDeviceAnswers& device = answers.devices[mark.device];
            // A device whose memory was not queried is classified from empty findings, not from
            // zeroed properties.
            return WriteAll(write_, VulkanMemoryLines(device.memoryQueried ? ClassifyVulkanMemory(device.memory)
                                                                           : VkMemoryFindings{}));
        }
    case VkStep::DeviceQueueFamilies: {
        const VkDeviceAnswers& device = answers.devices[mark.device];
        // The missing-entry line and the no-family line exclude each other, and the verdict
        // follows either way.
        if (!Held(entries, VkEntry::GetPhysicalDeviceQueueFamilyProperties)) {
            write_(Missing(VkEntry::GetPhysicalDeviceQueueFamilyProperties));
        } else if (device.queueFamilyCount == 0) {
            write_(LineText(line::kNoQueueFamily));
        }
        WriteAll(write_, DeviceVerdictLines(DecideVulkanDevice(device, inputs_).outcome));
        // Then the null handles after this device, or the end of the list.
        return DevicesFrom(mark.device + size_t{1}, answers);
    }
    case VkStep::DestroyInstance:
        // A missing vkDestroyInstance is reported only after the device list has ended.
        if (listDone_ && !Held(entries, VkEntry::DestroyInstance)) write_(Missing(VkEntry::DestroyInstance));
        return;
    }
}

// The null handles from that place on, up to the next device to examine; after the last one,
// the list's closing line.
void VulkanRenderer::DevicesFrom(size_t index, const VulkanAnswers& answers) {
    for (; index < answers.devices.size(); ++index) {
        if (!answers.devices[index].nullHandle) return;
        write_(LineText(line::kNullDevice, static_cast<int32_t>(index)));
    }
    // listDone_ is the flag DestroyInstance checks before its missing-entry line.
    listDone_ = true;
    // The word is decided from the answers so far, with no probe end.
    write_(SupportedVendorsLine(DecideVulkan(answers, inputs_).word));
}

}  // namespace quorvel
