#include "support/explain.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "common/text.h"
#include "support/output_text.h"
#include "support/shown_report.h"
#include "support/summary.h"

namespace quorvel::support {
namespace {


std::string Graphics(const std::string& vendor) { return vendor.empty() ? std::string("graphics") : vendor; }

// The technical cause in words, as the detail after the customer's words.
std::string CauseText(const Finding& f) {
    switch (f.cause) {
    case FindingCause::None: return "";
    case FindingCause::NoWindow: return "no window could be made to draw in";
    case FindingCause::NoPixelFormat: return "no pixel format was chosen";
    case FindingCause::FormatNotSet: return "the pixel format could not be set";
    case FindingCause::NoContextMade: return "";
    case FindingCause::NoLoader: return "the Vulkan loader could not be opened";
    case FindingCause::EntryPointMissing: return "the Vulkan loader gave no " + f.call;
    case FindingCause::InstanceExtensionMissing: return "the Vulkan driver lacks a required instance extension";
    case FindingCause::InstanceRefused: return "the Vulkan instance could not be created";
    case FindingCause::EnumerationFailed: return "the physical devices could not be listed";
    case FindingCause::NoDeviceListed: return "no Vulkan physical device was found";
    case FindingCause::NullDevice: return "the driver listed a device that does not exist (a null handle at place " + f.found + ")";
    }
    return "";
}

std::string Detail(const std::string& detail) { return detail.empty() ? "" : " (technical detail: " + detail + ")"; }

// The reason in words: the customer's first, the technical detail after.
std::string ReasonText(const Finding& f, const std::string& api) {
    switch (f.kind) {
    case FindingKind::NoAdapter:
        // A report's count line cannot tell the two apart: it names both.
        return f.onlyCapture.empty() ? "no adapter was listed, so the graphics driver may not be installed"
                                     : "no active adapter was listed: one of no adapter listed at all, so the graphics "
                                       "driver may not be installed, or one listed that drives no desktop";
    case FindingKind::NoActiveAdapter:
        return "a controller was listed, but none drives the desktop (" + f.found + ")" +
               Detail(f.subject.empty() ? "" : "listed: " + f.subject);
    case FindingKind::AdapterListFailed: return "listing the adapters failed (\"" + f.found + "\")";
    case FindingKind::RemoteSession:
        if (api == "OpenGL") {
            return "remote session: OpenGL runs through the remote display driver, so it cannot be judged here" +
                   Detail(f.subject + (f.found.empty() ? "" : " " + f.found));
        }
        return "remote session: the graphics card's Vulkan driver cannot be reached from it, so Vulkan cannot be "
               "judged here" + Detail(CauseText(f));
    case FindingKind::NoDesktop:
        return "no desktop to draw on (a service or a machine without a display)" + Detail(CauseText(f));
    case FindingKind::VendorRefused:
        return "the settings do not allow " + f.vendor + " for " + api + (f.setting.empty() ? "" : " (" + f.setting + ")");
    case FindingKind::VendorUnknown:
        if (api == "OpenGL" && !f.found.empty()) return "the OpenGL vendor \"" + f.found + "\" is none quorvel supports";
        return "its vendor is none quorvel supports";
    case FindingKind::TooLittleMemory:
        if (api == "OpenGL") {
            return "too little memory on the adapter " + f.subject + " (found " + f.found + ", " + f.required + " needed)";
        }
        return "no device-local memory heap " + f.required +
               (f.found.empty() ? std::string() : " (largest heap listed: " + f.found + ")");
    case FindingKind::DriverTooOld:
        return "the " + Graphics(f.vendor) + " driver is dated " + f.found + ", older than the required " + f.required;
    case FindingKind::DriverVersionTooOld:
        return "the driver version" + (f.found.empty() ? "" : " " + f.found) + " is older than " +
               (f.vendor.empty() ? std::string("its vendor") : f.vendor) + "'s oldest supported one" +
               (f.required.empty() ? "" : ", " + f.required);
    case FindingKind::MissingCapabilities:
        return f.missing.empty() ? "the device lacks a required capability"
                                 : "the device lacks the required " + ListText(f.missing);
    case FindingKind::AdapterNotListed:
        if (api == "OpenGL") return "no listed adapter is " + f.vendor + "'s, so its memory and driver could not be checked";
        return "no listed adapter is of the device's vendor";
    case FindingKind::VendorMismatch: return "its vendor is not the OpenGL context's";
    case FindingKind::NoQueueFamily: return "the driver lists no queue family";
    case FindingKind::NoContext: return "no OpenGL rendering context could be made" + Detail(CauseText(f));
    case FindingKind::OpenGlTooOld: return "the OpenGL version is " + f.found + ", and " + f.required + " is required";
    case FindingKind::NoVulkan:
        switch (f.cause) {
        case FindingCause::NoLoader: return "the Vulkan loader could not be opened: no Vulkan runtime is installed";
        case FindingCause::EntryPointMissing:
            return (f.subject.empty() ? "the Vulkan loader" : std::string("the driver")) + " gave no " + f.call;
        default: return CauseText(f);
        }
    case FindingKind::NoDevice: return f.cause == FindingCause::None ? "no physical device was listed" : CauseText(f);
    case FindingKind::ProbeCrashed:
    case FindingKind::ProbeNoAnswer: {
        std::string text = "the " + api + " check " +
                           (f.kind == FindingKind::ProbeNoAnswer ? "did not finish in time" : "stopped unexpectedly");
        if (f.steps.size() == 1) text += " while " + f.steps.front();
        if (f.steps.size() > 1) text += " in one of these steps: " + ListText(f.steps, " or ");
        const std::string detail = f.end ? AbnormalEndText(*f.end) : "";
        return text + Detail(detail + (f.call.empty() ? "" : " in " + f.call));
    }
    case FindingKind::Unexplained: return "the report shows no reason";
    }
    return "";
}

// The next step for a finding, from its kind and its values.
std::string NextStep(const Finding& f, const std::string& api) {
    switch (f.kind) {
    case FindingKind::NoAdapter:
        return f.onlyCapture.empty() ? "install the graphics driver, then run quorvel again"
                                     : "install the graphics driver, or connect the display to the graphics card or "
                                       "enable it; then run quorvel again";
    case FindingKind::NoActiveAdapter: return "connect the display to the " + Graphics(f.vendor) + " card or enable it";
    case FindingKind::AdapterListFailed:
        return "run quorvel again; if it persists, repair the system's device management (WMI)";
    case FindingKind::RemoteSession: return "run quorvel at the machine itself";
    case FindingKind::NoDesktop: return "run quorvel in the user's session";
    case FindingKind::VendorRefused:
        return "nothing, if " + f.vendor + " is not meant to count for " + api + "; otherwise allow it in the settings" +
               (f.setting.empty() ? "" : " (" + f.setting.substr(0, f.setting.find(" = ")) + " = 1)");
    case FindingKind::VendorUnknown: return "use an NVIDIA, AMD or Intel adapter with its own driver";
    case FindingKind::TooLittleMemory:
        return "use a graphics card with more memory of its own" + (f.required.empty() ? "" : " (" + f.required + " needed)");
    case FindingKind::DriverTooOld:
        return "update the " + Graphics(f.vendor) + " driver" +
               (f.required.empty() ? "" : " to one dated " + f.required + " or later") +
               (f.found.empty() ? "" : " (found " + f.found + ")");
    case FindingKind::DriverVersionTooOld:
        return "update the " + Graphics(f.vendor) + " driver" +
               (f.required.empty() ? "" : " to version " + f.required + " or later") +
               (f.found.empty() ? "" : " (found " + f.found + ")");
    case FindingKind::MissingCapabilities:
        return "update the driver; if the capabilities are still missing, the graphics card cannot run it";
    case FindingKind::AdapterNotListed: return "check that the adapter is enabled and its driver installed";
    case FindingKind::VendorMismatch:
        return "let the same adapter run OpenGL and Vulkan (the high-performance graphics setting for quorvel)";
    case FindingKind::NoVulkan: return "install or reinstall the graphics driver, which brings the Vulkan runtime";
    case FindingKind::NoQueueFamily:
    case FindingKind::NoDevice:
    case FindingKind::NoContext: return "repair or reinstall the graphics driver";
    case FindingKind::OpenGlTooOld:
        return "update the graphics driver; if OpenGL stays below " + f.required + ", the card cannot run it";
    case FindingKind::ProbeCrashed:
    case FindingKind::ProbeNoAnswer: return "repair or reinstall the graphics driver, then run quorvel again";
    case FindingKind::Unexplained: return "capture the machine (quorvel-support capture) and explain the capture";
    }
    return "";
}

bool DeviceScoped(const Finding& f, const std::string& api) {
    return api == "Vulkan" && !f.subject.empty() && f.kind != FindingKind::ProbeCrashed &&
           f.kind != FindingKind::ProbeNoAnswer;
}


std::vector<Reason> ReasonsOf(const std::vector<Finding>& findings, const std::string& api) {
    std::vector<Reason> reasons;
    for (const Finding& finding : findings) reasons.push_back(ReasonOf(finding, api));
    return reasons;
}


nlohmann::json ApiJson(const ApiExplanation& api) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const Reason& reason : api.reasons) reasons.push_back(ReasonJson(reason));
    return {{"verdict", api.supported ? "supported" : "not supported"}, {"reasons", reasons}};
}

void WriteReasons(std::ostream& out, const std::vector<Reason>& reasons) {
    for (const Reason& reason : reasons) {
        // Texts from the report or the capture may hold control characters: never a terminal's.
        if (reason.information) {
            // A refusal on purpose beside something supported: said, but not as a fault.
            out << "    note: " << TerminalText(reason.text) << ", on purpose (information, not a fault)\n";
            continue;
        }
        out << "    - " << TerminalText(reason.text) << "\n      next step: " << TerminalText(reason.next) << "\n";
        if (!reason.onlyCapture.empty()) out << "      only a capture tells " << reason.onlyCapture << "\n";
    }
}

}  // namespace

std::string ListText(const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

Reason ReasonOf(const Finding& f, const std::string& api) {
    Reason reason;
    reason.kind = f.kind;
    reason.cause = f.cause;
    reason.api = api;
    reason.vendor = f.vendor;
    reason.device = f.device;
    reason.text = (DeviceScoped(f, api) ? f.subject + ": " : "") + ReasonText(f, api);
    reason.found = f.found;
    reason.required = f.required;
    reason.setting = f.setting;
    reason.missing = f.missing;
    reason.steps = f.steps;
    if (f.steps.size() == 1) reason.step = f.steps.front();
    if (f.steps.size() > 1) {
        reason.step = "one of: ";
        for (size_t i = 0; i < f.steps.size(); ++i) reason.step += (i ? "; " : "") + f.steps[i];
    }
    reason.call = f.call;
    reason.next = NextStep(f, api);
    reason.onlyCapture = f.onlyCapture;
    reason.information = f.Information();
    return reason;
}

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
            {"information", reason.information},
            {"cause", text(FindingCauseName(reason.cause))},
            {"steps", reason.steps},
            {"onlyACaptureTells", text(reason.onlyCapture)}};
}

namespace {

// Reasons and findings alike: none when the interface is supported; otherwise the first that
// is no refusal the settings make, or the first of all when every one is such a refusal.
template <typename Item>
const Item* MainOf(bool supported, const std::vector<Item>& items) {
    if (supported || items.empty()) return nullptr;
    for (const Item& item : items) {
        if (!item.information && item.kind != FindingKind::VendorRefused) return &item;
    }
    return &items.front();
}

}  // namespace

const Reason* MainReason(const ApiExplanation& api) { return MainOf(api.supported, api.reasons); }

const Finding* MainFinding(const ApiFindings& api) { return MainOf(api.supported, api.findings); }

void ExplainFindings(const MachineFindings& findings, Explanation& explanation) {
    explanation.word = findings.word;
    explanation.remoteSession = findings.remoteSession;
    explanation.machine = ReasonsOf(findings.adapters, "");
    explanation.openGl.supported = findings.openGl.supported;
    explanation.openGl.reasons = ReasonsOf(findings.openGl.findings, "OpenGL");
    explanation.vulkan.supported = findings.vulkan.supported;
    explanation.vulkan.reasons = ReasonsOf(findings.vulkan.findings, "Vulkan");
}

Explanation ExplainReport(const std::string& file, const Report& report) {
    Explanation explanation;
    explanation.file = file;
    explanation.source = "report";
    const size_t slash = file.find_last_of("/\\");
    if (const auto name = ParseReportFileName(slash == std::string::npos ? file : file.substr(slash + 1))) {
        explanation.computer = name->computer;
        explanation.date = name->date;
    }
    ExplainFindings(FindingsFromReport(report), explanation);
    return explanation;
}

Explanation ExplainCapture(const std::string& file, const Capture& capture, const RunRecord& record) {
    Explanation explanation;
    explanation.file = file;
    explanation.source = "capture";
    explanation.platform = capture.platform;
    // The computer and the minute as the name of the report quorvel wrote there shows them.
    explanation.computer = NarrowUtf8(capture.computer);
    if (const auto name = ParseReportFileName(NarrowUtf8(LogFileName(capture.computer, capture.time)))) {
        explanation.computer = name->computer;
        explanation.date = name->date;
    }
    // The texts as the capture keeps them, not as its report's single bytes would show them.
    ExplainFindings(FindingsFromRecord(record, CapturedReport(record)), explanation);
    return explanation;
}

void WriteExplanationText(std::ostream& out, const Explanation& e) {
    out << TerminalText(e.file) << " (" << e.source << ")\n";
    out << "  computer: " << (e.computer.empty() ? "not known" : TerminalText(e.computer)) << "\n";
    out << "  date: " << (e.date.empty() ? "not known" : e.date) << "\n";
    out << "  platform: " << (e.platform.empty() ? "not shown in a report" : TerminalText(e.platform)) << "\n";
    out << "  word: " << WordText(e.word) << " (" << VerdictText(e.word) << ")\n";
    if (e.remoteSession) out << "  remote session: yes\n";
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
                                     {"remoteSession", e.remoteSession},
                                     {"adapters", machine},
                                     {"opengl", ApiJson(e.openGl)},
                                     {"vulkan", ApiJson(e.vulkan)}};
    out_ << (first_ ? "[\n" : ",\n") << JsonLine(document);
    first_ = false;
}

void ExplanationJsonWriter::End() { out_ << (first_ ? "[]\n" : "\n]\n"); }

}  // namespace quorvel::support
