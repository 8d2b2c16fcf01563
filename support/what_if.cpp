#include "support/what_if.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <set>
#include <tuple>

#include "adapters/adapters.h"
#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "opengl/opengl_probe.h"
#include "report/report_lines.h"
#include "settings/ini_text.h"
#include "support/output_text.h"
#include "support/summary.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

// Whether two reasons are the same refusal: of the same kind, on the same interface, vendor and
// device, with the same values found. How the settings spell the key behind it ("0" or
// "0 (off)"), the date a new file requires of a driver that stays too old, and the words built
// from those are no difference in meaning. Every comparison of reasons goes through here.
bool SameRefusal(const Reason& a, const Reason& b) {
    return std::tie(a.api, a.kind, a.vendor, a.device, a.found, a.missing) ==
           std::tie(b.api, b.kind, b.vendor, b.device, b.found, b.missing);
}

std::vector<Reason> AllReasons(const Explanation& e) {
    std::vector<Reason> all = e.machine;
    all.insert(all.end(), e.openGl.reasons.begin(), e.openGl.reasons.end());
    all.insert(all.end(), e.vulkan.reasons.begin(), e.vulkan.reasons.end());
    return all;
}

// Those of from that are not in against.
void Unmatched(const std::vector<Reason>& from, const std::vector<Reason>& against, bool now,
               std::vector<ReasonChange>& changes) {
    for (const Reason& reason : from) {
        bool found = false;
        for (const Reason& other : against) found = found || SameRefusal(reason, other);
        if (!found) changes.push_back({now, reason});
    }
}

Verdicts VerdictsOf(const Explanation& e) { return {e.word, e.openGl.supported, e.vulkan.supported}; }

const char* Verdict(bool supported) { return supported ? "supported" : "not supported"; }

const char* ChangeText(const ReasonChange& change) { return change.now ? "now" : "no longer"; }

std::string ApiOf(const Reason& reason) { return reason.api.empty() ? "adapters" : reason.api; }

// "supported -> not supported", or the verdict when it stays.
std::string VerdictChange(bool before, bool after) {
    return before == after ? Verdict(after) : std::string(Verdict(before)) + " -> " + Verdict(after);
}

std::string Joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "; ") + name;
    return text;
}

const std::vector<std::string> kCsvHeading = {"file",    "computer", "old word", "old verdict", "new word", "new verdict",
                                              "OpenGL", "Vulkan",   "changes",  "vendors",     "reasons"};

constexpr const char* kUntoldVerdict = "cannot tell from a report";

nlohmann::json VerdictsJson(const Verdicts& v) {
    return {{"word", WordText(v.word)},
            {"wordNumber", v.word},
            {"verdict", VerdictText(v.word)},
            {"opengl", Verdict(v.openGl)},
            {"vulkan", Verdict(v.vulkan)}};
}

nlohmann::json ChangeJson(const ReasonChange& change) {
    const Reason& r = change.reason;
    auto text = [](const std::string& value) { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value); };
    return {{"change", ChangeText(change)}, {"api", ApiOf(r)},        {"kind", ReasonKindName(r.kind)},
            {"vendor", text(r.vendor)},     {"device", text(r.device)}, {"text", r.text},
            {"found", text(r.found)},       {"required", text(r.required)}, {"setting", text(r.setting)}};
}

// ---- A report under other settings --------------------------------------------------------

// The report's texts are its ISO 8859-1 bytes as UTF-8: the bytes again, as a driver gave them.
std::string Latin1Of(const std::string& utf8) {
    std::string bytes;
    for (const wchar_t c : WidenUtf8(utf8)) bytes += static_cast<char>(static_cast<uint32_t>(c) <= 0xFF ? c : L'?');
    return bytes;
}

// The settings a report's lines show, read as quorvel read them. The report does not say
// whose rules read the numbers; both readings are kept, and where they differ both count.
std::vector<SettingsValues> ShownSettings(const SettingsBlock& block) {
    SettingsAnswers answers;
    answers.state = SettingsFileState::Read;
    for (const SettingsBlock::Key& key : block.keys) {
        for (size_t row = 0; row < kSettingsKeyCount; ++row) {
            if (NarrowUtf8(SettingsKeyTable[row].name) == key.name) answers.texts[row] = WidenUtf8(key.text);
        }
    }
    std::vector<SettingsValues> values;
    for (const DecimalSet set : {DecimalSet::Ascii, DecimalSet::Microsoft}) {
        values.push_back(block.wrongVersion ? DefaultSettingsValues() : InterpretSettings(answers, set).values);
    }
    return values;
}

bool HasLine(const std::vector<std::string>& lines, const ReportLine& line) {
    const std::string text = LineTemplateText(line);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// One Vulkan device as its lines show it: every value of the six findings its lines leave
// possible, and what its lines say it got.
struct DeviceLines {
    std::vector<VendorCode> vendors;
    std::vector<int32_t> memoryClasses;
    uint32_t queueFamilies = 1;
    std::optional<DriverDateCheck> date;  // the driver date compared, when it was
    DeviceOutcome shown;
};

DeviceLines ReadDeviceLines(const VulkanDevice& device, const std::vector<SettingsValues>& shownSettings) {
    DeviceLines lines;
    lines.date = device.driverDate;
    if (!device.name) {
        // Its properties were never read: a vendor ID of 0.
        lines.vendors = {kVendorNone};
    } else if (HasLine(device.errors, line::kVendorMismatch)) {
        lines.vendors = {kVendorNvidia};
    } else if (HasLine(device.errors, line::kWrongDriverVersion)) {
        // Only a vendor whose driver version has a minimum is told it is too old.
        for (const VendorInfo& vendor : kVendorTable) {
            if (MinimumVkDriverVersion(vendor.code)) lines.vendors.push_back(vendor.code);
        }
    } else if (HasLine(device.errors, line::kAdapterInfoNotFound)) {
        lines.vendors = {kVendorNone};
        for (const VendorInfo& vendor : kVendorTable) lines.vendors.push_back(vendor.code);
    } else if (device.driverDate) {
        // The date the line requires is the one the report's settings require of the vendor.
        for (const VendorInfo& info : kVendorTable) {
            const VendorCode vendor = info.code;
            for (const SettingsValues& settings : shownSettings) {
                uint32_t required = 0;
                if (RequiredVkDriverDate(vendor, settings, required) &&
                    required == static_cast<uint32_t>(device.driverDate->required) &&
                    std::find(lines.vendors.begin(), lines.vendors.end(), vendor) == lines.vendors.end()) {
                    lines.vendors.push_back(vendor);
                }
            }
        }
    } else {
        // An adapter was found and no line written: a vendor the rules do not know.
        lines.vendors = {kVendorNone};
    }

    if (device.memoryVerdict == LineTemplateText(line::kVkMemoryBelow2Gb)) {
        lines.memoryClasses = {0};
    } else if (device.memoryVerdict == LineTemplateText(line::kVkMemoryBelow4Gb)) {
        lines.memoryClasses = {1};
    } else if (device.memoryVerdict == LineTemplateText(line::kVkMemoryOk)) {
        // The heap that qualified is the last one listed, in whole MiB rounded down: 15700
        // may be exactly 15700 MiB (class 2) or a little more (class 3).
        const int64_t listed = device.heaps.empty() ? -1 : device.heaps.back().megabytes;
        const int64_t bound = 15700;
        lines.memoryClasses = listed > bound ? std::vector<int32_t>{3}
                              : listed >= 0 && listed < bound ? std::vector<int32_t>{2}
                                                              : std::vector<int32_t>{2, 3};
    } else {
        lines.memoryClasses = {0, 1, 2, 3};
    }
    lines.queueFamilies = HasLine(device.errors, line::kNoQueueFamily) ? 0 : 1;
    lines.shown.verdict = device.vendorNotSupported                                   ? VkDeviceVerdict::VendorNotSupported
                          : device.verdict == VulkanDevice::Verdict::Supported ? VkDeviceVerdict::Supported
                                                                               : VkDeviceVerdict::NotSupported;
    lines.shown.updateCouldHelp = device.updateCouldHelp;
    return lines;
}

bool SameOutcome(const DeviceOutcome& a, const DeviceOutcome& b) {
    return std::tie(a.verdict, a.bits, a.updateCouldHelp) == std::tie(b.verdict, b.bits, b.updateCouldHelp);
}

// One way the device's findings may have been, and what the new settings make of it.
struct DeviceCase {
    VendorCode vendor;
    bool capsOk;
    int32_t memoryClass;
    DeviceOutcome after;
    uint32_t requiredAfter;  // the date the new settings require of the vendor
};

// The device's verdict under the new settings when every way its lines leave open gives the
// same; otherwise what the lines lack, in words.
struct DeviceJudgement {
    std::optional<DeviceCase> told;
    std::string untold;
    bool lacksCapabilities = false;  // every way its lines leave open has a capability missing
};

DeviceJudgement JudgeDevice(const VulkanDevice& device, size_t index, const std::vector<SettingsValues>& shownSettings,
                            const SettingsValues& newSettings) {
    const DeviceLines lines = ReadDeviceLines(device, shownSettings);
    const std::string which = device.name ? *device.name : "device " + std::to_string(index);
    const bool shownDriverOk = lines.date && lines.date->ok;
    std::vector<DeviceCase> cases;
    for (const VendorCode vendor : lines.vendors) {
        uint32_t required = 0;
        const bool hasDate = RequiredVkDriverDate(vendor, newSettings, required);
        const bool driverOkAfter =
            lines.date && hasDate && DriverDateRecentEnough(static_cast<uint32_t>(lines.date->actual), required);
        for (const bool capsOk : {false, true}) {
            for (const int32_t memoryClass : lines.memoryClasses) {
                DeviceFindings findings{capsOk, vendor, shownDriverOk, memoryClass, lines.queueFamilies, false};
                // Only the ways that give what the report shows under its own settings.
                bool fits = false;
                for (const SettingsValues& settings : shownSettings) {
                    findings.allowed = VkVendorPermission(vendor, settings).allowed;
                    const DeviceOutcome before = DeviceVerdict(findings);
                    fits = fits || (before.verdict == lines.shown.verdict &&
                                    before.updateCouldHelp == lines.shown.updateCouldHelp);
                }
                if (!fits) continue;
                findings.driverOk = driverOkAfter;
                findings.allowed = VkVendorPermission(vendor, newSettings).allowed;
                cases.push_back({vendor, capsOk, memoryClass, DeviceVerdict(findings), required});
            }
        }
    }
    DeviceJudgement judged;
    if (cases.empty()) {
        judged.untold = "how the lines of " + which + " fit its verdict";
        return judged;
    }
    // Name what the verdict hangs on: a finding in which two ways differ alone and give two verdicts.
    std::set<std::string> open;
    bool differ = false;
    for (const DeviceCase& a : cases) {
        for (const DeviceCase& b : cases) {
            if (SameOutcome(a.after, b.after)) continue;
            differ = true;
            const bool vendor = a.vendor != b.vendor, caps = a.capsOk != b.capsOk, memory = a.memoryClass != b.memoryClass;
            if (vendor + caps + memory != 1) continue;
            const bool largeOnly = a.memoryClass >= 2 && b.memoryClass >= 2;
            open.insert(vendor  ? "the vendor of " + which
                        : caps  ? "whether " + which + " has every capability Vulkan needs"
                        : largeOnly ? "whether the memory heap of " + which + " is above 15700 MiB"
                                    : "how much memory " + which + " has");
        }
    }
    if (!differ) {
        judged.told = cases.front();
        judged.lacksCapabilities =
            std::none_of(cases.begin(), cases.end(), [](const DeviceCase& c) { return c.capsOk; });
        return judged;
    }
    if (open.empty()) open.insert("the vendor, the capabilities and the memory of " + which);
    for (const std::string& what : open) judged.untold += (judged.untold.empty() ? "" : "; ") + what;
    return judged;
}

VendorCode IntelIfListed(const std::vector<std::string>& captions) {
    for (const std::string& caption : captions) {
        std::wstring text = WidenUtf8(caption);
        if (ClassifyVendor(text.data()) == kVendorIntel) return kVendorIntel;
    }
    return kVendorNone;
}

// The OpenGL probe's findings from the section's lines, under the settings its checks answer
// for: the vendor from its vendor string, the memory and driver date of the adapter its lines
// name, switchable graphics from the listed adapters.
struct GlFromLines {
    GlProbeOutcome probe;
    GlContextClass context;
    std::vector<AdapterRecord> inventory;
};

GlFromLines ReadGlLines(const Report& report) {
    const OpenGlSection& gl = report.openGl;
    GlFromLines lines;
    GlContextAnswers& answers = lines.probe.answers;
    answers.step = gl.hasContext ? GlStep::Done : GlStep::NoContext;
    if (gl.hasContext) {
        answers.vendor = Latin1Of(gl.vendor);
        answers.renderer = Latin1Of(gl.renderer);
        answers.version = Latin1Of(gl.version);
        if (gl.shadingLanguage) answers.shadingLanguage = Latin1Of(*gl.shadingLanguage);
    }
    if (gl.abnormal) {
        lines.probe.end = *gl.abnormal;
        lines.probe.answersArrived = gl.hasContext || !gl.contextError.empty();
    }
    const bool intelAbsent = IntelIfListed(report.adapters.captions) == kVendorNone;
    lines.context = ClassifyGlContext(lines.probe, intelAbsent);
    // The memory line names the first adapter of the context's vendor; the date line, when the
    // check ran, its driver date.
    if (gl.memory) {
        AdapterRecord record;
        record.vendor = lines.context.glVendor;
        CopyTruncated(record.caption, 256, WidenUtf8(gl.memory->caption).c_str());
        record.memoryMb = static_cast<uint32_t>(gl.memory->megabytes);
        if (gl.driverDate) record.driverDate = static_cast<uint32_t>(gl.driverDate->actual);
        lines.inventory.push_back(record);
    }
    return lines;
}

std::vector<std::string> SupportedVendorNames(RunResult word) {
    std::vector<std::string> names;
    for (const VendorInfo& vendor : kVendorTable) {
        if (word & word::VkVendorBit(vendor.code)) names.push_back(NarrowUtf8(vendor.supportedVendorsName));
    }
    return names;
}

bool HasSection(const std::string& text, const std::string& section) {
    // IniAssign adds a section only when the text lacks it.
    return IniAssign(text, section, {}) == text;
}

// A UTF-16 file's text with every unit beyond ASCII as '?': enough to find a section by its name.
std::string AsciiOfUtf16(const std::string& bytes, bool little) {
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned unit = little ? (a | (b << 8)) : ((a << 8) | b);
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

}  // namespace

MachineChange CompareExplanations(const Explanation& before, const Explanation& after) {
    MachineChange machine;
    machine.file = after.file;
    machine.computer = after.computer;
    machine.before = VerdictsOf(before);
    machine.after = VerdictsOf(after);
    const std::vector<Reason> old = AllReasons(before), now = AllReasons(after);
    Unmatched(now, old, true, machine.changes);
    Unmatched(old, now, false, machine.changes);
    return machine;
}

MachineChange CompareReport(const std::string& file, const Report& report, const SettingsAnswers& newSettings,
                            const SettingsFindings& newFindings) {
    const Explanation before = ExplainReport(file, report);
    const ReportUnderSettings judged = ReportWithSettings(report, newSettings, newFindings);
    if (!judged.untold.empty()) {
        MachineChange machine;
        machine.file = before.file;
        machine.computer = before.computer;
        machine.before = VerdictsOf(before);
        machine.untold = judged.untold;
        return machine;
    }
    Explanation after = ExplainReport(file, judged.report);
    // A report names a missing capability only where its lines show no other reason; a device
    // whose lines say it lacks one still does when a new reason joins.
    for (const Reason& reason : before.vulkan.reasons) {
        const bool lacking = reason.kind == ReasonKind::MissingCapabilities &&
                             std::find(judged.lackingCapabilities.begin(), judged.lackingCapabilities.end(),
                                       reason.device) != judged.lackingCapabilities.end();
        const bool kept = std::any_of(after.vulkan.reasons.begin(), after.vulkan.reasons.end(),
                                      [&](const Reason& other) { return SameRefusal(reason, other); });
        if (lacking && !kept) after.vulkan.reasons.push_back(reason);
    }
    return CompareExplanations(before, after);
}

ReportUnderSettings ReportWithSettings(const Report& report, const SettingsAnswers& newSettings,
                                       const SettingsFindings& newFindings) {
    ReportUnderSettings result;
    result.report = report;
    Report& after = result.report;
    const SettingsValues& settings = newFindings.values;
    const std::vector<SettingsValues> shown = ShownSettings(report.settings);

    // The settings block as the new file's lines.
    after.settings = SettingsBlock();
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        after.settings.keys.push_back({NarrowUtf8(SettingsKeyTable[row].name), NarrowUtf8(newSettings.texts[row])});
    }

    // OpenGL: the rules again with the new settings, and with what the lines say the old ones gave.
    const GlFromLines gl = ReadGlLines(report);
    const RunResult wordBefore = report.adapters.remoteSession ? word::kRemoteSession : 0;
    GlCheckAnswers shownChecks = CheckGlVendor(gl.context.glVendor, gl.inventory, settings);
    shownChecks.driverDate.recentEnough = report.openGl.driverDate && report.openGl.driverDate->ok;
    shownChecks.permission.allowed = !report.openGl.vendorNotSupported;
    const GlFindings glBefore = DecideOpenGL(gl.probe, gl.context, shownChecks, wordBefore);
    const GlFindings glAfter =
        DecideOpenGL(gl.probe, gl.context, CheckGlVendor(gl.context.glVendor, gl.inventory, settings), wordBefore);
    if (gl.context.section) {
        OpenGlSection& section = after.openGl;
        section.vendorNotSupported = glAfter.vendorRefused;
        section.switchable = glAfter.switchableLine;
        section.supported = glAfter.supported;
        if (section.driverDate && glAfter.checks.driverDate.outcome == GlDriverDateFinding::Outcome::Checked) {
            section.driverDate->required = static_cast<int32_t>(glAfter.checks.driverDate.requiredDate);
            section.driverDate->ok = glAfter.checks.driverDate.recentEnough;
        }
    }

    // Vulkan: each device judged again.
    const VulkanSection& vk = report.vulkan;
    std::string untold;
    RunResult bits = 0;
    bool updateCouldHelp = false, devicesChange = false;
    for (size_t i = 0; i < vk.devices.size(); ++i) {
        const VulkanDevice& device = vk.devices[i];
        if (device.verdict == VulkanDevice::Verdict::Unfinished) continue;  // it counts under no settings
        const DeviceJudgement judged = JudgeDevice(device, i, shown, settings);
        if (!judged.told) {
            untold += (untold.empty() ? "" : "; ") + judged.untold;
            continue;
        }
        if (judged.lacksCapabilities) result.lackingCapabilities.push_back(device.name.value_or(""));
        const DeviceOutcome& outcome = judged.told->after;
        bits |= outcome.bits;
        updateCouldHelp = updateCouldHelp || outcome.updateCouldHelp;
        VulkanDevice& changed = after.vulkan.devices[i];
        const bool supportedBefore = device.verdict == VulkanDevice::Verdict::Supported;
        changed.vendorNotSupported = outcome.verdict == VkDeviceVerdict::VendorNotSupported;
        changed.verdict = outcome.verdict == VkDeviceVerdict::Supported ? VulkanDevice::Verdict::Supported
                                                                         : VulkanDevice::Verdict::NotSupported;
        changed.updateCouldHelp = outcome.updateCouldHelp;
        if (changed.driverDate) {
            changed.driverDate->required = static_cast<int32_t>(judged.told->requiredAfter);
            changed.driverDate->ok =
                DriverDateRecentEnough(static_cast<uint32_t>(changed.driverDate->actual), judged.told->requiredAfter);
        }
        devicesChange = devicesChange || changed.vendorNotSupported != device.vendorNotSupported ||
                        (changed.verdict == VulkanDevice::Verdict::Supported) != supportedBefore ||
                        changed.updateCouldHelp != device.updateCouldHelp;
    }
    if (!untold.empty()) {
        result.untold = untold;
        return result;
    }

    const RunResult vkAbnormal = report.word & word::kVkProbeAbnormal;
    RunResult vkBefore = 0, vkAfter = 0;
    if (vk.supportedVendorsWord) {
        vkBefore = *vk.supportedVendorsWord;
        vkAfter = (vkBefore & word::kVkDevicesFound) | FinishDeviceWord(bits, updateCouldHelp);
    } else if (vk.devices.empty() || (!devicesChange && glAfter.word == glBefore.word)) {
        // No device judged, or none whose verdict changes: what the probe added stays.
        vkBefore = vkAfter = report.word & ~glBefore.word & ~vkAbnormal;
    } else {
        result.untold = "what the Vulkan probe, which ended before its closing line, added to the word";
        return result;
    }
    // The lines must account for the word the report closes with; a report whose lines do not
    // (an edited one, or one of another build) tells nothing here.
    if ((glBefore.word | vkBefore | vkAbnormal) != report.word) {
        result.untold = "how its lines make its word " + WordText(report.word);
        return result;
    }
    after.word = glAfter.word | vkAfter | vkAbnormal;
    if (vk.supportedVendorsWord) {
        after.vulkan.supportedVendorsWord = vkAfter;
        after.vulkan.supportedVendors = SupportedVendorNames(vkAfter);
    }
    if (vk.supported) after.vulkan.supported = (vkAfter & word::kVkSupportedMask) != 0;
    after.supportedCard = (after.word & word::kSupportedMask) != 0;
    return result;
}

SettingsUse WhatIfSettingsUse(const SettingsAnswers& answers, const SettingsFindings& findings) {
    if (answers.state != SettingsFileState::Read && answers.state != SettingsFileState::ReadOnly) {
        return SettingsUse::Unreadable;
    }
    const std::string& bytes = answers.bytes;
    const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                             (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    const std::string text = utf16 ? AsciiOfUtf16(bytes, bytes[0] == '\xFF') : bytes;
    if (!HasSection(text, NarrowUtf8(kSettingsSection))) return SettingsUse::NoSection;
    if (!findings.versionMatches) return SettingsUse::OtherVersion;
    return SettingsUse::Applied;
}

WhatIfWriter::WhatIfWriter(WhatIfFormat format, std::ostream& out, std::ostream& totals)
    : format_(format), out_(out), totals_(totals) {
    if (format_ == WhatIfFormat::Csv) out_ << CsvLine(kCsvHeading);
}

void WhatIfWriter::Add(const MachineChange& m) {
    ++machines_;
    const Verdicts& old = m.before;
    const Verdicts& now = m.after;
    if (!m.untold.empty()) {
        ++untold_;
        const std::string what = "cannot tell from a report: " + m.untold + " (a capture tells)";
        if (format_ == WhatIfFormat::Csv) {
            out_ << CsvLine({m.file, m.computer, WordText(old.word), VerdictText(old.word), "", kUntoldVerdict, "", "",
                             what, "", ""});
        } else if (format_ == WhatIfFormat::Jsonl) {
            out_ << JsonLine({{"file", m.file},
                              {"computer", m.computer},
                              {"before", VerdictsJson(old)},
                              {"after", nullptr},
                              {"cannotTellFromAReport", m.untold}})
                 << '\n';
        } else {
            out_ << TerminalText(m.file) << " (" << TerminalText(m.computer) << "): " << WordText(old.word) << " "
                 << VerdictText(old.word) << " -> " << TerminalText(what) << "\n";
        }
        return;
    }
    if (old.word == now.word) return;
    ++changed_;
    std::set<std::string> vendors, kinds, kindsNow, kindsNoLonger;
    std::string changes;
    for (const ReasonChange& change : m.changes) {
        const Reason& r = change.reason;
        vendors.insert(r.vendor.empty() ? "other" : r.vendor);
        kinds.insert(ReasonKindName(r.kind));
        (change.now ? kindsNow : kindsNoLonger).insert(ReasonKindName(r.kind));
        changes += (changes.empty() ? "" : "; ") + ApiOf(r) + ": " + ChangeText(change) + ": " + r.text;
    }
    for (const std::string& vendor : vendors) ++byVendor_[vendor];
    for (const std::string& kind : kindsNow) ++byReasonNow_[kind];
    for (const std::string& kind : kindsNoLonger) ++byReasonNoLonger_[kind];

    if (format_ == WhatIfFormat::Csv) {
        out_ << CsvLine({m.file, m.computer, WordText(old.word), VerdictText(old.word), WordText(now.word),
                         VerdictText(now.word), VerdictChange(old.openGl, now.openGl),
                         VerdictChange(old.vulkan, now.vulkan), changes, Joined(vendors), Joined(kinds)});
        return;
    }
    if (format_ == WhatIfFormat::Jsonl) {
        nlohmann::json list = nlohmann::json::array();
        for (const ReasonChange& change : m.changes) list.push_back(ChangeJson(change));
        out_ << JsonLine({{"file", m.file},
                          {"computer", m.computer},
                          {"before", VerdictsJson(old)},
                          {"after", VerdictsJson(now)},
                          {"changes", list}})
             << '\n';
        return;
    }
    out_ << TerminalText(m.file) << " (" << TerminalText(m.computer) << "): " << WordText(old.word) << " "
         << VerdictText(old.word) << " -> " << WordText(now.word) << " " << VerdictText(now.word) << "\n";
    if (old.openGl != now.openGl) out_ << "  OpenGL: " << VerdictChange(old.openGl, now.openGl) << "\n";
    if (old.vulkan != now.vulkan) out_ << "  Vulkan: " << VerdictChange(old.vulkan, now.vulkan) << "\n";
    for (const ReasonChange& change : m.changes) {
        out_ << "    " << ApiOf(change.reason) << ": " << ChangeText(change) << ": " << TerminalText(change.reason.text)
             << "\n";
    }
}

void WhatIfWriter::Finish() {
    // csv and jsonl hold rows only, so that they load as they are.
    std::ostream& out = format_ == WhatIfFormat::Table ? out_ : totals_;
    out << changed_ << " of " << machines_ << " machines change\n";
    if (untold_ != 0) out << untold_ << " of " << machines_ << " machines: " << kUntoldVerdict << "\n";
    auto tally = [&](const char* heading, const std::map<std::string, size_t>& counts) {
        if (counts.empty()) return;
        out << heading << ":";
        const char* separator = " ";
        for (const auto& [name, count] : counts) {
            out << separator << name << " " << count;
            separator = ", ";
        }
        out << "\n";
    };
    tally("by vendor", byVendor_);
    tally("by reason now", byReasonNow_);
    tally("by reason no longer", byReasonNoLonger_);
    if (skipped_ != 0) out << skipped_ << (skipped_ == 1 ? " file" : " files") << " not judged\n";
}

}  // namespace quorvel::support
