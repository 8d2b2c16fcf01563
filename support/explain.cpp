/*
 * Turns a parsed report, or a capture's replayed report together with its findings, into an
 * Explanation: reasons for the adapter list, for OpenGL and for Vulkan, each with a kind, a text,
 * the values found and required, and a next step. ExplainReport fills its facts from the report's
 * own lines (GlFactsFromReport, DeviceFactsFromReport) and marks with onlyCapture what those lines
 * cannot settle. ExplainCapture rebuilds the report with ShownReport, keeps ExplainReport's
 * adapter reasons, then redoes both API explanations with facts taken from the findings. Each
 * reason goes through FinishReason, which stamps the api and vendor and derives the next step from
 * the fields already set. Explanations are then written as text, or as one JSON array through
 * ExplanationJsonWriter, whose Add calls are closed by a single End.
 */
#include "support/explain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <nlohmann/json.hpp>

#include "adapters/adapters.h"
#include "app/run.h"
#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "opengl/opengl_wire.h"
#include "report/report_lines.h"
#include "settings/settings.h"
#include "support/output_text.h"
#include "support/shown_report.h"
#include "support/summary.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

// yyyymmdd as "yyyy-mm-dd"; a number that is no date stays as it is.
std::string DateText(int64_t date) {
    // Splits by decimal digits: 20211026 gives year 2021, month 10 and day 26, written as
    // "2021-10-26".
    const int64_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    // Any value outside 1000-01-01..9999-12-31, or with a month or day out of range, is returned
    // as plain digits: 20211326 (month 13) stays "20211326", and so does any negative number.
    if (date < 10000101 || date > 99991231 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::to_string(date);
    }
    // A year of at most four digits keeps the text at ten characters plus the terminator, well
    // within 16.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day));
    return text;
}

// Callers treat a null result as a vendor with no settings keys; the name then stays empty and the
// reasons fall back to their vendor-neutral wording.
const VendorInfo* VendorOfText(const std::string& utf8) {
    std::wstring text = WidenUtf8(utf8);
    return FindVendor(ClassifyVendor(text.data()));
}

std::string Narrow(const wchar_t* text) { return NarrowUtf8(text); }

// "Allow VK Intel = 0": the key of that settings row as the report shows it set.
std::string SettingAsShown(const SettingsBlock& settings, size_t row) {
    // A row past the end of the block gives an empty string, and the reasons then leave out the
    // parenthesised setting.
    if (row >= settings.keys.size()) return "";
    return settings.keys[row].name + " = " + settings.keys[row].text;
}

// The next step for a reason, from its kind and its values.
std::string NextStep(const Reason& reason, const std::string& vendor, const std::string& api) {
    // Only kind, setting, required and found are read, so FinishReason must run after those fields
    // are set. Example for VendorRefused: a setting "Allow VK Intel = 0" is cut at " = " and
    // offered as "(Allow VK Intel = 1)"; a setting without " = " is offered whole.
    switch (reason.kind) {
    case ReasonKind::NoAdapter:
        return "install the graphics driver, then run quorvel again";
    case ReasonKind::AdapterListFailed:
        return "run quorvel again; if it persists, repair the system's device management (WMI)";
    case ReasonKind::VendorRefused:
        return "nothing, if " + vendor + " is not meant to count for " + api + "; otherwise allow it in the settings" +
               (reason.setting.empty() ? "" : " (" + reason.setting.substr(0, reason.setting.find(" = ")) + " = 1)");
    case ReasonKind::VendorUnknown:
        return "use an NVIDIA, AMD or Intel adapter with its own driver";
    case ReasonKind::TooLittleMemory:
        return "use a graphics card with more memory of its own" +
               (reason.required.empty() ? "" : " (" + reason.required + " needed)");
    case ReasonKind::DriverTooOld:
        return "update the " + (vendor.empty() ? std::string("graphics") : vendor) + " driver" +
               (reason.required.empty() ? "" : " to one dated " + reason.required + " or later") +
               (reason.found.empty() ? "" : " (found " + reason.found + ")");
    case ReasonKind::DriverVersionTooOld:
        return "update the " + (vendor.empty() ? std::string("graphics") : vendor) + " driver" +
               (reason.required.empty() ? "" : " to version " + reason.required + " or later") +
               (reason.found.empty() ? "" : " (found " + reason.found + ")");
    case ReasonKind::MissingCapabilities:
        return "update the driver; if the capabilities are still missing, the graphics card cannot run it";
    case ReasonKind::AdapterNotListed:
        return "check that the adapter is enabled and its driver installed";
    case ReasonKind::VendorMismatch:
        return "let the same adapter run OpenGL and Vulkan (the high-performance graphics setting for quorvel)";
    case ReasonKind::NoVulkan:
        return "install or reinstall the graphics driver, which brings the Vulkan runtime";
    case ReasonKind::NoQueueFamily:
    case ReasonKind::NoDevice:
    case ReasonKind::NoContext:
        return "repair or reinstall the graphics driver";
    case ReasonKind::OpenGlTooOld:
        // required is set to "4.5" by ExplainOpenGl before this reason is finished.
        return "update the graphics driver; if OpenGL stays below " + reason.required + ", the card cannot run it";
    case ReasonKind::ProbeCrashed:
    case ReasonKind::ProbeNoAnswer:
        return "repair or reinstall the graphics driver, then run quorvel again";
    case ReasonKind::Unexplained:
        return "capture the machine (quorvel-support capture) and explain the capture";
    }
    // Reached only for a value outside the listed enumerators; the next step is then empty.
    return "";
}

// Forwards to FinishReason below, so next is computed from whatever fields the caller has already
// filled.
void Finish(Reason& reason, const std::string& vendor, const std::string& api) { FinishReason(reason, vendor, api); }

// For reasons that carry only a kind and a text; found, required and setting stay empty, so
// NextStep leaves out the parts built from them.
Reason Made(ReasonKind kind, std::string text, const std::string& vendor, const std::string& api) {
    Reason reason;
    reason.kind = kind;
    reason.text = std::move(text);
    Finish(reason, vendor, api);
    return reason;
}

// How a probe ended, as a report shows it.
struct EndShown {
    bool noAnswer = false;
    std::string text;  // "crashed (signal 11)", "gave no answer within 20 s": AbnormalEndText's
};
// A timed-out end gets "gave " in front of AbnormalEndText's words, so the reason reads "the
// Vulkan probe gave no answer within 20 s" as a sentence.
EndShown Shown(const ProbeEnd& end) {
    EndShown shown;
    shown.noAnswer = end.outcome == ProbeEnd::Outcome::TimedOut;
    shown.text = (shown.noAnswer ? "gave " : "") + AbnormalEndText(end);
    return shown;
}

// Builds "the <api> probe <end> while <step> (<call>)"; an empty step drops the "while" clause and
// an empty call drops the parentheses. The vendor is left empty, so the next step never names one.
Reason ProbeEndReason(const std::string& api, const EndShown& end, std::string step, std::string call) {
    Reason reason;
    reason.kind = end.noAnswer ? ReasonKind::ProbeNoAnswer : ReasonKind::ProbeCrashed;
    reason.text = "the " + api + " probe " + end.text + (step.empty() ? "" : " while " + step);
    reason.step = std::move(step);
    reason.call = std::move(call);
    if (!reason.call.empty()) reason.text += " (" + reason.call + ")";
    Finish(reason, "", api);
    return reason;
}

// Unlike Made, this does not call Finish: both callers finish the reason themselves, and next
// stays empty until they do.
Reason DriverDateReason(int64_t found, int64_t required, const std::string& vendorName, std::string setting) {
    Reason reason;
    reason.kind = ReasonKind::DriverTooOld;
    reason.found = DateText(found);
    reason.required = DateText(required);
    reason.setting = std::move(setting);
    reason.text = "the " + (vendorName.empty() ? std::string("graphics") : vendorName) + " driver is dated " +
                  reason.found + ", older than the required " + reason.required;
    return reason;
}
Reason DriverDateReason(const DriverDateCheck& check, const std::string& vendorName, std::string setting) {
    return DriverDateReason(check.actual, check.required, vendorName, std::move(setting));
}

// What a capture's findings add to the lines of its replayed report. A report alone fills what
// its lines show, and its reasons say what only a capture would tell.
struct GlFacts {
    // Set only by the FromFindings builders; ExplainOpenGl then takes the probe's end step from
    // endStep instead of guessing from the report's lines.
    bool fromFindings = false;
    std::string vendorName;  // the context's vendor as the settings name it; empty for another
    std::string allowSetting, dateSetting;  // "Allow GL Intel = 0", "GL NV driver date = 20211026"
    // memoryFound stays empty when no memory value is known; memoryRequired is always filled.
    std::string memoryFound, memoryRequired;
    std::string endStep;  // where the probe ended, when the findings tell
};
struct DeviceFacts {
    // As in GlFacts; when false, ExplainDevice marks the missing capabilities, the driver versions
    // and an unknown vendor as what only a capture tells.
    bool fromFindings = false;
    std::string vendorName, allowSetting, dateSetting;
    std::vector<std::string> missing;
    // Filled only when the findings show a wrong driver version, as VkDriverVersionText renders
    // it.
    std::string versionFound, versionRequired;
};
struct VulkanFacts {
    bool fromFindings = false;
    std::vector<DeviceFacts> devices;  // one per device the report lists
    std::optional<Reason> end;         // the probe's end, with its step
};

// The vendor and its settings are looked up only when the report shows a context. endStep stays
// empty because fromFindings is false, so ExplainOpenGl never reads it.
GlFacts GlFactsFromReport(const Report& report) {
    GlFacts facts;
    const OpenGlSection& gl = report.openGl;
    if (const VendorInfo* vendor = gl.hasContext ? VendorOfText(gl.vendor) : nullptr) {
        facts.vendorName = Narrow(vendor->allowKeyName);
        facts.allowSetting = SettingAsShown(report.settings, VendorSettingRow(*vendor, VendorSetting::AllowGl));
        facts.dateSetting = SettingAsShown(report.settings, VendorSettingRow(*vendor, VendorSetting::GlDriverDate));
    }
    // For example, 1024 megabytes marked orMore become "1024 MB or more".
    if (gl.memory) facts.memoryFound = std::to_string(gl.memory->megabytes) + " MB" + (gl.memory->orMore ? " or more" : "");
    // The report does not show which bound was missed, so the error bound kAdapterMemoryErrorMb is
    // always given as the requirement.
    facts.memoryRequired = std::to_string(kAdapterMemoryErrorMb) + " MB";
    return facts;
}

// missing and the driver versions stay empty because a report's lines do not carry them; only the
// vendor and its two settings come from the device's name.
DeviceFacts DeviceFactsFromReport(const Report& report, const VulkanDevice& device) {
    DeviceFacts facts;
    if (const VendorInfo* vendor = device.name ? VendorOfText(*device.name) : nullptr) {
        facts.vendorName = Narrow(vendor->allowKeyName);
        facts.allowSetting = SettingAsShown(report.settings, VendorSettingRow(*vendor, VendorSetting::AllowVk));
        facts.dateSetting = SettingAsShown(report.settings, VendorSettingRow(*vendor, VendorSetting::VkDriverDate));
    }
    return facts;
}

// The OpenGL section's refusals as its lines show them.
void ExplainOpenGl(const Report& report, const GlFacts& facts, ApiExplanation& api) {
    const OpenGlSection& gl = report.openGl;
    const std::string name = "OpenGL";
    // The verdict comes from the result word, not from the reasons, so the reasons found in the
    // lines never change it.
    api.supported = (report.word & word::kGlSupportedMask) != 0;
    // The step is chosen in order: with a context the probe was releasing it; with a context
    // error, cleaning up after that failure; for a capture, the step its findings give; otherwise
    // still making the window and context.
    if (gl.abnormal) {
        // The strings and the verdict are written before the context is released.
        Reason reason = gl.hasContext ? ProbeEndReason(name, Shown(*gl.abnormal), "releasing its rendering context", "")
                        : !gl.contextError.empty()
                            ? ProbeEndReason(name, Shown(*gl.abnormal), "cleaning up after the failure above", "")
                        : facts.fromFindings
                            ? ProbeEndReason(name, Shown(*gl.abnormal), facts.endStep, "")
                            : ProbeEndReason(name, Shown(*gl.abnormal), "making its window and rendering context", "");
        api.reasons.push_back(reason);
    }
    // A context error is always reported, even after an abnormal end; without an error, a missing
    // context is reported only when the probe did not end abnormally, since that end already
    // explains it.
    if (!gl.contextError.empty()) {
        Reason reason = Made(ReasonKind::NoContext, "no OpenGL rendering context could be made (\"" + gl.contextError + "\")",
                             "", name);
        api.reasons.push_back(reason);
    } else if (!gl.hasContext && !gl.abnormal) {
        api.reasons.push_back(Made(ReasonKind::NoContext, "no OpenGL rendering context could be made", "", name));
    }
    // Every check below reads the context's vendor, memory, version or date, which only a made
    // context provides.
    if (!gl.hasContext) return;

    const std::string& vendorName = facts.vendorName;
    // The memory line is judged by its remark matching the below-2 GB template exactly; any other
    // remark adds no memory reason.
    if (gl.memory && gl.memory->remark == LineTemplateText(line::kMemoryBelow2Gb)) {
        Reason reason;
        reason.kind = ReasonKind::TooLittleMemory;
        reason.found = facts.memoryFound;
        reason.required = facts.memoryRequired;
        reason.text = "too little memory on the adapter " + gl.memory->caption + " (found " + reason.found + ", " +
                      reason.required + " needed)";
        Finish(reason, vendorName, name);
        api.reasons.push_back(reason);
    }
    if (gl.versionTooOld) {
        Reason reason;
        reason.kind = ReasonKind::OpenGlTooOld;
        reason.found = gl.version;
        reason.required = "4.5";
        reason.text = "the OpenGL version is " + gl.version + ", and 4.5 is required";
        Finish(reason, vendorName, name);
        api.reasons.push_back(reason);
    }
    // A driver date that is present but not ok gives a DriverTooOld reason; an absent date gives
    // none.
    if (gl.driverDate && !gl.driverDate->ok) {
        Reason reason = DriverDateReason(*gl.driverDate, vendorName, facts.dateSetting);
        Finish(reason, vendorName, name);
        api.reasons.push_back(reason);
    }
    // The memory line names the adapter of the context's vendor; without it there was none.
    if (!vendorName.empty() && !gl.memory && !api.supported) {
        api.reasons.push_back(Made(ReasonKind::AdapterNotListed,
                                   "no listed adapter is " + vendorName + "'s, so its memory and driver could not be checked",
                                   vendorName, name));
    }
    // A vendor with settings keys is refused by its Allow setting; a vendor with no keys can never
    // be allowed and is named by the raw vendor string.
    if (gl.vendorNotSupported) {
        Reason reason;
        if (!vendorName.empty()) {
            reason.kind = ReasonKind::VendorRefused;
            reason.setting = facts.allowSetting;
            reason.text = "the settings do not allow " + vendorName + " for OpenGL" +
                          (reason.setting.empty() ? "" : " (" + reason.setting + ")");
        } else {
            reason.kind = ReasonKind::VendorUnknown;
            reason.found = gl.vendor;
            reason.text = "the OpenGL vendor \"" + gl.vendor + "\" is none quorvel supports";
        }
        Finish(reason, vendorName, name);
        api.reasons.push_back(reason);
    }
    // A refused verdict with no reason found in the lines still gets one, so MainReason always has
    // something to return for it.
    if (!api.supported && api.reasons.empty()) {
        api.reasons.push_back(Made(ReasonKind::Unexplained, "the report shows no reason", vendorName, name));
    }
}

// Whole-text equality with the line's template; MatchLine is used where a value has to be read
// back out of the line.
bool IsLine(const std::string& text, const ReportLine& line) { return text == LineTemplateText(line); }

// A line of the program's own as the parser keeps it.
template <typename... Args>
std::string Utf8Line(const ReportLine& line, const Args&... args) {
    std::wstring text = LineText(line, args...);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return NarrowUtf8(text);
}

// The section's own failure lines in plain words.
struct VkLineWords {
    ReportLine line;
    ReasonKind kind;
    const char* words;
};
// ExplainVulkan tries every entry against each error, and a later match overwrites an earlier one.
constexpr VkLineWords kVkLineWords[] = {
    {line::kInvalidLoader, ReasonKind::NoVulkan, "the Vulkan loader could not be opened: no Vulkan runtime is installed"},
    {line::kInstanceExtensionMissing, ReasonKind::NoVulkan, "the Vulkan driver lacks a required instance extension"},
    {line::kCreateInstanceFailed, ReasonKind::NoVulkan, "the Vulkan instance could not be created"},
    {line::kEnumerationFails, ReasonKind::NoDevice, "the physical devices could not be listed"},
    {line::kNoDevices, ReasonKind::NoDevice, "no Vulkan physical device was found"},
    {line::kNullDevice, ReasonKind::NoDevice, "the driver listed a device that does not exist (a null handle)"},
};

// The Vulkan probe's steps in plain words, and the one driver call a step makes, where it
// makes one ("%s" is the device).
struct VkStepWords {
    VkStep step;
    const char* words;
    const char* call;
};
// An empty call means the step makes no single driver call worth naming, and ProbeEndReason then
// leaves out the parentheses.
constexpr VkStepWords kVkStepWords[] = {
    {VkStep::Loader, "opening the Vulkan loader", ""},
    {VkStep::InstanceExtensions, "reading the instance extensions", "vkEnumerateInstanceExtensionProperties"},
    {VkStep::CreateInstance, "creating the instance", "vkCreateInstance"},
    {VkStep::DeviceCount, "counting the physical devices", "vkEnumeratePhysicalDevices"},
    {VkStep::DeviceList, "listing the physical devices", "vkEnumeratePhysicalDevices"},
    {VkStep::DeviceExtensions, "reading the extensions of %s", "vkEnumerateDeviceExtensionProperties"},
    {VkStep::DeviceProperties, "reading the properties and features of %s", ""},
    {VkStep::DeviceMemory, "reading the memory properties of %s", "vkGetPhysicalDeviceMemoryProperties"},
    {VkStep::DeviceQueueFamilies, "reading the queue families of %s", "vkGetPhysicalDeviceQueueFamilyProperties"},
    {VkStep::DestroyInstance, "destroying the instance", "vkDestroyInstance"},
};

// Only the first "%s" is replaced. Example: DeviceMemory for "GPU X" gives "reading the memory
// properties of GPU X" with the call vkGetPhysicalDeviceMemoryProperties. A step not in the table
// gives a reason with no step and no call.
Reason VulkanStepEnd(const EndShown& end, VkStep step, const std::string& device) {
    for (const VkStepWords& words : kVkStepWords) {
        if (words.step != step) continue;
        std::string text = words.words;
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, device);
        return ProbeEndReason("Vulkan", end, text, words.call);
    }
    return ProbeEndReason("Vulkan", end, "", "");
}

// Where the Vulkan probe ended, from the last lines its report shows. Where those lines fit
// several steps, the reason says so.
Reason VulkanEndFromLines(const VulkanSection& vk, const ProbeEnd& end) {
    const std::string api = "Vulkan";
    // The first device whose probe ended abnormally decides the step; the devices after it were
    // never reached.
    for (size_t i = 0; i < vk.devices.size(); ++i) {
        const VulkanDevice& device = vk.devices[i];
        if (!device.abnormal) continue;
        const std::string which = device.name ? *device.name : "device " + std::to_string(i);
        // A memory verdict, or a missing memory entry point, shows that the memory step was
        // passed, so the probe ended in the next step, the queue families.
        const bool memoryDone =
            !device.memoryVerdict.empty() ||
            std::find(device.errors.begin(), device.errors.end(),
                      Utf8Line(line::kEntryPointMissing, "vkGetPhysicalDeviceMemoryProperties")) != device.errors.end();
        Reason reason;
        if (memoryDone) {
            reason = VulkanStepEnd(Shown(*device.abnormal), VkStep::DeviceQueueFamilies, which);
        } else if (device.name) {
            reason = VulkanStepEnd(Shown(*device.abnormal), VkStep::DeviceMemory, which);
        } else {
            reason = ProbeEndReason(api, Shown(*device.abnormal), "reading the extensions and properties of " + which, "");
            reason.onlyCapture = "which of the device's steps it was in";
        }
        reason.device = device.name.value_or("");
        return reason;
    }
    Reason reason;
    // The supported-vendors word is written after every device, so the probe ended while
    // destroying the instance.
    if (vk.supportedVendorsWord) {
        reason = VulkanStepEnd(Shown(end), VkStep::DestroyInstance, "");
    } else if (vk.enumerated) {
        // The index is 0-based like "device i" above: with two devices listed, the probe ended
        // while reading "device 2", the third.
        reason = ProbeEndReason(api, Shown(end),
                                vk.devices.empty() ? "listing the physical devices or reading the first of them"
                                                   : "reading device " + std::to_string(vk.devices.size()),
                                "");
        reason.onlyCapture = "which step it was in";
    } else if (vk.instanceCreated) {
        reason = VulkanStepEnd(Shown(end), VkStep::DeviceCount, "");
    } else {
        reason = ProbeEndReason(api, Shown(end), "opening the Vulkan loader or creating its instance", "");
        reason.onlyCapture = "which step it was in";
    }
    return reason;
}

// Only devices whose verdict is NotSupported get reasons. before marks where this device's reasons
// start, so the checks at the end can tell whether its lines gave any reason.
void ExplainDevice(size_t index, const VulkanDevice& device, const DeviceFacts& facts, ApiExplanation& api) {
    const std::string name = "Vulkan";
    if (device.verdict != VulkanDevice::Verdict::NotSupported) return;
    const std::string which = device.name ? *device.name : "device " + std::to_string(index);
    const std::string& vendorName = facts.vendorName;
    const size_t before = api.reasons.size();
    // Each reason is tied to the device, prefixed with its name ("device 1: ...") and finished
    // with the device's vendor.
    auto add = [&](Reason reason) {
        reason.device = device.name.value_or("");
        reason.text = which + ": " + reason.text;
        Finish(reason, vendorName, name);
        api.reasons.push_back(std::move(reason));
    };
    // A refused or unknown vendor is the only reason given for the device; its other lines are not
    // explained.
    if (device.vendorNotSupported) {
        Reason reason;
        reason.kind = ReasonKind::VendorRefused;
        reason.setting = facts.allowSetting;
        reason.text = "the settings do not allow " + vendorName + " for Vulkan" +
                      (reason.setting.empty() ? "" : " (" + reason.setting + ")");
        if (vendorName.empty()) {
            // The settings have keys for NVIDIA, AMD and Intel only; any other vendor never counts.
            reason.kind = ReasonKind::VendorUnknown;
            reason.text = "its vendor is none quorvel supports";
            if (!facts.fromFindings) reason.onlyCapture = "the device's vendor";
        }
        add(reason);
        return;
    }
    // Each error line becomes one reason; a line matching none of the known templates is quoted as
    // the driver's own answer.
    for (const std::string& error : device.errors) {
        Reason reason;
        if (IsLine(error, line::kAdapterInfoNotFound)) {
            reason.kind = ReasonKind::AdapterNotListed;
            reason.text = "no listed adapter is of the device's vendor";
        } else if (IsLine(error, line::kVendorMismatch)) {
            reason.kind = ReasonKind::VendorMismatch;
            reason.text = "its vendor is not the OpenGL context's";
        } else if (IsLine(error, line::kWrongDriverVersion)) {
            reason.kind = ReasonKind::DriverVersionTooOld;
            reason.found = facts.versionFound;
            reason.required = facts.versionRequired;
            reason.text = "the driver version" + (reason.found.empty() ? "" : " " + reason.found) + " is older than " +
                          (vendorName.empty() ? std::string("its vendor") : vendorName) + "'s oldest supported one" +
                          (reason.required.empty() ? "" : ", " + reason.required);
            if (!facts.fromFindings) reason.onlyCapture = "the driver version found and the one required";
        } else if (IsLine(error, line::kNoQueueFamily)) {
            reason.kind = ReasonKind::NoQueueFamily;
            reason.text = "the driver lists no queue family";
        } else {
            reason.kind = ReasonKind::NoVulkan;
            reason.text = "the driver answered \"" + error + "\"";
        }
        add(reason);
    }
    if (device.driverDate && !device.driverDate->ok) {
        add(DriverDateReason(*device.driverDate, vendorName, facts.dateSetting));
    }
    // Example: heaps of 512 and 1536 give "(largest heap listed: 1536 MB)"; with no heaps the
    // found value and its parenthesis are left out.
    if (device.memoryVerdict == LineTemplateText(line::kVkMemoryBelow2Gb)) {
        Reason reason;
        reason.kind = ReasonKind::TooLittleMemory;
        int32_t largest = 0;
        for (const VulkanDevice::Heap& heap : device.heaps) largest = std::max(largest, heap.megabytes);
        if (!device.heaps.empty()) reason.found = std::to_string(largest) + " MB";
        const std::string bound = std::to_string(kVkDeviceLocalHeapMinimumMiB) + " MiB";
        reason.required = "above " + bound;
        reason.text = "no device-local memory heap above " + bound +
                      (reason.found.empty() ? std::string() : " (largest heap listed: " + reason.found + ")");
        add(reason);
    }
    // With findings, the reason is added only when capabilities are missing. From a report alone,
    // it is added only when the lines gave this device no other reason, since a refused verdict
    // with nothing else shown leaves a missing capability.
    if (facts.fromFindings ? !facts.missing.empty() : api.reasons.size() == before) {
        Reason reason;
        reason.kind = ReasonKind::MissingCapabilities;
        reason.missing = facts.missing;
        reason.text = facts.fromFindings ? "the device lacks the required " + ListText(facts.missing)
                                         : "the device lacks a required capability";
        if (!facts.fromFindings) reason.onlyCapture = "which capabilities it lacks";
        add(reason);
    } else if (!facts.fromFindings && api.reasons.size() > before && api.reasons[before].onlyCapture.empty()) {
        // The verdict line stands for every reason at once: the lines above leave it open.
        api.reasons[before].onlyCapture = "whether the device also lacks a capability";
    }
}

// The probe's end comes first, then the section's own error lines, then each device's reasons,
// then a fallback when a refused verdict has no reason.
void ExplainVulkan(const Report& report, const VulkanFacts& facts, ApiExplanation& api) {
    const VulkanSection& vk = report.vulkan;
    const std::string name = "Vulkan";
    api.supported = (report.word & word::kVkSupportedMask) != 0;
    // A device's abnormal end overrides the section's, and the last such device wins.
    const ProbeEnd* end = vk.abnormal ? &*vk.abnormal : nullptr;
    for (const VulkanDevice& device : vk.devices) {
        if (device.abnormal) end = &*device.abnormal;
    }
    if (end) {
        // A capture whose probe stopped between steps tells no more than its lines.
        Reason reason = facts.end ? *facts.end : VulkanEndFromLines(vk, *end);
        if (facts.fromFindings) reason.onlyCapture.clear();
        api.reasons.push_back(reason);
    }
    for (const std::string& error : vk.errors) {
        // An incomplete enumeration gives no reason of its own.
        if (IsLine(error, line::kEnumerationIncomplete)) continue;
        Reason reason = Made(ReasonKind::NoVulkan, "the Vulkan loader or driver answered \"" + error + "\"", "", name);
        for (const VkLineWords& words : kVkLineWords) {
            if (MatchLine(words.line, error)) reason = Made(words.kind, words.words, "", name);
        }
        // A missing entry point keeps the kind chosen above and only names the function the loader
        // did not give.
        if (const auto missing = MatchLine(line::kEntryPointMissing, error)) {
            reason.text = "the Vulkan loader gave no " + std::string(missing->Text(0));
        }
        api.reasons.push_back(reason);
    }
    for (size_t i = 0; i < vk.devices.size(); ++i) {
        // Facts are matched to report devices by index; a plain report has no device facts, so
        // every device falls back to DeviceFactsFromReport.
        ExplainDevice(i, vk.devices[i],
                      i < facts.devices.size() ? facts.devices[i] : DeviceFactsFromReport(report, vk.devices[i]), api);
    }
    if (!api.supported && api.reasons.empty()) {
        // An enumeration that listed no device is explained as NoDevice rather than left
        // unexplained.
        api.reasons.push_back(vk.enumerated && vk.devices.empty()
                                  ? Made(ReasonKind::NoDevice, "no physical device was listed", "", name)
                                  : Made(ReasonKind::Unexplained, "the report shows no reason", "", name));
    }
}

}  // namespace

// Optional strings become JSON null when empty; kind, text and next are always written, and
// missing is always an array.
nlohmann::json ReasonJson(const Reason& reason) {
    auto text = [](const std::string& value) { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value); };
    return {{"kind", ReasonKindName(reason.kind)},
            {"vendor", text(reason.vendor)},
            {"device", text(reason.device)},
            {"text", reason.text},
            {"found", text(reason.found)},
            {"required", text(reason.required)},
            {"setting", text(reason.setting)},
            {"missing", reason.missing},
            {"step", text(reason.step)},
            {"call", text(reason.call)},
            {"next", reason.next},
            {"onlyACaptureTells", text(reason.onlyCapture)}};
}

namespace {

// The verdict is given as a word and each reason through ReasonJson, in the order it was added.
nlohmann::json ApiJson(const ApiExplanation& api) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const Reason& reason : api.reasons) reasons.push_back(ReasonJson(reason));
    return {{"verdict", api.supported ? "supported" : "not supported"}, {"reasons", reasons}};
}

void WriteReasons(std::ostream& out, const std::vector<Reason>& reasons) {
    for (const Reason& reason : reasons) {
        // Texts from the report or the capture may hold control characters: never a terminal's.
        out << "    - " << TerminalText(reason.text) << "\n      next step: " << TerminalText(reason.next) << "\n";
        // onlyCapture is always one of this file's own fixed phrases, so it is written without
        // TerminalText.
        if (!reason.onlyCapture.empty()) out << "      only a capture tells " << reason.onlyCapture << "\n";
    }
}

}  // namespace

// Overwrites api and vendor each time, so finishing a reason again with other values also
// recomputes its next step.
void FinishReason(Reason& reason, const std::string& vendor, const std::string& api) {
    reason.api = api;
    reason.vendor = vendor;
    reason.next = NextStep(reason, vendor, api);
}

// Joins with commas and a final "and": {"a","b","c"} gives "a, b and c", one name is returned
// alone, and no names give an empty string.
std::string ListText(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// These names are the kind values in the JSON output; a value outside the enumerators reads as
// "unexplained".
const char* ReasonKindName(ReasonKind kind) {
    switch (kind) {
    case ReasonKind::NoAdapter: return "no-adapter";
    case ReasonKind::AdapterListFailed: return "adapter-list-failed";
    case ReasonKind::VendorRefused: return "vendor-refused";
    case ReasonKind::VendorUnknown: return "vendor-unknown";
    case ReasonKind::TooLittleMemory: return "too-little-memory";
    case ReasonKind::DriverTooOld: return "driver-too-old";
    case ReasonKind::DriverVersionTooOld: return "driver-version-too-old";
    case ReasonKind::MissingCapabilities: return "missing-capabilities";
    case ReasonKind::AdapterNotListed: return "adapter-not-listed";
    case ReasonKind::VendorMismatch: return "vendor-mismatch";
    case ReasonKind::NoQueueFamily: return "no-queue-family";
    case ReasonKind::NoContext: return "no-context";
    case ReasonKind::OpenGlTooOld: return "opengl-too-old";
    case ReasonKind::NoVulkan: return "no-vulkan";
    case ReasonKind::NoDevice: return "no-device";
    case ReasonKind::ProbeCrashed: return "probe-crashed";
    case ReasonKind::ProbeNoAnswer: return "probe-no-answer";
    case ReasonKind::Unexplained: return "unexplained";
    }
    return "unexplained";
}

namespace {

// ---- A capture: the lines of its report, completed by the findings of its replay ---------

// "Allow VK Intel = 0": a settings key as the report shows it set.
std::string SettingByKey(const SettingsBlock& settings, const std::wstring& key) {
    const std::string name = NarrowUtf8(key);
    for (const SettingsBlock::Key& shown : settings.keys) {
        if (!name.empty() && shown.name == name) return shown.name + " = " + shown.text;
    }
    return "";
}

// A vendor FindVendor does not know gets an empty name, which the explainers treat as unsupported.
std::string VendorName(VendorCode vendor) {
    const VendorInfo* info = FindVendor(vendor);
    return info ? Narrow(info->allowKeyName) : "";
}

}  // namespace

// The NVIDIA scheme keeps the major version in the top 10 bits and the minor in the next 8: (472
// << 22) | (12 << 14) prints as "472.12". Any other vendor's version is printed in hex, so 0x1234
// prints as "0x1234".
std::string VkDriverVersionText(VendorCode vendor, uint32_t version) {
    const VendorInfo* info = FindVendor(vendor);
    if (info && info->vkDriverVersion == VkDriverVersionScheme::Nvidia) {
        char text[24];
        std::snprintf(text, sizeof text, "%u.%02u", version >> 22, (version >> 14) & 0xFF);
        return text;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(version));
    return text;
}

namespace {

// Where the OpenGL probe was when it ended: after its strings arrived it was releasing the
// context; before, making the window (or display) and the context, several calls each.
std::string GlEndStep(const GlFindings& gl) {
    if (!gl.answersLost) return "releasing its rendering context";
    if (gl.end.step && gl.end.step->step == kGlDisplayReadyStep) return "making its rendering context";
    return "making its window and rendering context";
}

// Unlike a report, the findings give the bound that was actually missed; a zero bound falls back
// to kAdapterMemoryErrorMb. The found memory carries no "or more".
GlFacts GlFactsFromFindings(const Report& report, const GlFindings& gl) {
    GlFacts facts;
    facts.fromFindings = true;
    facts.vendorName = VendorName(gl.context.glVendor);
    facts.allowSetting = SettingByKey(report.settings, gl.checks.permission.key);
    facts.dateSetting = SettingByKey(report.settings, gl.checks.driverDate.requiredDateKey);
    if (gl.checks.memory.found) facts.memoryFound = std::to_string(gl.checks.memory.record.memoryMb) + " MB";
    const uint32_t bound = gl.checks.memory.MissedBoundMb();
    facts.memoryRequired = std::to_string(bound != 0 ? bound : kAdapterMemoryErrorMb) + " MB";
    facts.endStep = GlEndStep(gl);
    return facts;
}

// The name is a fixed-size array that may lack a terminator, so strnlen caps it at its size before
// the Latin-1 to UTF-8 conversion. Before the properties were queried, the name is "device N".
std::string DeviceName(const VkDeviceAnswers& device, size_t index) {
    if (!device.propertiesQueried) return "device " + std::to_string(index);
    const char* name = device.properties.deviceName;
    return Latin1ToUtf8(std::string(name, strnlen(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
}

VulkanFacts VulkanFactsFromFindings(const Report& report, const RunRecord& record) {
    VulkanFacts facts;
    facts.fromFindings = true;
    const VulkanFindings& found = record.vulkanFindings;
    const std::vector<VkDeviceAnswers>& answers = record.vulkan.answers.devices;
    // The report lists the devices that are no null handle, in the driver's order.
    for (size_t i = 0; i < found.devices.size() && i < answers.size(); ++i) {
        if (answers[i].nullHandle) continue;
        const VkDeviceFindings& device = found.devices[i];
        DeviceFacts d;
        d.fromFindings = true;
        const VendorCode vendor = device.driver.vendor;
        d.vendorName = VendorName(vendor);
        d.allowSetting = SettingByKey(report.settings, device.permission.key);
        d.dateSetting = SettingByKey(report.settings, device.driver.requiredDateKey);
        d.missing = device.missingRequirements;
        if (device.driver.check == VkDriverCheck::WrongVersion) {
            d.versionFound = VkDriverVersionText(vendor, device.driver.driverVersion);
            d.versionRequired = VkDriverVersionText(vendor, device.driver.minimumVersion);
        }
        facts.devices.push_back(std::move(d));
    }
    // Only an abnormal end with a known step is taken; otherwise facts.end stays empty and
    // ExplainVulkan infers the step from the lines.
    if (found.end.Abnormal() && found.end.step) {
        const ProbeStep step = *found.end.step;
        // An index past the answers, as for the instance steps, gives an empty device name, so no
        // name is put into the step's words.
        const std::string device =
            step.index < answers.size() ? DeviceName(answers[step.index], step.index) : "";
        Reason end = VulkanStepEnd(Shown(found.end), static_cast<VkStep>(step.step), device);
        // The reason is tied to a device only for a device step whose properties were read, so a
        // made-up "device N" is never stored as the device.
        if (IsDeviceStep(static_cast<VkStep>(step.step)) && step.index < answers.size() &&
            answers[step.index].propertiesQueried) {
            end.device = device;
        }
        facts.end = end;
    }
    return facts;
}

}  // namespace

// Refusals by the settings are passed over when a reason of another kind exists: [VendorRefused,
// DriverTooOld] gives DriverTooOld. With only refusals the first one is returned, and a supported
// API or one with no reasons gives null.
const Reason* MainReason(const ApiExplanation& api) {
    if (api.supported || api.reasons.empty()) return nullptr;
    for (const Reason& reason : api.reasons) {
        if (reason.kind != ReasonKind::VendorRefused) return &reason;
    }
    return &api.reasons.front();
}

Explanation ExplainReport(const std::string& file, const Report& report) {
    Explanation explanation;
    explanation.file = file;
    explanation.source = "report";
    const size_t slash = file.find_last_of("/\\");
    // Only the part after the last '/' or '\' is parsed; a name that does not parse leaves
    // computer and date empty.
    if (const auto name = ParseReportFileName(slash == std::string::npos ? file : file.substr(slash + 1))) {
        explanation.computer = name->computer;
        explanation.date = name->date;
    }
    explanation.word = report.word;
    for (const std::string& error : report.adapters.errors) {
        explanation.machine.push_back(
            Made(ReasonKind::AdapterListFailed, "listing the adapters failed (\"" + error + "\")", "", ""));
    }
    // An adapter count of zero or less is reported as NoAdapter only when listing did not fail,
    // since a failure already explains the empty list.
    if (report.adapters.activeCount <= 0 && report.adapters.errors.empty()) {
        explanation.machine.push_back(
            Made(ReasonKind::NoAdapter, "no adapter was listed, so the graphics driver may not be installed", "", ""));
    }
    ExplainOpenGl(report, GlFactsFromReport(report), explanation.openGl);
    // An empty VulkanFacts has fromFindings false and no devices, so every device is explained
    // from the report's lines alone.
    ExplainVulkan(report, VulkanFacts(), explanation.vulkan);
    return explanation;
}

Explanation ExplainCapture(const std::string& file, const Capture& capture, const RunRecord& record) {
    const Report report = ShownReport(record);
    // ExplainReport supplies the adapter reasons and the word; its computer, date and API
    // explanations are replaced below.
    Explanation explanation = ExplainReport(file, report);
    explanation.source = "capture";
    explanation.platform = capture.platform;
    // The computer and the minute as the name of the report quorvel wrote there shows them.
    explanation.computer = NarrowUtf8(capture.computer);
    // Cleared first, so a log name that does not parse leaves the date empty and the computer as
    // the capture gives it.
    explanation.date.clear();
    if (const auto name = ParseReportFileName(NarrowUtf8(LogFileName(capture.computer, capture.time)))) {
        explanation.computer = name->computer;
        explanation.date = name->date;
    }
    // Reset so the capture's reasons replace the report-only ones rather than being added after
    // them.
    explanation.openGl = ApiExplanation();
    explanation.vulkan = ApiExplanation();
    ExplainOpenGl(report, GlFactsFromFindings(report, record.glFindings), explanation.openGl);
    ExplainVulkan(report, VulkanFactsFromFindings(report, record), explanation.vulkan);
    return explanation;
}

// The file, computer, platform and reason texts go through TerminalText; empty values are written
// as "not known".
void WriteExplanationText(std::ostream& out, const Explanation& e) {
    out << TerminalText(e.file) << " (" << e.source << ")\n";
    out << "  computer: " << (e.computer.empty() ? "not known" : TerminalText(e.computer)) << "\n";
    out << "  date: " << (e.date.empty() ? "not known" : e.date) << "\n";
    out << "  platform: " << (e.platform.empty() ? "not shown in a report" : TerminalText(e.platform)) << "\n";
    out << "  word: " << WordText(e.word) << " (" << VerdictText(e.word) << ")\n";
    // The adapters heading appears only when there are adapter reasons; the two API lines always
    // do.
    if (!e.machine.empty()) {
        out << "  adapters:\n";
        WriteReasons(out, e.machine);
    }
    out << "  OpenGL: " << (e.openGl.supported ? "supported" : "not supported") << "\n";
    WriteReasons(out, e.openGl.reasons);
    out << "  Vulkan: " << (e.vulkan.supported ? "supported" : "not supported") << "\n";
    WriteReasons(out, e.vulkan.reasons);
    out << "\n";
}

// Optional fields become null when empty; the word is written both as text and as its number.
void ExplanationJsonWriter::Add(const Explanation& e) {
    nlohmann::json machine = nlohmann::json::array();
    for (const Reason& reason : e.machine) machine.push_back(ReasonJson(reason));
    auto text = [](const std::string& value) { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value); };
    const nlohmann::json document = {{"file", e.file},
                                     {"source", e.source},
                                     {"computer", text(e.computer)},
                                     {"date", text(e.date)},
                                     {"platform", text(e.platform)},
                                     {"word", WordText(e.word)},
                                     {"wordValue", e.word},
                                     {"verdict", VerdictText(e.word)},
                                     {"adapters", machine},
                                     {"opengl", ApiJson(e.openGl)},
                                     {"vulkan", ApiJson(e.vulkan)}};
    // The first document opens the array and each later one is preceded by a comma, so the output
    // is valid only once End has been called.
    out_ << (first_ ? "[\n" : ",\n") << JsonLine(document);
    first_ = false;
}

// With no document added this writes "[]", so an empty run still produces a valid JSON array.
void ExplanationJsonWriter::End() { out_ << (first_ ? "[]\n" : "\n]\n"); }

}  // namespace quorvel::support
