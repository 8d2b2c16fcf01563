/*
 * Judges one Vulkan device, as a profile file describes it, by the rules a run applies, and writes
 * the judgements out. JudgeDevice fills a Judgement with one JudgedRule per rule. A rule holds;
 * fails, carrying a Reason built from a Finding in explain's words; or cannot tell, where the
 * profile leaves the value out or never holds it. JudgementWriter prints each judgement as text, a
 * JSON array, JSON lines or CSV. Add runs once per judgement and Finish once after the last,
 * because the JSON brackets and the CSV heading depend on first_.
 */
#include "support/judge.h"

#include <cstdio>
#include <ostream>

#include "common/text.h"
#include "common/vendor.h"
#include "settings/settings.h"
#include "support/output_text.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {

const char* const kRefusedVerdict = "refused";
const char* const kFitVerdict = "fit as far as the file tells";

// The return after the switch gives "cannot tell" both for CannotTell and for any value the switch
// does not name.
const char* ToldText(Told told) {
    switch (told) {
    case Told::Holds: return "holds";
    case Told::Fails: return "fails";
    case Told::CannotTell: break;
    }
    return "cannot tell";
}

// The same three outcomes in a requirement's words, "met" and "missing", for the per-capability
// lists.
const char* RequirementToldText(Told told) {
    switch (told) {
    case Told::Holds: return "met";
    case Told::Fails: return "missing";
    case Told::CannotTell: break;
    }
    return "cannot tell";
}

namespace {

// Passed to ReasonOf so that every reason built here speaks of the Vulkan interface.
const std::string kApi = "Vulkan";

// What a profile never tells, whatever it holds: the machine around the device.
constexpr const char* kCannotTellAdapter =
    "whether an adapter of the device's vendor is listed on the machine (a run without one finds "
    "\"Adapter info not found\")";
constexpr const char* kCannotTellOpenGl = "whether the OpenGL context is NVIDIA's too, as an NVIDIA device's must be";
constexpr const char* kCannotTellMemory = "the device-local memory: a profile lists no memory heap";
constexpr const char* kCannotTellInstance =
    "whether the Vulkan loader offers the instance extensions quorvel enables: a profile describes a device, not "
    "the loader";

// Empty when FindVendor knows no such vendor. Callers use that empty name to fall back to the hex
// ID and to choose VendorUnknown over VendorRefused.
std::string VendorNameOf(VendorCode vendor) {
    const VendorInfo* info = FindVendor(vendor);
    return info ? NarrowUtf8(info->allowKeyName) : "";
}

// The PCI vendor ID in lower-case hex, e.g. 255 becomes "0xff". It is used where no vendor name is
// known.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// yyyymmdd as "yyyy-mm-dd".
std::string DateText(uint32_t date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", date / 10000, date / 100 % 100, date % 100);
    return text;
}

// A rule without a reason. Only Failing attaches one, and the writers list a rule under "refused
// by" only when it has one.
JudgedRule Rule(const char* name, Told told, std::string text) { return JudgedRule{name, told, std::move(text), {}}; }

// A rule the file shows failing, in explain's words and with its next step.
JudgedRule Failing(const char* name, const Finding& finding) {
    // The rule's text is the reason's own text, so the summary line and the refusal read the same.
    Reason reason = ReasonOf(finding, kApi);
    JudgedRule rule{name, Told::Fails, reason.text, {}};
    rule.reason = std::move(reason);
    return rule;
}

// The capability requirements in the table's order: met where the file shows them whatever
// it leaves out, missing where they fail whatever it leaves out.
JudgedRule Capabilities(const ProfileDevice& device, Judgement& j) {
    // A requirement that holds on device.low is met, one that fails even on device.high is
    // missing, and otherwise the file cannot tell. For example, a check true for high but false
    // for low is cannot tell. Both j.requirements and j.missing are filled here as a side effect
    // on the judgement.
    std::vector<std::string> untold;
    for (size_t r = 0; r < kVkRequirementCount; ++r) {
        const VkRequirement& requirement = kVkRequirements[r];
        const Told told = requirement.holds(device.low)    ? Told::Holds
                          : !requirement.holds(device.high) ? Told::Fails
                                                            : Told::CannotTell;
        j.requirements.push_back(JudgedRequirement{requirement.name, told});
        if (told == Told::Fails) j.missing.push_back(requirement.name);
        if (told == Told::CannotTell) untold.push_back(requirement.name);
    }
    // One missing capability fails the rule even when others cannot be told; the untold ones are
    // named only when nothing fails.
    if (!j.missing.empty()) {
        Finding finding;
        finding.kind = FindingKind::MissingCapabilities;
        finding.vendor = j.vendor;
        finding.missing = j.missing;
        return Failing("capabilities", finding);
    }
    if (!untold.empty()) return Rule("capabilities", Told::CannotTell, "whether the device offers " + ListText(untold));
    return Rule("capabilities", Told::Holds, "every required capability is offered");
}

}  // namespace

// Settings decide the driver date and the vendor permission; everything else comes from the
// profile. Rules the file cannot decide are recorded rather than skipped, so every output shows
// what stayed open.
Judgement JudgeDevice(const std::string& file, const ProfileDevice& device, const SettingsValues& settings) {
    Judgement j;
    j.file = file;
    j.profile = device.profile;
    j.label = device.label;
    j.device = device.name;
    j.notes = device.notes;
    const VkPhysicalDeviceProperties& properties = device.low.properties;
    const VendorCode vendor = VendorCodeFromPciId(properties.vendorID);
    const std::string vendorName = VendorNameOf(vendor);
    // The settings' vendor name when known, else the hex PCI ID; left empty when the file carries
    // no vendorID.
    if (device.vendorKnown) j.vendor = vendorName.empty() ? Hex(properties.vendorID) : vendorName;
    if (device.apiVersionKnown) {
        const uint32_t v = properties.apiVersion;
        // Unpacks the Vulkan version: major from bit 22 up, minor from the 10 bits at 12, patch
        // from the low 12 bits. For example, 4206592 = (1 << 22) + (3 << 12) gives "1.3.0".
        j.apiVersion = std::to_string(v >> 22) + "." + std::to_string((v >> 12) & 0x3FF) + "." + std::to_string(v & 0xFFF);
    }
    if (device.driverVersionKnown) j.driverVersion = VkDriverVersionText(vendor, properties.driverVersion);

    // In the order a run applies them: the capabilities, the driver, the memory, the queue
    // families, the vendor's permission.
    j.rules.push_back(Capabilities(device, j));
    // No profile shows the adapter listing, so this rule is always cannot tell. The OpenGL check
    // applies only to an NVIDIA device.
    j.rules.push_back(Rule("adapter", Told::CannotTell, kCannotTellAdapter));
    if (device.vendorKnown && vendor == kVendorNvidia) j.rules.push_back(Rule("opengl-vendor", Told::CannotTell, kCannotTellOpenGl));

    // nullopt means either an unknown vendor or a vendor with no version rule. The chain below
    // tests vendorKnown first to tell these two apart.
    const std::optional<uint32_t> minimum = device.vendorKnown ? MinimumVkDriverVersion(vendor) : std::nullopt;
    if (!device.vendorKnown) {
        j.rules.push_back(Rule("driver-version", Told::CannotTell, "the driver version's rule: the file names no vendor"));
    } else if (!minimum) {
        j.rules.push_back(Rule("driver-version", Told::Holds, "its vendor has no driver-version rule"));
    } else if (!device.driverVersionKnown) {
        j.rules.push_back(Rule("driver-version", Told::CannotTell,
                               "the driver version, which " + vendorName + " needs at " +
                                   VkDriverVersionText(vendor, *minimum) + " or later"));
    } else if (!DriverVersionRecentEnough(vendor, properties.driverVersion)) {
        Finding finding;
        finding.kind = FindingKind::DriverVersionTooOld;
        finding.vendor = vendorName;
        finding.found = j.driverVersion;
        finding.required = VkDriverVersionText(vendor, *minimum);
        j.rules.push_back(Failing("driver-version", finding));
    } else {
        j.rules.push_back(Rule("driver-version", Told::Holds,
                               "the driver version " + j.driverVersion + " is " + VkDriverVersionText(vendor, *minimum) +
                                   " or later"));
    }

    uint32_t requiredDate = 0;
    // Added only when the vendor is unknown or the settings require a date. It is always cannot
    // tell, since a profile holds no date. With an unknown vendor, requiredDate stays 0 and is
    // never printed.
    if (!device.vendorKnown || RequiredVkDriverDate(vendor, settings, requiredDate)) {
        const std::string key = NarrowUtf8(VendorSettingKey(vendor, VendorSetting::VkDriverDate));
        j.rules.push_back(Rule("driver-date", Told::CannotTell,
                               device.vendorKnown ? "the driver date, which " + key + " requires to be " +
                                                        DateText(requiredDate) + " or later: a profile has no date"
                                                  : "the driver date: a profile has no date"));
    }
    // The heap minimum is quoted so the reader knows what a capture would have to show.
    j.rules.push_back(Rule("memory", Told::CannotTell,
                           std::string(kCannotTellMemory) + " (one above " + std::to_string(kVkDeviceLocalHeapMinimumMiB) +
                               " MiB is needed)"));

    if (!device.queueFamiliesKnown) {
        j.rules.push_back(Rule("queue-families", Told::CannotTell, "the queue families: the file lists none"));
    } else if (!QueueFamiliesEnough(device.low.queueFamilyCount)) {
        Finding finding;
        finding.kind = FindingKind::NoQueueFamily;
        finding.vendor = vendorName;
        j.rules.push_back(Failing("queue-families", finding));
    } else {
        j.rules.push_back(Rule("queue-families", Told::Holds,
                               std::to_string(device.low.queueFamilyCount) + " queue families"));
    }

    if (!device.vendorKnown) {
        j.rules.push_back(Rule("vendor", Told::CannotTell, "the vendor: the file has no vendorID"));
    } else {
        // The setting text, e.g. "key = 0", stays empty when the permission names no key.
        const VendorPermission permission = VkVendorPermission(vendor, settings);
        const std::string setting =
            permission.key.empty() ? "" : NarrowUtf8(permission.key) + " = " + (permission.allowed ? "1" : "0");
        if (permission.allowed) {
            j.rules.push_back(Rule("vendor", Told::Holds, "the settings allow " + vendorName + " for Vulkan (" + setting + ")"));
        } else {
            Finding finding;
            finding.setting = setting;
            finding.vendor = vendorName;
            // An empty name means quorvel has no rules for this vendor. The finding then carries
            // the hex ID as found, so the reason can name it.
            finding.kind = vendorName.empty() ? FindingKind::VendorUnknown : FindingKind::VendorRefused;
            if (vendorName.empty()) finding.found = j.vendor;
            j.rules.push_back(Failing("vendor", finding));
        }
    }
    j.rules.push_back(Rule("instance-extensions", Told::CannotTell, kCannotTellInstance));

    // Refused exactly when at least one rule fails; cannot-tell rules never refuse.
    for (const JudgedRule& rule : j.rules) j.refused = j.refused || rule.told == Told::Fails;
    return j;
}

namespace {

// Untold values become JSON null rather than "", so readers can tell absent from empty.
nlohmann::json Text(const std::string& value) { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value); }

nlohmann::json JudgementJson(const Judgement& j) {
    nlohmann::json rules = nlohmann::json::array(), requirements = nlohmann::json::array(),
                   cannotTell = nlohmann::json::array();
    for (const JudgedRule& rule : j.rules) {
        rules.push_back({{"rule", rule.rule},
                         {"result", ToldText(rule.told)},
                         {"text", rule.text},
                         {"reason", rule.reason ? ReasonJson(*rule.reason) : nlohmann::json(nullptr)}});
        // Only rule names are collected, matching the CSV "cannot tell" column.
        if (rule.told == Told::CannotTell) cannotTell.push_back(rule.rule);
    }
    for (const JudgedRequirement& r : j.requirements) {
        requirements.push_back({{"name", r.name}, {"result", RequirementToldText(r.told)}});
    }
    return {{"file", j.file},
            {"profile", j.profile},
            {"label", Text(j.label)},
            {"device", Text(j.device)},
            {"vendor", Text(j.vendor)},
            {"apiVersion", Text(j.apiVersion)},
            {"driverVersion", Text(j.driverVersion)},
            {"verdict", VerdictOf(j)},
            {"rules", rules},
            {"requirements", requirements},
            {"missing", j.missing},
            {"cannotTell", cannotTell},
            {"notes", j.notes}};
}

// The separator goes before every item but the first; an empty list gives "".
std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : between) + items[i];
    return text;
}

// The column order must match the row CsvLine writes in Add.
const std::vector<std::string> kCsvHeading = {"file",          "profile",   "device",  "vendor",
                                              "vulkan version", "driver version", "verdict", "refused by",
                                              "missing",        "cannot tell",   "notes"};

// Each section heading is printed only once, and only when at least one rule belongs under it.
void WriteText(std::ostream& out, const Judgement& j) {
    out << TerminalText(j.file) << ": " << TerminalText(j.device.empty() ? "a device of no name" : j.device)
        << " (profile " << TerminalText(j.profile) << ")\n";
    out << "  vendor: " << (j.vendor.empty() ? "not told" : TerminalText(j.vendor))
        << "; Vulkan " << (j.apiVersion.empty() ? "version not told" : j.apiVersion)
        << "; driver " << (j.driverVersion.empty() ? "version not told" : TerminalText(j.driverVersion)) << "\n";
    out << "  verdict: " << VerdictOf(j) << "\n";
    bool heading = false;
    for (const JudgedRule& rule : j.rules) {
        // Failing is the only source of a reason, so this lists every failing rule with its next
        // step.
        if (rule.told != Told::Fails || !rule.reason) continue;
        if (!heading) out << "  refused by:\n";
        heading = true;
        out << "    - " << TerminalText(rule.reason->text) << "\n      next step: " << TerminalText(rule.reason->next) << "\n";
    }
    heading = false;
    for (const JudgedRule& rule : j.rules) {
        if (rule.told != Told::CannotTell) continue;
        if (!heading) out << "  the file cannot tell:\n";
        heading = true;
        out << "    - " << TerminalText(rule.text) << "\n";
    }
    out << "  capabilities, in the order a run tests them:\n";
    for (const JudgedRequirement& r : j.requirements) out << "    " << r.name << ": " << RequirementToldText(r.told) << "\n";
    for (const std::string& note : j.notes) out << "  note: " << TerminalText(note) << "\n";
    out << "\n";
}

}  // namespace

void JudgementWriter::Add(const Judgement& j) {
    switch (format_) {
    case JudgeFormat::Text: WriteText(out_, j); break;
    // The first judgement opens the array; later ones prefix a comma, and Finish closes it.
    case JudgeFormat::Json: out_ << (first_ ? "[\n" : ",\n") << JsonLine(JudgementJson(j)); break;
    case JudgeFormat::Jsonl: out_ << JsonLine(JudgementJson(j)) << "\n"; break;
    case JudgeFormat::Csv: {
        // The heading goes out once, before the first row.
        if (first_) out_ << CsvLine(kCsvHeading);
        std::vector<std::string> refusedBy, cannotTell;
        for (const JudgedRule& rule : j.rules) {
            // A rule carries a reason only when Failing made it, so this column lists the kinds
            // that refused the device.
            if (rule.reason) refusedBy.push_back(ReasonKindName(rule.reason->kind));
            if (rule.told == Told::CannotTell) cannotTell.push_back(rule.rule);
        }
        out_ << CsvLine({j.file, j.profile, j.device, j.vendor, j.apiVersion, j.driverVersion, VerdictOf(j),
                         Joined(refusedBy, " "), Joined(j.missing, " "), Joined(cannotTell, " "), Joined(j.notes, "; ")});
        break;
    }
    }
    // Set after every format, so Finish knows whether anything was written.
    first_ = false;
}

void JudgementWriter::Finish() {
    // With no judgements, JSON still gets an empty array and CSV still gets its heading.
    if (format_ == JudgeFormat::Json) out_ << (first_ ? "[]\n" : "\n]\n");
    if (format_ == JudgeFormat::Csv && first_) out_ << CsvLine(kCsvHeading);
}

}  // namespace quorvel::support
