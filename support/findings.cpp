/*
 * Turns what a machine showed into MachineFindings: adapter findings, plus one list of Finding
 * values each for OpenGL and for Vulkan, every value carrying a kind, a cause and the words to
 * show. FindingsFromReport reads a parsed Report alone. FindingsFromRecord replays a RunRecord but
 * takes its texts (captions, strings, settings rows) from a Report of that record, so both paths
 * give one machine the same values. Each path fills the adapters, then OpenGL, then Vulkan, and
 * calls MarkInformation last, because that needs both APIs' supported flags. Where a report's
 * lines leave something open, onlyCapture names what only a capture would tell.
 */
#include "support/findings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/run_record.h"
#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "opengl/opengl_probe.h"
#include "opengl/opengl_wire.h"
#include "support/report_parser.h"
#include "support/shown_report.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

// yyyymmdd as "yyyy-mm-dd"; a number that is no date stays as it is.
std::string DateText(int64_t date) {
    // Splits the number by its decimal places: 20230415 gives year 2023, month 4 and day 15,
    // written "2023-04-15".
    const int64_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    // Anything outside 1000-01-01..9999-12-31, or with a month or day out of range, comes back as
    // its digits: 20231301 has month 13 and stays "20231301".
    if (date < 10000101 || date > 99991231 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::to_string(date);
    }
    char text[16];
    // Sixteen bytes hold the ten characters of "yyyy-mm-dd" and the terminating null with room to
    // spare.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day));
    return text;
}

VendorCode VendorOfText(const std::string& utf8) {
    // ClassifyVendor takes a wide C string, so the UTF-8 text is widened first; data() of a
    // std::wstring is null-terminated.
    std::wstring text = WidenUtf8(utf8);
    return ClassifyVendor(text.data());
}

// The vendor as the settings name it ("NVIDIA", "AMD", "Intel"); empty for any other.
std::string VendorName(VendorCode vendor) {
    // A code that FindVendor does not know gives a null pointer, and so an empty name; the empty
    // name is what later turns a refusal into VendorUnknown.
    const VendorInfo* info = FindVendor(vendor);
    return info ? NarrowUtf8(info->allowKeyName) : "";
}

// "Allow VK Intel = 0": the key of that settings row as the report shows it set.
std::string SettingAsShown(const SettingsBlock& settings, size_t row) {
    // A row past the keys the report shows gives an empty text rather than reading out of range.
    if (row >= settings.keys.size()) return "";
    return settings.keys[row].name + " = " + settings.keys[row].text;
}
// Finds the row by its key's name instead of its place, for callers that hold a key. An empty key
// never matches, so it gives ""; with duplicate names the first row wins.
std::string SettingByKey(const SettingsBlock& settings, const std::wstring& key) {
    const std::string name = NarrowUtf8(key);
    for (const SettingsBlock::Key& shown : settings.keys) {
        if (!name.empty() && shown.name == name) return shown.name + " = " + shown.text;
    }
    return "";
}


// The cause defaults to None for kinds that carry none.
Finding Make(FindingKind kind, FindingCause cause = FindingCause::None) {
    Finding finding;
    finding.kind = kind;
    finding.cause = cause;
    return finding;
}

// ---- Where a probe ended -------------------------------------------------------------------

// The OpenGL probe's steps in words; a report that cannot tell which one names both.
constexpr const char* kGlMakingWindow = "making its window";
// Several of these four step texts may stand in one finding when the report cannot tell them
// apart.
constexpr const char* kGlMakingContext = "making its rendering context";
constexpr const char* kGlReleasing = "releasing its rendering context";
constexpr const char* kGlCleaningUp = "cleaning up after the failure above";

// The Vulkan probe's steps in words ("%s" is the device).
struct VkStepWords {
    VkStep step;
    const char* words;
};
// Looked up linearly by VkStepText; a step missing from the table has no words and gives an empty
// text.
constexpr VkStepWords kVkStepWords[] = {
    {VkStep::Loader, "opening the Vulkan loader"},
    {VkStep::InstanceExtensions, "reading the instance extensions"},
    {VkStep::CreateInstance, "creating the instance"},
    {VkStep::DeviceCount, "counting the physical devices"},
    {VkStep::DeviceList, "listing the physical devices"},
    {VkStep::DeviceExtensions, "reading the extensions of %s"},
    {VkStep::DeviceProperties, "reading the properties and features of %s"},
    {VkStep::DeviceMemory, "reading the memory properties of %s"},
    {VkStep::DeviceQueueFamilies, "reading the queue families of %s"},
    {VkStep::DestroyInstance, "destroying the instance"},
};

// Puts the device into the first "%s": DeviceMemory with "GPU A" gives "reading the memory
// properties of GPU A". Steps without "%s" ignore the device, so callers pass "" for them.
std::string VkStepText(VkStep step, const std::string& device) {
    for (const VkStepWords& words : kVkStepWords) {
        if (words.step != step) continue;
        std::string text = words.words;
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, device);
        return text;
    }
    return "";
}
// The one driver call the step makes, where it makes one.
std::string VkStepCall(VkStep step) {
    // Checked against kVkStepCount before StepInfo is asked, so a step value read from a capture
    // that lies outside the known steps gives "" instead of an out-of-range lookup.
    if (static_cast<size_t>(step) >= kVkStepCount) return "";
    const std::optional<VkEntry> call = StepInfo(step).call;
    return call ? VkEntryName(*call) : "";
}

// A timed-out probe is one that gave no answer; every other outcome is filed as a crash.
Finding ProbeEndFinding(const ProbeEnd& end, std::vector<std::string> steps, std::string call) {
    Finding finding = Make(end.outcome == ProbeEnd::Outcome::TimedOut ? FindingKind::ProbeNoAnswer
                                                                       : FindingKind::ProbeCrashed);
    // A report shows the outcome and its code, never the step.
    finding.end = ProbeEnd{end.outcome, end.code, std::nullopt};
    // The call is kept only when exactly one step is named: with two or three candidate steps no
    // single driver call can be blamed.
    finding.steps = std::move(steps);
    if (finding.steps.size() == 1) finding.call = std::move(call);
    return finding;
}

// Where the Vulkan probe may have ended, by the last lines its report shows (a capture whose
// probe stopped between steps tells no more). The device the end belongs to, when the lines show
// it, is set too.
Finding VkEndFromSection(const VulkanSection& vk, const ProbeEnd& end) {
    // Turns a list of steps into their texts, all with the same device words.
    auto steps = [](std::initializer_list<VkStep> list, const std::string& device) {
        std::vector<std::string> texts;
        for (VkStep step : list) texts.push_back(VkStepText(step, device));
        return texts;
    };
    // The first device that ended abnormally decides, and the search returns there; the section's
    // own end is then not used.
    for (size_t i = 0; i < vk.devices.size(); ++i) {
        const VulkanDevice& device = vk.devices[i];
        if (!device.abnormal) continue;
        // The device is named as the report names it, or by its place among the listed devices,
        // such as "device 0".
        const std::string which = device.name ? *device.name : "device " + std::to_string(i);
        // A shown memory verdict means the memory step finished. A missing
        // GetPhysicalDeviceMemoryProperties entry point means that step made no call, so the probe
        // had moved past it as well.
        bool memoryDone = !device.memoryVerdict.empty();
        for (const std::string& error : device.errors) {
            const ShownLineMeaning meaning = ReadShownLine(error);
            if (meaning.line == ShownLine::EntryPointMissing && meaning.argument == VkEntryName(VkEntry::GetPhysicalDeviceMemoryProperties)) {
                memoryDone = true;
            }
        }
        Finding finding;
        // Memory done leaves queue families; a shown name means properties were read, leaving
        // memory; with neither, the end lies in extensions or properties and cannot be narrowed.
        if (memoryDone) {
            finding = ProbeEndFinding(*device.abnormal, steps({VkStep::DeviceQueueFamilies}, which),
                                      VkStepCall(VkStep::DeviceQueueFamilies));
        } else if (device.name) {
            finding = ProbeEndFinding(*device.abnormal, steps({VkStep::DeviceMemory}, which),
                                      VkStepCall(VkStep::DeviceMemory));
        } else {
            finding = ProbeEndFinding(*device.abnormal, steps({VkStep::DeviceExtensions, VkStep::DeviceProperties}, which), "");
            finding.onlyCapture = "which of the device's steps it was in";
        }
        finding.device = device.name.value_or("");
        finding.subject = which;
        return finding;
    }
    // The SupportedVendors word follows the device list, so by then only destroying the instance
    // remains.
    if (vk.supportedVendorsWord) {
        return ProbeEndFinding(end, steps({VkStep::DestroyInstance}, ""), VkStepCall(VkStep::DestroyInstance));
    }
    // An instance that was created but never enumerated stopped while counting devices.
    if (vk.instanceCreated && !vk.enumerated) {
        return ProbeEndFinding(end, steps({VkStep::DeviceCount}, ""), VkStepCall(VkStep::DeviceCount));
    }
    Finding finding;
    // The next device's place is the number already shown: two devices shown names "device 2".
    // With none shown, reading the list itself is a candidate too.
    if (vk.enumerated) {
        const std::string next = "device " + std::to_string(vk.devices.size());
        finding = ProbeEndFinding(end,
                                  vk.devices.empty()
                                      ? steps({VkStep::DeviceList, VkStep::DeviceExtensions, VkStep::DeviceProperties}, next)
                                      : steps({VkStep::DeviceExtensions, VkStep::DeviceProperties}, next),
                                  "");
    } else {
        // Nothing shown past the instance leaves the loader, the instance extensions and the
        // instance creation as candidates.
        finding = ProbeEndFinding(end, steps({VkStep::Loader, VkStep::InstanceExtensions, VkStep::CreateInstance}, ""), "");
    }
    // Set only on the branches that end with several candidate steps; the single-step branches
    // return earlier.
    finding.onlyCapture = "which step it was in";
    return finding;
}

// ---- Whether a refusal is information ----------------------------------------------------

// A refusal the settings make on purpose is information while something else is supported.
void MarkInformation(MachineFindings& machine) {
    // Every finding is rewritten: a VendorRefused one becomes information while either API is
    // supported, and every other finding, or any refusal on a machine where nothing is supported,
    // gets false.
    const bool anything = machine.openGl.supported || machine.vulkan.supported;
    for (ApiFindings* api : {&machine.openGl, &machine.vulkan}) {
        for (Finding& finding : api->findings) finding.information = anything && finding.kind == FindingKind::VendorRefused;
    }
}

// In a remote session the card's Vulkan driver is often not reachable: what would read as a
// broken installation is the session's doing.
void RemoteSessionVulkan(bool remote, ApiFindings& vulkan) {
    // Nothing changes outside a remote session, nor while Vulkan works there.
    if (!remote || vulkan.supported) return;
    for (Finding& finding : vulkan.findings) {
        const bool instanceLevel = finding.cause == FindingCause::InstanceRefused ||
                                   finding.cause == FindingCause::EnumerationFailed ||
                                   finding.cause == FindingCause::NoDeviceListed;
        // Only findings about the instance and its device list, with no device as subject, are
        // rekinded; the cause is kept so the original failure stays readable.
        if (instanceLevel && finding.subject.empty()) finding.kind = FindingKind::RemoteSession;
    }
}

// Adds one Unexplained finding, and only when the API is unsupported and no other finding explains
// it; calling it twice adds nothing the second time.
void Unexplained(ApiFindings& api, const std::string& vendor) {
    if (api.supported || !api.findings.empty()) return;
    Finding finding = Make(FindingKind::Unexplained);
    finding.vendor = vendor;
    api.findings.push_back(finding);
}

// Lines that carry no cause of their own, such as a memory remark, give None.
FindingCause CauseOfLine(ShownLine line) {
    switch (line) {
    case ShownLine::NoWindow: return FindingCause::NoWindow;
    case ShownLine::NoPixelFormat: return FindingCause::NoPixelFormat;
    case ShownLine::FormatNotSet: return FindingCause::FormatNotSet;
    case ShownLine::EntryPointMissing: return FindingCause::EntryPointMissing;
    case ShownLine::InvalidLoader: return FindingCause::NoLoader;
    case ShownLine::InstanceExtensionMissing: return FindingCause::InstanceExtensionMissing;
    case ShownLine::CreateInstanceFailed: return FindingCause::InstanceRefused;
    case ShownLine::EnumerationFails: return FindingCause::EnumerationFailed;
    case ShownLine::NoDevices: return FindingCause::NoDeviceListed;
    case ShownLine::NullDevice: return FindingCause::NullDevice;
    default: return FindingCause::None;
    }
}

// A failure line of the Vulkan section (or of one device) as its finding; none for the lines
// that are no refusal of their own.
std::optional<Finding> VkLineFinding(const ShownLineMeaning& meaning) {
    // The cause is worked out before the switch so every branch shares it; the lines a device's
    // own loop handles (adapter, vendor, driver, queue family) reach the default and give nothing
    // here.
    const FindingCause cause = CauseOfLine(meaning.line);
    switch (meaning.line) {
    case ShownLine::EntryPointMissing: {
        Finding finding = Make(FindingKind::NoVulkan, cause);
        // For a missing entry point the line's argument is the name of the call the loader lacked.
        finding.call = meaning.argument;
        return finding;
    }
    case ShownLine::InvalidLoader:
    case ShownLine::InstanceExtensionMissing:
    case ShownLine::CreateInstanceFailed: return Make(FindingKind::NoVulkan, cause);
    case ShownLine::EnumerationFails:
    case ShownLine::NoDevices: return Make(FindingKind::NoDevice, cause);
    case ShownLine::NullDevice: {
        Finding finding = Make(FindingKind::NoDevice, cause);
        // For a null device the argument is kept as what was found.
        finding.found = meaning.argument;
        return finding;
    }
    default: return std::nullopt;
    }
}

// The device-level findings a report's lines and a capture's rules share; added with the
// device's name, its vendor and its words.
struct DeviceScope {
    // The report's own place, which can differ from the place in a capture's answers when null
    // handles are skipped.
    size_t place;         // among the devices the report lists
    std::string name;     // as shown; empty when not shown
    std::string subject;  // the name, or "device 2"
    std::string vendor;
    // A reference: the scope has to be used while the vector it adds to is alive, and each Add
    // appends to it.
    std::vector<Finding>& into;
    // Stamps the device's place, name, subject and vendor on every finding, so the checks that
    // call it set only the kind and its values.
    void Add(Finding finding) const {
        finding.place = place;
        finding.device = name;
        finding.subject = subject;
        // A vendor without rules is none the settings name, whatever the device's name says.
        finding.vendor = finding.kind == FindingKind::VendorUnknown ? "" : vendor;
        into.push_back(std::move(finding));
    }
};

// An empty vendor means the settings name none for it: VendorUnknown, and the setting is dropped
// since no row belongs to it.
Finding VendorRefusal(const std::string& vendor, const std::string& setting) {
    if (vendor.empty()) return Make(FindingKind::VendorUnknown);
    Finding finding = Make(FindingKind::VendorRefused);
    finding.setting = setting;
    return finding;
}

// Both dates are shown as "yyyy-mm-dd" when they read as dates.
Finding DriverDate(int64_t found, int64_t required, std::string setting) {
    Finding finding = Make(FindingKind::DriverTooOld);
    finding.found = DateText(found);
    finding.required = DateText(required);
    finding.setting = std::move(setting);
    return finding;
}

// The largest heap is what is shown: heaps of 512 and 1024 give "1024 MB". Without heaps, found
// stays empty while the required bound is still given.
Finding VkMemory(const std::vector<VulkanDevice::Heap>& heaps) {
    Finding finding = Make(FindingKind::TooLittleMemory);
    int32_t largest = 0;
    for (const VulkanDevice::Heap& heap : heaps) largest = std::max(largest, heap.megabytes);
    if (!heaps.empty()) finding.found = std::to_string(largest) + " MB";
    finding.required = "above " + std::to_string(kVkDeviceLocalHeapMinimumMiB) + " MiB";
    return finding;
}

// ---- A report's lines ----------------------------------------------------------------------

void AdaptersFromReport(const Report& report, MachineFindings& machine) {
    const AdapterSection& adapters = report.adapters;
    // Each error line of the adapter list is its own finding, with the line as found.
    for (const std::string& error : adapters.errors) {
        Finding finding = Make(FindingKind::AdapterListFailed);
        finding.found = error;
        machine.adapters.push_back(finding);
    }
    // An active adapter, or an error that already explains the list, leaves no further adapter
    // finding.
    if (adapters.activeCount > 0 || !adapters.errors.empty()) return;
    // The checks name listed adapters whether they drive the desktop or not: the OpenGL memory
    // line, and a device's driver date, which comes from a listed adapter of its vendor.
    std::string vendor, subject;
    bool listed = false;
    // The OpenGL memory line names an adapter, so one was listed: its caption becomes the subject
    // and its vendor comes from that caption.
    if (report.openGl.memory) {
        listed = true;
        subject = report.openGl.memory->caption;
        vendor = VendorName(VendorOfText(subject));
    }
    // Otherwise the first Vulkan device with a driver date proves a listed adapter; its vendor
    // comes from the device's name when shown, and no subject is set.
    for (const VulkanDevice& device : report.vulkan.devices) {
        if (listed || !device.driverDate) continue;
        listed = true;
        if (device.name) vendor = VendorName(VendorOfText(*device.name));
    }
    // A listed adapter that drives no desktop is NoActiveAdapter; none seen at all is NoAdapter,
    // which only a capture could confirm.
    Finding finding = Make(listed ? FindingKind::NoActiveAdapter : FindingKind::NoAdapter);
    finding.vendor = vendor;
    finding.subject = subject;
    finding.found = "0 active";
    if (!listed) finding.onlyCapture = "whether an adapter was listed that drives no desktop";
    machine.adapters.push_back(finding);
}

void OpenGlFromReport(const Report& report, ApiFindings& api) {
    const OpenGlSection& gl = report.openGl;
    // Support is read from the report's result word, not from the findings, so a supported API can
    // still carry findings.
    api.supported = (report.word & word::kGlSupportedMask) != 0;
    // The step is told by what was written: a context means its strings were out and only
    // releasing remained; an error line means the failure was being cleaned up; neither leaves
    // window or context.
    if (gl.abnormal) {
        // The strings and the verdict are written before the context is released.
        std::vector<std::string> steps = gl.hasContext              ? std::vector<std::string>{kGlReleasing}
                                         : !gl.contextError.empty() ? std::vector<std::string>{kGlCleaningUp}
                                                                    : std::vector<std::string>{kGlMakingWindow, kGlMakingContext};
        Finding finding = ProbeEndFinding(*gl.abnormal, steps, "");
        // Only the two-step case leaves the step open.
        if (finding.steps.size() > 1) finding.onlyCapture = "which step it was in";
        api.findings.push_back(finding);
    }
    // The error line is read for its cause: a missing window means there was no desktop to draw
    // on; any other line, even one with no known cause, is NoContext.
    if (!gl.contextError.empty()) {
        const FindingCause cause = CauseOfLine(ReadShownLine(gl.contextError).line);
        api.findings.push_back(Make(cause == FindingCause::NoWindow ? FindingKind::NoDesktop : FindingKind::NoContext, cause));
    } else if (!gl.hasContext && !gl.abnormal) {
        api.findings.push_back(Make(FindingKind::NoContext, FindingCause::NoContextMade));
    }
    // Every check below reads the context's strings and vendor, which exist only with a context.
    if (!gl.hasContext) return;

    const VendorCode glVendor = VendorOfText(gl.vendor);
    const std::string vendor = VendorName(glVendor);
    const VendorInfo* info = FindVendor(glVendor);
    // Every finding from here on carries the context's vendor name, empty when the settings name
    // none.
    auto add = [&](Finding finding) {
        finding.vendor = vendor;
        api.findings.push_back(std::move(finding));
    };
    // A remote display context explains the rest, so no other check is reported after it.
    if (!api.supported && RemoteDisplayContext(report.adapters.remoteSession, glVendor)) {
        Finding finding = Make(FindingKind::RemoteSession);
        finding.subject = gl.renderer;
        finding.found = gl.version;
        add(finding);
        return;
    }
    // Only the below-2-GB remark counts; found reads "N MB", with " or more" when the line showed
    // it so.
    if (gl.memory && ReadShownLine(gl.memory->remark).line == ShownLine::MemoryBelow2Gb) {
        Finding finding = Make(FindingKind::TooLittleMemory);
        finding.subject = gl.memory->caption;
        finding.found = std::to_string(gl.memory->megabytes) + " MB" + (gl.memory->orMore ? " or more" : "");
        finding.required = std::to_string(kAdapterMemoryErrorMb) + " MB";
        add(finding);
    }
    if (gl.versionTooOld) {
        Finding finding = Make(FindingKind::OpenGlTooOld);
        finding.found = gl.version;
        finding.required = "4.5";
        add(finding);
    }
    // The required date and the actual one come from the report's date line; the settings row is
    // shown only for a vendor with rules.
    if (gl.driverDate && !gl.driverDate->ok) {
        add(DriverDate(gl.driverDate->actual, gl.driverDate->required,
                       info ? SettingAsShown(report.settings, VendorSettingRow(*info, VendorSetting::GlDriverDate)) : ""));
    }
    // The memory line names the adapter of the context's vendor; without it there was none.
    if (info && !gl.memory && !api.supported) add(Make(FindingKind::AdapterNotListed));
    // An unknown vendor shows the context's vendor string as found, since there is no setting to
    // point at.
    if (gl.vendorNotSupported) {
        Finding finding = VendorRefusal(vendor, info ? SettingAsShown(report.settings, VendorSettingRow(*info, VendorSetting::AllowGl)) : "");
        if (finding.kind == FindingKind::VendorUnknown) finding.found = gl.vendor;
        add(finding);
    }
}

void DeviceFromReport(const Report& report, size_t index, const VulkanDevice& device, std::vector<Finding>& into) {
    // Only a device the report judged not supported gets findings.
    if (device.verdict != VulkanDevice::Verdict::NotSupported) return;
    // A device without a shown name has no vendor to classify, so it counts as none.
    const VendorCode code = device.name ? VendorOfText(*device.name) : kVendorNone;
    const VendorInfo* info = FindVendor(code);
    const DeviceScope scope{index, device.name.value_or(""),
                            device.name ? *device.name : "device " + std::to_string(index), VendorName(code), into};
    // Remembers the count so that what this device added can be found at index before.
    const size_t before = into.size();
    // A vendor refusal is the device's only finding: the function returns after it.
    if (device.vendorNotSupported) {
        // The rules know the device's vendor by its PCI identifier, the report by its name: a
        // name whose vendor the settings allow belongs to a device of another vendor.
        const bool nameAllowed = info && VendorSettingRow(*info, VendorSetting::AllowVk) < report.settings.keys.size() &&
                                 ParseDecimal(WidenUtf8(report.settings.keys[VendorSettingRow(*info, VendorSetting::AllowVk)].text).c_str()) != 0;
        // When the named vendor's allow key is nonzero, the refusal cannot be for that vendor, so
        // the vendor is passed empty and the finding becomes VendorUnknown.
        Finding finding = VendorRefusal(nameAllowed ? "" : scope.vendor,
                                        info ? SettingAsShown(report.settings, VendorSettingRow(*info, VendorSetting::AllowVk)) : "");
        if (finding.kind == FindingKind::VendorUnknown) finding.onlyCapture = "the device's vendor";
        scope.Add(finding);
        return;
    }
    // Each error line under the device is mapped in the order the report shows it; lines this
    // switch does not know go through VkLineFinding.
    for (const std::string& error : device.errors) {
        const ShownLineMeaning meaning = ReadShownLine(error);
        switch (meaning.line) {
        case ShownLine::AdapterInfoNotFound: scope.Add(Make(FindingKind::AdapterNotListed)); break;
        case ShownLine::VendorMismatch: scope.Add(Make(FindingKind::VendorMismatch)); break;
        case ShownLine::WrongDriverVersion: {
            Finding finding = Make(FindingKind::DriverVersionTooOld);
            // The report shows that the version was wrong but not the numbers, so they are left to
            // a capture.
            finding.onlyCapture = "the driver version found and the one required";
            scope.Add(finding);
            break;
        }
        case ShownLine::NoQueueFamily: scope.Add(Make(FindingKind::NoQueueFamily)); break;
        default:
            if (auto finding = VkLineFinding(meaning)) scope.Add(*finding);
            break;
        }
    }
    if (device.driverDate && !device.driverDate->ok) {
        scope.Add(DriverDate(device.driverDate->actual, device.driverDate->required,
                             info ? SettingAsShown(report.settings, VendorSettingRow(*info, VendorSetting::VkDriverDate)) : ""));
    }
    // The memory finding comes from the verdict line; its numbers come from the heaps the report
    // lists.
    if (ReadShownLine(device.memoryVerdict).line == ShownLine::VkMemoryBelow2Gb) scope.Add(VkMemory(device.heaps));
    // Nothing found means the verdict stands alone for missing capabilities; otherwise the first
    // finding added for this device carries the open question, unless it already has one.
    if (into.size() == before) {
        Finding finding = Make(FindingKind::MissingCapabilities);
        finding.onlyCapture = "which capabilities it lacks";
        scope.Add(finding);
    } else if (into[before].onlyCapture.empty()) {
        // The verdict line stands for every reason at once: the lines above leave it open.
        into[before].onlyCapture = "whether the device also lacks a capability";
    }
}

void VulkanFromReport(const Report& report, ApiFindings& api) {
    const VulkanSection& vk = report.vulkan;
    api.supported = (report.word & word::kVkSupportedMask) != 0;
    // The end used is the section's, replaced by any device's end; when a device ended abnormally,
    // VkEndFromSection works from the first such device's own end anyway.
    const ProbeEnd* end = vk.abnormal ? &*vk.abnormal : nullptr;
    for (const VulkanDevice& device : vk.devices) {
        if (device.abnormal) end = &*device.abnormal;
    }
    if (end) api.findings.push_back(VkEndFromSection(vk, *end));
    // Devices counted, the list read (its SupportedVendors line follows), and none in it.
    bool nullDevices = false;
    // A null-device line already explains an empty list, so it holds back the NoDevice finding
    // below.
    for (const std::string& error : vk.errors) nullDevices = nullDevices || ReadShownLine(error).line == ShownLine::NullDevice;
    // Enumerated, the SupportedVendors word written and no device shown: the list was read and was
    // empty.
    if (vk.enumerated && vk.supportedVendorsWord && vk.devices.empty() && !nullDevices) {
        api.findings.push_back(Make(FindingKind::NoDevice, FindingCause::NoDeviceListed));
    }
    for (const std::string& error : vk.errors) {
        if (auto finding = VkLineFinding(ReadShownLine(error))) api.findings.push_back(*finding);
    }
    // The loop index is the report's place of each device, as DeviceScope expects.
    for (size_t i = 0; i < vk.devices.size(); ++i) DeviceFromReport(report, i, vk.devices[i], api.findings);
    // A last explanation when enumeration happened, nothing is listed and nothing else was found;
    // it cannot repeat the one added above, since that one would make the findings nonempty.
    if (!api.supported && api.findings.empty() && vk.enumerated && vk.devices.empty()) {
        api.findings.push_back(Make(FindingKind::NoDevice, FindingCause::NoDeviceListed));
    }
    // Runs after every finding is in, so instance-level ones can be rekinded.
    RemoteSessionVulkan(report.adapters.remoteSession, api);
    Unexplained(api, "");
}

// ---- A capture's replay --------------------------------------------------------------------

void AdaptersFromRecord(const RunRecord& record, const Report& shown, MachineFindings& machine) {
    // The adapter list's errors come from the shown report, so a capture names them in the
    // report's words.
    for (const std::string& error : shown.adapters.errors) {
        Finding finding = Make(FindingKind::AdapterListFailed);
        finding.found = error;
        machine.adapters.push_back(finding);
    }
    if (record.activeAdapterCount > 0 || !shown.adapters.errors.empty()) return;
    // The record's inventory decides between no adapter at all and none active.
    Finding finding = Make(record.inventory.empty() ? FindingKind::NoAdapter : FindingKind::NoActiveAdapter);
    finding.found = "0 active";
    if (!record.inventory.empty()) {
        // The adapter a report's lines name too: the OpenGL context's, else that of the first
        // device whose driver date was checked against it, else the first listed.
        VendorCode vendor = record.inventory.front().vendor;
        for (const VkDeviceFindings& device : record.vulkanFindings.devices) {
            if (device.driver.check == VkDriverCheck::DateChecked) {
                vendor = device.driver.vendor;
                break;
            }
        }
        if (record.glFindings.checks.memory.found) {
            vendor = record.glFindings.checks.memory.record.vendor;
            finding.subject = shown.openGl.memory ? shown.openGl.memory->caption : "";
        }
        finding.vendor = VendorName(vendor);
    }
    machine.adapters.push_back(finding);
}

// Where the OpenGL probe ended, as its record tells.
std::vector<std::string> GlEndSteps(const GlFindings& gl) {
    // With the answers complete, the record's step tells the end: a context section means release;
    // a stop at NoContext means making the context; anything else was cleaning up.
    if (!gl.answersLost) {
        if (gl.context.section) return {kGlReleasing};
        if (gl.step == GlStep::NoContext) return {kGlMakingContext};
        return {kGlCleaningUp};
    }
    // With the answers lost, the last step recorded is compared with the display steps:
    // kGlDisplayReadyStep itself names the context, any step from kGlDisplayStep up to it names
    // the window, and no step names both.
    if (gl.end.step && gl.end.step->step == kGlDisplayReadyStep) return {kGlMakingContext};
    if (gl.end.step && gl.end.step->step >= kGlDisplayStep && gl.end.step->step < kGlDisplayReadyStep) {
        return {kGlMakingWindow};
    }
    return {kGlMakingWindow, kGlMakingContext};
}

// A step that made no window or pixel format still failed to make a context, so NoContext and Done
// fall back to NoContextMade.
FindingCause CauseOfStep(GlStep step) {
    switch (step) {
    case GlStep::NoWindow: return FindingCause::NoWindow;
    case GlStep::NoPixelFormat: return FindingCause::NoPixelFormat;
    case GlStep::FormatNotSet: return FindingCause::FormatNotSet;
    case GlStep::NoContext:
    case GlStep::Done: break;
    }
    return FindingCause::NoContextMade;
}

void OpenGlFromRecord(const RunRecord& record, const Report& shown, ApiFindings& api) {
    const GlFindings& gl = record.glFindings;
    api.supported = (record.word & word::kGlSupportedMask) != 0;
    // As in the report path, more than one candidate step leaves onlyCapture set.
    if (gl.end.Abnormal()) {
        Finding finding = ProbeEndFinding(gl.end, GlEndSteps(gl), "");
        if (finding.steps.size() > 1) finding.onlyCapture = "which step it was in";
        api.findings.push_back(finding);
    }
    const VendorCode glVendor = gl.context.glVendor;
    const std::string vendor = VendorName(glVendor);
    const GlCheckAnswers& checks = gl.checks;
    // Each refusal in the record becomes one finding, in the record's order.
    for (const GlRefusal refusal : gl.refusals) {
        Finding finding;
        switch (refusal) {
        case GlRefusal::ProbeEnded: continue;  // the probe's end above says it
        case GlRefusal::NoDesktop: finding = Make(FindingKind::NoDesktop, FindingCause::NoWindow); break;
        case GlRefusal::NoContext:
            // Without an error line of its own, an abnormal end says it all.
            if (gl.step == GlStep::NoContext && gl.end.Abnormal()) continue;
            finding = Make(FindingKind::NoContext, CauseOfStep(gl.step));
            break;
        case GlRefusal::RemoteDisplay:
            finding = Make(FindingKind::RemoteSession);
            finding.subject = shown.openGl.renderer;
            finding.found = shown.openGl.version;
            break;
        case GlRefusal::VersionTooOld:
            finding = Make(FindingKind::OpenGlTooOld);
            finding.found = shown.openGl.version;
            finding.required = "4.5";
            break;
        case GlRefusal::AdapterNotListed: finding = Make(FindingKind::AdapterNotListed); break;
        case GlRefusal::TooLittleMemory:
            finding = Make(FindingKind::TooLittleMemory);
            finding.subject = shown.openGl.memory ? shown.openGl.memory->caption : "";
            // The size comes from the record; " or more" is added only when the shown memory line
            // says so; the required bound is the one the record says was missed.
            finding.found = std::to_string(checks.memory.record.memoryMb) + " MB" +
                            (shown.openGl.memory && shown.openGl.memory->orMore ? " or more" : "");
            finding.required = std::to_string(checks.memory.MissedBoundMb()) + " MB";
            break;
        case GlRefusal::DriverTooOld:
            finding = DriverDate(checks.driverDate.record.driverDate, checks.driverDate.requiredDate,
                                 SettingByKey(shown.settings, checks.driverDate.requiredDateKey));
            break;
        case GlRefusal::VendorRefused:
        case GlRefusal::VendorUnknown:
            finding = VendorRefusal(refusal == GlRefusal::VendorRefused ? vendor : "",
                                    SettingByKey(shown.settings, checks.permission.key));
            if (finding.kind == FindingKind::VendorUnknown) finding.found = shown.openGl.vendor;
            break;
        }
        // A missing desktop or context has no context vendor to blame, so those two carry none.
        finding.vendor = finding.kind == FindingKind::NoDesktop || finding.kind == FindingKind::NoContext ? "" : vendor;
        api.findings.push_back(finding);
    }
    Unexplained(api, vendor);
}

// The device's driver calls that the loader lacked, in the order they are made.
std::vector<VkEntry> MissingDeviceEntryPoints(const VkDeviceAnswers& device, const VkEntryPoints& entries) {
    // Each check is gated by how far the device got: a device that only reached DeviceExtensions
    // is checked for that one call, and the properties and features calls are checked only when
    // its extensions could be read.
    std::vector<VkEntry> missing;
    if (device.reached < VkStep::DeviceExtensions) return missing;
    if (!Held(entries, VkEntry::EnumerateDeviceExtensionProperties)) missing.push_back(VkEntry::EnumerateDeviceExtensionProperties);
    if (device.reached < VkStep::DeviceProperties) return missing;
    if (DeviceExtensionsReadable(device)) {
        for (VkEntry entry : {VkEntry::GetPhysicalDeviceProperties2, VkEntry::GetPhysicalDeviceFeatures2}) {
            if (!Held(entries, entry)) missing.push_back(entry);
        }
    }
    return missing;
}

// answerIndex reads the capture's answers and findings; shownIndex is the device's place in the
// report, which skips null handles.
void DeviceFromRecord(const RunRecord& record, const Report& shown, size_t answerIndex, size_t shownIndex,
                      std::vector<Finding>& into) {
    const VkDeviceAnswers& device = record.vulkan.answers.devices[answerIndex];
    const VkDeviceFindings& found = record.vulkanFindings.devices[answerIndex];
    const VkEntryPoints& entries = record.vulkan.answers.entries;
    // A device whose findings were not completed, or that was supported, adds nothing.
    if (!found.complete || found.outcome.verdict == VkDeviceVerdict::Supported) return;
    const VendorCode code = found.driver.vendor;
    // A place past the devices the report shows gives no name, and the subject falls back to
    // "device N".
    const std::string name = shownIndex < shown.vulkan.devices.size() ? shown.vulkan.devices[shownIndex].name.value_or("") : "";
    const DeviceScope scope{shownIndex, name, !name.empty() ? name : "device " + std::to_string(shownIndex),
                            VendorName(code), into};
    // A refusal without a permission key means no settings row names the vendor, so the vendor is
    // passed empty and the finding becomes VendorUnknown; it is the device's only finding.
    if (found.outcome.verdict == VkDeviceVerdict::VendorNotSupported) {
        scope.Add(VendorRefusal(found.permission.key.empty() ? "" : scope.vendor,
                                SettingByKey(shown.settings, found.permission.key)));
        return;
    }
    auto missingEntry = [&](VkEntry entry) {
        Finding finding = Make(FindingKind::NoVulkan, FindingCause::EntryPointMissing);
        finding.call = VkEntryName(entry);
        scope.Add(finding);
    };
    // The missing calls come first, in the order the probe makes them, ahead of the driver checks.
    for (const VkEntry entry : MissingDeviceEntryPoints(device, entries)) missingEntry(entry);
    switch (found.driver.check) {
    case VkDriverCheck::AdapterNotFound: scope.Add(Make(FindingKind::AdapterNotListed)); break;
    case VkDriverCheck::VendorMismatch: scope.Add(Make(FindingKind::VendorMismatch)); break;
    case VkDriverCheck::WrongVersion: {
        Finding finding = Make(FindingKind::DriverVersionTooOld);
        finding.found = VkDriverVersionText(code, found.driver.driverVersion);
        finding.required = VkDriverVersionText(code, found.driver.minimumVersion);
        scope.Add(finding);
        break;
    }
    case VkDriverCheck::DateChecked:
    case VkDriverCheck::NotChecked: break;
    }
    if (!entries.getPhysicalDeviceMemoryProperties) missingEntry(VkEntry::GetPhysicalDeviceMemoryProperties);
    // A queue-family count of zero is only meaningful when the call exists; without it the missing
    // call is the finding.
    if (!entries.getPhysicalDeviceQueueFamilyProperties) {
        missingEntry(VkEntry::GetPhysicalDeviceQueueFamilyProperties);
    } else if (found.findings.queueFamilyCount == 0) {
        scope.Add(Make(FindingKind::NoQueueFamily));
    }
    if (found.driver.check == VkDriverCheck::DateChecked && !found.driver.driverOk) {
        scope.Add(DriverDate(found.driver.driverDate, found.driver.requiredDate,
                             SettingByKey(shown.settings, found.driver.requiredDateKey)));
    }
    // A memory class of zero with the memory call present means too little memory; the heaps are
    // copied into the report's form so VkMemory gives the same words as for a report.
    if (entries.getPhysicalDeviceMemoryProperties && found.memory.memoryClass == 0) {
        std::vector<VulkanDevice::Heap> heaps;
        for (const VkHeapLine& heap : found.memory.heaps) {
            heaps.push_back({static_cast<int32_t>(heap.slot), static_cast<int32_t>(heap.sizeMb)});
        }
        scope.Add(VkMemory(heaps));
    }
    // Unlike a report, a capture knows which requirements were missing, so they are listed and no
    // onlyCapture is set.
    if (!found.missingRequirements.empty()) {
        Finding finding = Make(FindingKind::MissingCapabilities);
        finding.missing = found.missingRequirements;
        scope.Add(finding);
    }
}

void VulkanFromRecord(const RunRecord& record, const Report& shown, ApiFindings& api) {
    const VulkanFindings& found = record.vulkanFindings;
    const VulkanAnswers& answers = record.vulkan.answers;
    api.supported = (record.word & word::kVkSupportedMask) != 0;
    // The report's place of each device: null handles are no device of it.
    auto shownIndex = [&](size_t answerIndex) {
        size_t index = 0;
        for (size_t i = 0; i < answerIndex && i < answers.devices.size(); ++i) index += answers.devices[i].nullHandle ? 0 : 1;
        return index;
    };
    if (found.end.Abnormal()) {
        // The steps the report's lines leave open; the capture's own step narrows them to one,
        // where it is among them (a step the answers contradict tells nothing).
        Finding finding = VkEndFromSection(shown.vulkan, found.end);
        // The capture holds what the report left open, so the open question is dropped even where
        // the step cannot be narrowed.
        finding.onlyCapture.clear();
        if (found.end.step) {
            const ProbeStep step = *found.end.step;
            const auto vkStep = static_cast<VkStep>(step.step);
            // The step value is checked against kVkStepCount before IsDeviceStep is asked about
            // it.
            const bool deviceStep = static_cast<size_t>(vkStep) < kVkStepCount && IsDeviceStep(vkStep);
            const size_t index = shownIndex(step.index);
            // Named as the report names it: by its name once its properties were read.
            std::string name;
            // Only a device step names a device, and only a shown device gives a name; otherwise
            // the report's "device N" wording is used.
            if (deviceStep && index < shown.vulkan.devices.size()) name = shown.vulkan.devices[index].name.value_or("");
            const std::string text = VkStepText(vkStep, !name.empty() ? name : "device " + std::to_string(index));
            // The capture's step replaces the candidates only when it is one of them; a step the
            // report's lines rule out leaves the candidates as they are.
            if (std::find(finding.steps.begin(), finding.steps.end(), text) != finding.steps.end()) {
                finding.steps = {text};
                finding.call = VkStepCall(vkStep);
            }
        }
        api.findings.push_back(finding);
    }
    const VkInstanceFindings& instance = found.instance;
    auto add = [&](FindingKind kind, FindingCause cause) { api.findings.push_back(Make(kind, cause)); };
    if (instance.missingEntryPoint != nullptr) {
        Finding finding = Make(FindingKind::NoVulkan, FindingCause::EntryPointMissing);
        finding.call = instance.missingEntryPoint;
        api.findings.push_back(finding);
    }
    // Outcomes that are no refusal add nothing; a missing entry point is reported once, by the
    // finding above.
    switch (instance.outcome) {
    case VkInstanceOutcome::NoLoader: add(FindingKind::NoVulkan, FindingCause::NoLoader); break;
    case VkInstanceOutcome::ExtensionsMissing: add(FindingKind::NoVulkan, FindingCause::InstanceExtensionMissing); break;
    case VkInstanceOutcome::InstanceRefused: add(FindingKind::NoVulkan, FindingCause::InstanceRefused); break;
    case VkInstanceOutcome::EnumerationFailed: add(FindingKind::NoDevice, FindingCause::EnumerationFailed); break;
    case VkInstanceOutcome::NoDevice: add(FindingKind::NoDevice, FindingCause::NoDeviceListed); break;
    case VkInstanceOutcome::NotReached:
    case VkInstanceOutcome::EntryPointMissing:
    case VkInstanceOutcome::NotEnumerated:
    case VkInstanceOutcome::DevicesListed: break;
    }
    // Each null handle is its own finding, with its place in the list as found.
    for (const uint32_t place : instance.nullDevices) {
        Finding finding = Make(FindingKind::NoDevice, FindingCause::NullDevice);
        finding.found = std::to_string(place);
        api.findings.push_back(finding);
    }
    if (instance.destroyMissing) {
        Finding finding = Make(FindingKind::NoVulkan, FindingCause::EntryPointMissing);
        finding.call = VkEntryName(VkEntry::DestroyInstance);
        api.findings.push_back(finding);
    }
    // Bounded by both vectors, so findings and answers of unequal length are read only where both
    // exist.
    for (size_t i = 0; i < found.devices.size() && i < answers.devices.size(); ++i) {
        if (!answers.devices[i].nullHandle) DeviceFromRecord(record, shown, i, shownIndex(i), api.findings);
    }
    RemoteSessionVulkan(record.remote, api);
    Unexplained(api, "");
}

}  // namespace

// A Vulkan driver version as its vendor numbers it: NVIDIA's "511.79", the others' packed value.
std::string VkDriverVersionText(VendorCode vendor, uint32_t version) {
    // NVIDIA packs its version as major in bits 22 and up and minor in bits 14 to 21: major 511
    // and minor 79 read "511.79". Other vendors' values are shown as hexadecimal.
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

// A value outside the enumeration is named "unexplained".
const char* FindingKindName(FindingKind kind) {
    switch (kind) {
    case FindingKind::NoAdapter: return "no-adapter";
    case FindingKind::NoActiveAdapter: return "no-active-adapter";
    case FindingKind::AdapterListFailed: return "adapter-list-failed";
    case FindingKind::RemoteSession: return "remote-session";
    case FindingKind::NoDesktop: return "no-desktop";
    case FindingKind::VendorRefused: return "vendor-refused";
    case FindingKind::VendorUnknown: return "vendor-unknown";
    case FindingKind::TooLittleMemory: return "too-little-memory";
    case FindingKind::DriverTooOld: return "driver-too-old";
    case FindingKind::DriverVersionTooOld: return "driver-version-too-old";
    case FindingKind::MissingCapabilities: return "missing-capabilities";
    case FindingKind::AdapterNotListed: return "adapter-not-listed";
    case FindingKind::VendorMismatch: return "vendor-mismatch";
    case FindingKind::NoQueueFamily: return "no-queue-family";
    case FindingKind::NoContext: return "no-context";
    case FindingKind::OpenGlTooOld: return "opengl-too-old";
    case FindingKind::NoVulkan: return "no-vulkan";
    case FindingKind::NoDevice: return "no-device";
    case FindingKind::ProbeCrashed: return "probe-crashed";
    case FindingKind::ProbeNoAnswer: return "probe-no-answer";
    case FindingKind::Unexplained: return "unexplained";
    }
    return "unexplained";
}

// None and any value outside the enumeration have no name.
const char* FindingCauseName(FindingCause cause) {
    switch (cause) {
    case FindingCause::None: return "";
    case FindingCause::NoWindow: return "no-window";
    case FindingCause::NoPixelFormat: return "no-pixel-format";
    case FindingCause::FormatNotSet: return "format-not-set";
    case FindingCause::NoContextMade: return "no-context-made";
    case FindingCause::NoLoader: return "no-loader";
    case FindingCause::EntryPointMissing: return "entry-point-missing";
    case FindingCause::InstanceExtensionMissing: return "instance-extension-missing";
    case FindingCause::InstanceRefused: return "instance-refused";
    case FindingCause::EnumerationFailed: return "enumeration-failed";
    case FindingCause::NoDeviceListed: return "no-device-listed";
    case FindingCause::NullDevice: return "null-device";
    }
    return "";
}

MachineFindings FindingsFromReport(const Report& report) {
    MachineFindings machine;
    machine.word = report.word;
    // The remote flag is kept on the machine as well as being used for the Vulkan rekinding.
    machine.remoteSession = report.adapters.remoteSession;
    AdaptersFromReport(report, machine);
    OpenGlFromReport(report, machine.openGl);
    // OpenGlFromReport does not add the Unexplained finding itself; here it gets the context's
    // vendor, or none without a context.
    Unexplained(machine.openGl, report.openGl.hasContext ? VendorName(VendorOfText(report.openGl.vendor)) : "");
    VulkanFromReport(report, machine.vulkan);
    // Last, because it needs both APIs' supported flags.
    MarkInformation(machine);
    return machine;
}

// Builds the shown report from the record itself, so the texts come from what the record would
// show.
MachineFindings FindingsFromRecord(const RunRecord& record) { return FindingsFromRecord(record, ShownReport(record)); }

MachineFindings FindingsFromRecord(const RunRecord& record, const Report& shown) {
    // The texts as the report shows them (captions, strings, settings), so that a report and a
    // capture of one machine carry the same values.
    MachineFindings machine;
    machine.word = record.word;
    machine.remoteSession = record.remote;
    AdaptersFromRecord(record, shown, machine);
    // OpenGlFromRecord adds its own Unexplained finding, so none is added here.
    OpenGlFromRecord(record, shown, machine.openGl);
    VulkanFromRecord(record, shown, machine.vulkan);
    MarkInformation(machine);
    return machine;
}

}  // namespace quorvel::support
