/*
 * Builds, from a RunRecord, the Report value that ParseReport gives for that run's report: each
 * section is rebuilt from the run's answers and findings, in the form the renderer writes them.
 * Outside texts pass through Shown, which mirrors the report's single-byte form. The program's own
 * lines pass through Written, so they match the parser's kept text. Vulkan lines are replayed step
 * by step by ShownVulkanSteps, which groups device lines into VulkanDevice entries and adds the
 * probe's abnormal end afterwards. CapturedReport starts from ShownReport and swaps the OpenGL
 * strings and device names for their UTF-8 text as captured.
 */
#include "support/shown_report.h"

#include <cstring>
#include <sstream>

#include "common/result_word.h"
#include "common/text.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

// One code unit of an outside text: a control character or DEL as "?", one "?" per UTF-16
// half beyond 0xFF, the rest as ISO 8859-1 (here in UTF-8, as the parser gives it).
std::string ShownUnit(uint32_t unit) {
    if (unit > 0xFFFF) return "??";
    if (unit > 0xFF || unit < 0x20 || unit == 0x7F) return "?";
    // A byte from 0xA0 up becomes two UTF-8 bytes, for example 0xE9 becomes "é".
    return Latin1ToUtf8(std::string(1, static_cast<char>(unit)));
}
std::string Shown(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += ShownUnit(static_cast<uint32_t>(c));
    return out;
}
std::string Shown(const wchar_t* text) { return Shown(std::wstring(text)); }
std::string Shown(const std::string& bytes) {
    std::string out;
    // Each byte is one unit here; multi-byte UTF-8 is not decoded, matching how the report writes
    // single bytes.
    for (char c : bytes) out += ShownUnit(static_cast<unsigned char>(c));
    return out;
}
// An absent string shows as the literal "(null)", the same text OpenGlSection documents for a
// context that gave none.
std::string Shown(const std::optional<std::string>& text) { return text ? Shown(*text) : "(null)"; }

// A line of the program's own, as the parser keeps it: without its line end.
std::string Written(const std::wstring& lineText) {
    std::string bytes = EncodeReportBytes(lineText);
    // Drops the two-byte CR LF that EncodeReportBytes leaves at the end. A text shorter than two
    // bytes is kept whole.
    if (bytes.size() >= 2) bytes.resize(bytes.size() - 2);
    return Latin1ToUtf8(bytes);
}
std::string Written(const ReportLine& line) { return Written(LineText(line)); }
std::string Missing(VkEntry entry) { return Written(LineText(line::kEntryPointMissing, VkEntryName(entry))); }

// A probe's end as the report shows it: the outcome and its code, not the step.
std::optional<ProbeEnd> ShownEnd(const ProbeEnd& end) {
    if (!end.Abnormal()) return std::nullopt;
    // The step is dropped because the report does not show it; a normal end gives nullopt, so no
    // abnormal field is set.
    return ProbeEnd{end.outcome, end.code, std::nullopt};
}

DriverDateCheck ShownDate(uint32_t actual, uint32_t required) {
    return {static_cast<int32_t>(actual), static_cast<int32_t>(required), DriverDateRecentEnough(actual, required)};
}

SettingsBlock ShownSettings(const RunRecord& record) {
    SettingsBlock shown;
    const SettingsFindings& found = record.settings;
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        shown.keys.push_back({Shown(SettingsKeyTable[row].name), Shown(record.settingsAnswers.texts[row])});
        // After a version mismatch only the first row is kept. Per SettingsBlock, that row is
        // "version"; the break runs after the push, so that row is always present.
        if (!found.versionMatches) break;
    }
    shown.wrongVersion = !found.versionMatches;
    if (shown.wrongVersion) {
        shown.expectedVersion = found.expectedVersion;
        shown.fileVersion = found.fileVersion;
    }
    return shown;
}

AdapterSection ShownAdapters(const RunRecord& record) {
    AdapterSection shown;
    shown.remoteSession = record.remote;
    // What the listing found, as the run kept it.
    for (const AdapterMessage message : record.adapterMessages) {
        // The two PCI listing messages go to notices, the "warning:" lines. Every other adapter
        // message counts as an error line.
        const bool notice = message == AdapterMessage::PciLibraryMissing || message == AdapterMessage::PciListUnreadable;
        (notice ? shown.notices : shown.errors).push_back(Written(AdapterMessageLine(message)));
    }
    shown.activeCount = record.activeAdapterCount;
    for (const AdapterRecord& adapter : record.inventory) {
        // Only adapters whose active flag is exactly 1 contribute a caption.
        if (adapter.active == 1) shown.captions.push_back(Shown(adapter.caption));
    }
    return shown;
}

OpenGlSection ShownOpenGl(const RunRecord& record) {
    OpenGlSection shown;
    const GlContextAnswers& answers = record.gl.answers;
    const GlFindings& found = record.glFindings;
    // The abnormal end is set before the early returns, so it shows even when the answers were
    // lost or no context was made.
    shown.abnormal = ShownEnd(found.end);
    if (found.answersLost) return shown;
    if (!found.context.section) {
        switch (found.step) {
        // Each failed creation step has its own error line. NoContext and Done leave contextError
        // empty, the case the header describes as no context without a line.
        case GlStep::NoWindow: shown.contextError = Written(line::kNoWindow); break;
        case GlStep::NoPixelFormat: shown.contextError = Written(line::kNoPixelFormat); break;
        case GlStep::FormatNotSet: shown.contextError = Written(line::kFormatNotSet); break;
        case GlStep::NoContext:
        case GlStep::Done: break;
        }
        return shown;
    }
    const AdapterMemoryFinding& memory = found.checks.memory;
    const GlDriverDateFinding& date = found.checks.driverDate;

    if (memory.found) {
        OpenGlSection::Memory m;
        m.caption = Shown(memory.record.caption);
        m.megabytes = static_cast<int32_t>(memory.record.memoryMb);
        // Above 4094 MB the report adds "or more", so 4095 sets orMore and 4094 does not.
        m.orMore = memory.record.memoryMb > 4094;
        if (memory.message == AdapterMemoryFinding::Message::Below2Gb) m.remark = Written(line::kMemoryBelow2Gb);
        if (memory.message == AdapterMemoryFinding::Message::Below4Gb) m.remark = Written(line::kMemoryBelow4Gb);
        shown.memory = m;
    }
    shown.hasContext = true;
    shown.vendor = Shown(answers.vendor);
    shown.renderer = Shown(answers.renderer);
    shown.version = Shown(answers.version);
    shown.versionTooOld = !found.gatePassed;
    if (found.shadingLanguageLine) shown.shadingLanguage = Shown(answers.shadingLanguage);
    shown.driverDateChecked = found.driverDateChecked;
    // The adapter line needs an adapter record, so NoAdapter leaves it absent. The date line
    // appears only when the date was actually compared (Checked).
    if (found.driverDateChecked && date.outcome != GlDriverDateFinding::Outcome::NoAdapter) {
        const AdapterRecord& adapter = date.record;
        std::ostringstream version;
        version << adapter.driverVersion[0] << '.' << adapter.driverVersion[1] << '.' << adapter.driverVersion[2] << '.'
                << adapter.driverVersion[3];
        shown.adapter = OpenGlSection::Adapter{Shown(adapter.caption), Shown(adapter.pnpDeviceId), version.str()};
        if (date.outcome == GlDriverDateFinding::Outcome::Checked) {
            shown.driverDate = ShownDate(adapter.driverDate, date.requiredDate);
        }
    }
    shown.switchable = found.switchableLine;
    shown.vendorNotSupported = found.vendorRefused;
    // A refused vendor shows as not supported, whatever the support finding says.
    shown.supported = !found.vendorRefused && found.supported;
    return shown;
}

void ShowSupportedVendors(RunResult word, VulkanSection& shown) {
    shown.supportedVendorsWord = word;
    for (const VendorInfo& vendor : kVendorTable) {
        // Vendor names are listed in kVendorTable order, one for each vendor bit set in the word.
        if (word & word::VkVendorBit(vendor.code)) shown.supportedVendors.push_back(Shown(vendor.supportedVendorsName));
    }
}

// What the lines of each step show, step by step in the order the renderer writes them.
class ShownVulkanSteps {
public:
    ShownVulkanSteps(const RunRecord& record, VulkanSection& shown)
        : answers_(record.vulkan.answers), found_(record.vulkanFindings), shown_(shown) {}

    void Run() {
        // Walks the steps in the renderer's order while each step's answers are held. A device
        // step whose index has no findings stops the walk, because the findings arrays are indexed
        // by the same number.
        for (VkStepMark next = NextVkStep({}, answers_); next.step != VkStep::None && StepHeld(next, answers_);
             next = NextVkStep(next, answers_)) {
            if (IsDeviceStep(next.step) && next.device >= found_.devices.size()) break;
            Step(next);
        }
        // A device the probe ended in shows, even before its first line.
        if (found_.stage == VkSectionStage::Devices && !found_.devices.empty()) {
            // Device creates an entry only for an index it has not seen last, so this adds one
            // only when the last device had no step shown yet.
            Device(static_cast<uint32_t>(found_.devices.size() - 1));
        }
    }

private:
    bool Held(VkEntry entry) const { return quorvel::Held(answers_.entries, entry); }
    void Error(std::string line) { shown_.errors.push_back(std::move(line)); }
    bool Enumeration(VkResult result) {
        // An incomplete result writes its warning first; whether the list is still used, or the
        // failure line follows, rests on DeviceQueryAccepted.
        if (result == VK_INCOMPLETE) Error(Written(line::kEnumerationIncomplete));
        if (DeviceQueryAccepted(result)) return true;
        Error(Written(line::kEnumerationFails));
        return false;
    }
    // The device's own lines go to the device once its first step is done.
    VulkanDevice& Device(uint32_t index) {
        // current_ starts at UINT32_MAX, so the first device step always opens an entry. Later
        // steps of the same index reuse the back entry, which relies on each device's steps
        // arriving together.
        if (index != current_) {
            current_ = index;
            shown_.devices.emplace_back();
        }
        return shown_.devices.back();
    }

    void Step(const VkStepMark& mark) {
        const VkEnumerationAnswer& e = answers_.deviceEnumeration;
        switch (mark.step) {
        case VkStep::None: return;
        case VkStep::Loader:
            if (!answers_.libraryOpen) return Error(Written(line::kInvalidLoader));
            if (!answers_.hasGetInstanceProcAddr) return Error(Missing(VkEntry::GetInstanceProcAddr));
            return;
        case VkStep::InstanceExtensions:
            if (InstanceExtensionsAccepted(answers_)) return;
            // A missing entry point is written before the extension failure line, so both lines
            // can appear, in that order.
            if (!Held(VkEntry::EnumerateInstanceExtensionProperties)) {
                Error(Missing(VkEntry::EnumerateInstanceExtensionProperties));
            }
            return Error(Written(line::kInstanceExtensionMissing));
        case VkStep::CreateInstance:
            if (answers_.instanceCreated) {
                shown_.instanceCreated = true;  // "Preparing physical devices ..."
                return;
            }
            if (!Held(VkEntry::CreateInstance)) Error(Missing(VkEntry::CreateInstance));
            return Error(Written(line::kCreateInstanceFailed));
        case VkStep::DeviceCount:
            if (!e.asked) {
                // Without the entry point, the count was never asked, so the missing line and the
                // enumeration failure are both written.
                Error(Missing(VkEntry::EnumeratePhysicalDevices));
                return Error(Written(line::kEnumerationFails));
            }
            if (!Enumeration(e.countResult)) return;
            // A zero count ends the enumeration with its own line, and enumerated stays absent.
            if (e.count == 0) return Error(Written(line::kNoDevices));
            shown_.enumerated = static_cast<int32_t>(e.count);
            return;
        case VkStep::DeviceList:
            if (!e.listed) return Error(Written(line::kEnumerationFails));
            if (!Enumeration(e.listResult)) return;
            return DevicesFrom(0);
        case VkStep::DeviceExtensions:
            if (!Held(VkEntry::EnumerateDeviceExtensionProperties)) {
                Device(mark.device).errors.push_back(Missing(VkEntry::EnumerateDeviceExtensionProperties));
            } else {
                Device(mark.device);
            }
            return;
        case VkStep::DeviceProperties: {
            const VkDeviceAnswers& device = answers_.devices[mark.device];
            const VkDeviceFindings& found = found_.devices[mark.device];
            VulkanDevice& shown = Device(mark.device);
            if (DeviceExtensionsReadable(device)) {
                // Missing Properties2 and Features2 are reported only for a device whose
                // extensions could be read.
                for (VkEntry entry : {VkEntry::GetPhysicalDeviceProperties2, VkEntry::GetPhysicalDeviceFeatures2}) {
                    if (!Held(entry)) shown.errors.push_back(Missing(entry));
                }
            }
            if (device.propertiesQueried) {
                const VkPhysicalDeviceProperties& p = device.properties;
                // strnlen bounds the name to the array size, so a name without a terminating zero
                // does not read past it.
                shown.name = Shown(std::string(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
                // The packed version is split by bit fields: 22 up for major, 10 bits for minor,
                // 12 for patch, so (1<<22)|(3<<12)|250 gives "1.3.250".
                shown.apiVersion = std::to_string(p.apiVersion >> 22) + "." +
                                   std::to_string((p.apiVersion >> 12) & 0x3FF) + "." + std::to_string(p.apiVersion & 0xFFF);
            }
            switch (found.driver.check) {
            case VkDriverCheck::AdapterNotFound: shown.errors.push_back(Written(line::kAdapterInfoNotFound)); break;
            case VkDriverCheck::VendorMismatch: shown.errors.push_back(Written(line::kVendorMismatch)); break;
            case VkDriverCheck::WrongVersion: shown.errors.push_back(Written(line::kWrongDriverVersion)); break;
            case VkDriverCheck::DateChecked:
                shown.driverDate = ShownDate(found.driver.driverDate, found.driver.requiredDate);
                break;
            case VkDriverCheck::NotChecked: break;
            }
            return;
        }
        case VkStep::DeviceMemory: {
            const VkDeviceFindings& found = found_.devices[mark.device];
            VulkanDevice& shown = Device(mark.device);
            if (!Held(VkEntry::GetPhysicalDeviceMemoryProperties)) {
                // Without the memory entry point the device shows only that error: no heaps and an
                // empty memory verdict.
                return shown.errors.push_back(Missing(VkEntry::GetPhysicalDeviceMemoryProperties));
            }
            for (const VkHeapLine& heap : found.memory.heaps) {
                shown.heaps.push_back({static_cast<int32_t>(heap.slot), static_cast<int32_t>(heap.sizeMb)});
            }
            const int32_t memoryClass = found.memory.memoryClass;
            // Memory class 0 shows the below-2 GB error, 1 the below-4 GB line, and any other
            // value "Memory OK".
            shown.memoryVerdict = Written(memoryClass == 0   ? line::kVkMemoryBelow2Gb
                                          : memoryClass == 1 ? line::kVkMemoryBelow4Gb
                                                             : line::kVkMemoryOk);
            return;
        }
        case VkStep::DeviceQueueFamilies: {
            const VkDeviceAnswers& device = answers_.devices[mark.device];
            const VkDeviceFindings& found = found_.devices[mark.device];
            VulkanDevice& shown = Device(mark.device);
            if (!Held(VkEntry::GetPhysicalDeviceQueueFamilyProperties)) {
                shown.errors.push_back(Missing(VkEntry::GetPhysicalDeviceQueueFamilyProperties));
            } else if (device.queueFamilyCount == 0) {
                shown.errors.push_back(Written(line::kNoQueueFamily));
            }
            switch (found.outcome.verdict) {
            case VkDeviceVerdict::VendorNotSupported:
                shown.vendorNotSupported = true;
                shown.verdict = VulkanDevice::Verdict::NotSupported;
                break;
            case VkDeviceVerdict::Supported: shown.verdict = VulkanDevice::Verdict::Supported; break;
            case VkDeviceVerdict::NotSupported:
                shown.verdict = VulkanDevice::Verdict::NotSupported;
                shown.updateCouldHelp = found.outcome.updateCouldHelp;
                break;
            }
            // After a device's last step, the walk moves on to the next device, skipping null
            // handles.
            return DevicesFrom(mark.device + size_t{1});
        }
        case VkStep::DestroyInstance:
            // The missing destroy entry is written only once the whole device list was walked.
            if (listDone_ && !Held(VkEntry::DestroyInstance)) Error(Missing(VkEntry::DestroyInstance));
            return;
        }
    }

    void DevicesFrom(size_t index) {
        for (; index < answers_.devices.size(); ++index) {
            // Stops at the first device with a real handle and leaves listDone_ false. Each null
            // handle before it writes a null-device line with its index.
            if (!answers_.devices[index].nullHandle) return;
            Error(Written(LineText(line::kNullDevice, static_cast<int32_t>(index))));
        }
        // Reaching the end of the list marks it walked and shows the supported-vendors line.
        listDone_ = true;
        ShowSupportedVendors(found_.word, shown_);
    }

    const VulkanAnswers& answers_;
    const VulkanFindings& found_;
    VulkanSection& shown_;
    uint32_t current_ = UINT32_MAX;  // the device the last device step was of
    bool listDone_ = false;
};

VulkanSection ShownVulkan(const RunRecord& record) {
    VulkanSection shown;
    const VulkanFindings& found = record.vulkanFindings;
    const std::optional<ProbeEnd> abnormal = ShownEnd(found.end);
    ShownVulkanSteps(record, shown).Run();
    if (abnormal) {
        // Inside the device list, the end belongs to the unfinished device.
        if (found.stage == VkSectionStage::Devices && !shown.devices.empty()) {
            shown.devices.back().abnormal = abnormal;
            shown.devices.back().verdict = VulkanDevice::Verdict::Unfinished;
        } else {
            shown.abnormal = abnormal;
        }
    }
    switch (found.stage) {
    case VkSectionStage::BeforeInstance: break;
    // Ending during enumeration shows Vulkan as not supported. Before the instance, no verdict
    // line is shown at all.
    case VkSectionStage::Enumeration: shown.supported = false; break;
    case VkSectionStage::Devices:
        ShowSupportedVendors(found.word, shown);
        shown.supported = (found.word & word::kVkSupportedMask) != 0;
        break;
    case VkSectionStage::AfterDevices: shown.supported = (found.word & word::kVkSupportedMask) != 0; break;
    }
    return shown;
}

std::string CapturedText(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        // A text that is not valid UTF-8 falls back, as a whole, to the byte-by-byte form Shown
        // gives.
        if (!DecodeUtf8(bytes, i, cp, length, false)) return Shown(bytes);
        // The C0 and C1 controls and DEL: a table, a cell or a page shows none of them.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            out += '?';
        } else {
            out.append(bytes, i, length);
        }
        i += length;
    }
    return out;
}

}  // namespace

Report ShownReport(const RunRecord& record) {
    Report shown;
    shown.settings = ShownSettings(record);
    shown.adapters = ShownAdapters(record);
    shown.openGl = ShownOpenGl(record);
    shown.vulkan = ShownVulkan(record);
    // supportedCard follows the word's supported bits, the same word that return value shows.
    shown.supportedCard = (record.word & word::kSupportedMask) != 0;
    shown.word = record.word;
    return shown;
}

Report CapturedReport(const RunRecord& record) {
    Report shown = ShownReport(record);
    const auto captured = [](const std::optional<std::string>& text) {
        return text ? CapturedText(*text) : std::string("(null)");
    };
    // Only a report with the context section has these strings; shadingLanguage is replaced only
    // when its line was shown.
    if (shown.openGl.hasContext) {
        const GlContextAnswers& gl = record.gl.answers;
        shown.openGl.vendor = captured(gl.vendor);
        shown.openGl.renderer = captured(gl.renderer);
        shown.openGl.version = captured(gl.version);
        if (shown.openGl.shadingLanguage) shown.openGl.shadingLanguage = captured(gl.shadingLanguage);
    }
    // The devices as ShownVulkan lists them: in the answers' order, null handles left out.
    const std::vector<VkDeviceAnswers>& answers = record.vulkan.answers.devices;
    std::vector<VulkanDevice>& devices = shown.vulkan.devices;
    // Walks the answers as ShownVulkan did, skipping null handles, so at stays on the matching
    // shown device. All three bounds stop the walk at the shortest list.
    for (size_t i = 0, at = 0; i < answers.size() && i < record.vulkanFindings.devices.size() && at < devices.size(); ++i) {
        if (answers[i].nullHandle) continue;
        VulkanDevice& device = devices[at++];
        const char* name = answers[i].properties.deviceName;
        // A device whose properties were not queried has no name, so it is left without one.
        if (device.name) device.name = CapturedText(std::string(name, strnlen(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
    }
    return shown;
}

}  // namespace quorvel::support
