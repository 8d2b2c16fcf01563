// quorvel-support explain: every refusal of a table of machines gets its reason, its values and
// its next step, from the machine's report; the text and JSON forms; the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/explain.h"
#include "support/output_text.h"
#include "support/what_if.h"
#include "settings/settings_file.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::WriteFile;

class Explained : public ScriptedMachineTest {
protected:
    Explained() : ScriptedMachineTest("quorvel-support-explain") {}

    // Probes run in-process against the scripted machine, with the settings file from
    // QuorvelSettingsPath(). The scripted report file is reset only after the capture has been
    // taken.
    Capture CaptureNow() {
        InProcessProbes probes(nullptr);
        Capture capture = CaptureThisMachine(probes, QuorvelSettingsPath());
        scripted::ResetReportFile();
        return capture;
    }

    // The report quorvel writes for the capture.
    std::string ReportOf(const Capture& capture, const std::optional<SettingsAnswers>& settings = std::nullopt) {
        // The record is filled by the replay and then dropped; only the report bytes the sink
        // collected are returned. A settings value other than nullopt replays the capture under
        // those settings instead of the captured ones, which is how the what-if test gets a second
        // report from one capture.
        RunRecord record;
        CollectingReportSink report;
        ReplayCapture(capture, settings, record, report);
        return report.bytes();
    }

    // A report that fails to parse is flagged with its line and error but does not stop the test,
    // so an explanation is still built from whatever outcome.report holds. The path has the
    // quorvel_<computer>_<date>_<time>.txt shape that the fleet maker writes, and it reappears as
    // the machine's label in the what-if table.
    Explanation FromReport(const Capture& capture, const std::optional<SettingsAnswers>& settings = std::nullopt) {
        const ParseOutcome outcome = ParseReport(ReportOf(capture, settings));
        EXPECT_TRUE(outcome.ok) << outcome.line << ": " << outcome.error;
        return ExplainReport("fleet/quorvel_WS-0042_2024-10-1_0905.txt", outcome.report);
    }
};

// What one reason must hold; a null text is not checked.
struct Expected {
    const char* api;  // "adapters", "OpenGL" or "Vulkan"
    ReasonKind kind;
    // A null device matches a reason of the wanted kind on any device, or on none.
    const char* device = nullptr;
    const char* found = nullptr;
    const char* required = nullptr;
    const char* setting = nullptr;
    const char* call = nullptr;
    const char* textPart = nullptr;
    const char* nextPart = nullptr;
    bool onlyCapture = false;  // the report leaves something that only a capture tells
    // What the capture tells beyond the report: its found, required, missing and call values
    // where they differ from the report's.
    struct {
        const char* found = nullptr;
        const char* required = nullptr;
        // Compared only when the explanation comes from a capture, and even when empty, so {}
        // there asserts that the capture found nothing missing.
        std::vector<std::string> missing;
        const char* textPart = nullptr;
    } capture = {};
    bool information = false;  // a refusal on purpose beside something supported
};

// Any api name other than "adapters" or "OpenGL" selects the Vulkan reasons.
const std::vector<Reason>& ReasonsOf(const Explanation& e, const std::string& api) {
    return api == "adapters" ? e.machine : api == "OpenGL" ? e.openGl.reasons : e.vulkan.reasons;
}

// Takes the expectation by value, so the capture's overrides below change only this copy and never
// the shared table row.
void ExpectReason(const Explanation& e, Expected x) {
    const bool capture = e.source == "capture";
    if (capture) {
        if (x.capture.found) x.found = x.capture.found;
        if (x.capture.required) x.required = x.capture.required;
        if (x.capture.textPart) x.textPart = x.capture.textPart;
        // A capture already holds everything, so none of its reasons may carry an onlyCapture
        // note, whatever the row says for the report.
        x.onlyCapture = false;
    }
    const std::vector<Reason>& reasons = ReasonsOf(e, x.api);
    // Picks the first reason with the wanted kind and, if one is given, the wanted device; a
    // second reason of the same kind is never looked at.
    const auto it = std::find_if(reasons.begin(), reasons.end(), [&](const Reason& r) {
        return r.kind == x.kind && (x.device == nullptr || r.device == x.device);
    });
    // The whole explanation is rendered before the assert, so a failed lookup prints every reason
    // that was found.
    std::ostringstream all;
    WriteExplanationText(all, e);
    ASSERT_NE(it, reasons.end()) << x.api << " " << ReasonKindName(x.kind) << " not in\n" << all.str();
    const Reason& r = *it;
    if (x.found) {
        EXPECT_EQ(r.found, x.found);
    }
    if (x.required) {
        EXPECT_EQ(r.required, x.required);
    }
    if (x.setting) {
        EXPECT_EQ(r.setting, x.setting);
    }
    if (x.call) {
        EXPECT_EQ(r.call, x.call);
    }
    if (x.textPart) {
        EXPECT_NE(r.text.find(x.textPart), std::string::npos) << r.text;
    }
    if (x.nextPart) {
        EXPECT_NE(r.next.find(x.nextPart), std::string::npos) << r.next;
    }
    // Every reason, informational ones included, must carry a next step.
    EXPECT_FALSE(r.next.empty());
    // onlyCapture is text; it is compared only as empty or not against the row's flag.
    EXPECT_EQ(!r.onlyCapture.empty(), x.onlyCapture) << r.onlyCapture;
    EXPECT_EQ(r.information, x.information);
    // Information is never written as a fault with a next step.
    const std::string written = all.str();
    // The reason's text is located in its terminal form, as the text writer prints it, not in its
    // raw form.
    const size_t at = written.find(TerminalText(r.text));
    ASSERT_NE(at, std::string::npos);
    // The six characters before the text pick the form: "note: " for information, "    - " for a
    // fault listed with its next step.
    EXPECT_EQ(written.compare(at - 6, 6, x.information ? "note: " : "    - "), 0) << written;
    if (capture) {
        // Capture-only check: the names of the missing capabilities, in the order the explainer
        // lists them.
        EXPECT_EQ(r.missing, x.capture.missing);
    }
}

// A report and a capture of one machine give the same reasons, in the same order, of the same
// kinds; where the report cannot tell the step, the capture's is one of those it names.
void ExpectSameReasons(const Explanation& report, const Explanation& capture) {
    // Each api name is copied into a std::string so that it can be compared with ReasonsOf's
    // argument and printed by SCOPED_TRACE.
    for (const std::string api : {"adapters", "OpenGL", "Vulkan"}) {
        SCOPED_TRACE(api);
        const std::vector<Reason>& r = ReasonsOf(report, api);
        const std::vector<Reason>& c = ReasonsOf(capture, api);
        std::vector<std::string> kindsR, kindsC;
        for (const Reason& reason : r) kindsR.push_back(ReasonKindName(reason.kind));
        // What only a capture adds: the capabilities a device refused for another reason lacks too.
        for (const Reason& reason : c) {
            // A MissingCapabilities reason from the capture is kept only if the report has one
            // too. For example, a device refused for an old driver that also lacks wideLines shows
            // only the driver in the report but both in the capture; dropping the extra entry
            // makes the two kind lists equal.
            if (reason.kind != ReasonKind::MissingCapabilities ||
                std::any_of(r.begin(), r.end(), [&](const Reason& x) { return x.kind == reason.kind; })) {
                kindsC.push_back(ReasonKindName(reason.kind));
            }
        }
        ASSERT_EQ(kindsR, kindsC);
        // Reasons are paired by position, report to capture, after the kind lists have been
        // asserted equal.
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].cause, c[i].cause);
            EXPECT_EQ(r[i].device, c[i].device);
            EXPECT_EQ(r[i].information, c[i].information);
            // Steps must match exactly when the report names at most one, or when they already
            // agree. Otherwise the capture must name exactly one, and it must be among the
            // report's. Example: the report names "making its window or making its rendering
            // context" and the capture names only the window.
            if (r[i].steps.size() <= 1 || c[i].steps == r[i].steps) {
                EXPECT_EQ(r[i].steps, c[i].steps);
            } else {
                ASSERT_EQ(c[i].steps.size(), 1u);
                EXPECT_NE(std::find(r[i].steps.begin(), r[i].steps.end(), c[i].steps[0]), r[i].steps.end());
            }
        }
    }
    // Whether the session is remote must agree between the two sources.
    EXPECT_EQ(report.remoteSession, capture.remoteSession);
}

struct Machine {
    const char* name;
    std::function<void()> script;                      // the scripted machine, changed from the typical one
    std::function<void(Capture&)> change;              // then its capture, where only a capture can show it
    // The verdicts both explanations must give for OpenGL and for Vulkan.
    bool glSupported, vkSupported;
    // Checked against both explanations of the machine; a capture explanation first takes the
    // row's capture overrides.
    std::vector<Expected> fromReport;
};

std::vector<Machine> Machines() {
    // Rows that need no change beyond the script leave the capture as it was taken.
    auto none = [](Capture&) {};
    return {
        {"typical workstation: the Intel device refused on purpose, the NVIDIA device supported", [] {}, none, true,
         true,
         {{"Vulkan", ReasonKind::VendorRefused, "Intel(R) UHD Graphics 630", nullptr, nullptr, "Allow VK Intel = 0",
           nullptr, "do not allow Intel for Vulkan", "Allow VK Intel = 1", false, {}, true}}},
        {"Intel refused where nothing else is supported: a fault",
         [] {
             // OpenGL answers as Intel, and the first Vulkan device, the NVIDIA one, goes. With
             // only Intel left, its refusal by settings is a fault rather than the information it
             // is in the typical row.
             scripted::OpenGl().answers.vendor = "Intel";
             scripted::Vulkan().devices.erase(scripted::Vulkan().devices.begin());
         },
         none, false, false,
         {{"OpenGL", ReasonKind::VendorRefused, nullptr, nullptr, nullptr, "Allow GL Intel = 0"},
          {"Vulkan", ReasonKind::VendorRefused, "Intel(R) UHD Graphics 630", nullptr, nullptr, "Allow VK Intel = 0"}}},
        {"OpenGL vendor refused", [] { scripted::OpenGl().answers.vendor = "Intel"; }, none, false, false,
         {{"OpenGL", ReasonKind::VendorRefused, nullptr, nullptr, nullptr, "Allow GL Intel = 0", nullptr,
           "do not allow Intel for OpenGL"},
          {"Vulkan", ReasonKind::VendorMismatch, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr, nullptr,
           nullptr, true}}},
        {"OpenGL vendor unknown", [] { scripted::OpenGl().answers.vendor = "VMware, Inc."; }, none, false, true,
         {{"OpenGL", ReasonKind::VendorUnknown, nullptr, "VMware, Inc."}}},
        {"too little memory",
         [] { scripted::Adapters().controllers.controllers[1].adapterRam = PropertyValue::OfInteger(1536ll << 20); },
         none, false, true,
         {{"OpenGL", ReasonKind::TooLittleMemory, nullptr, "1536 MB", "2000 MB", nullptr, nullptr,
           "too little memory"}}},
        {"old driver date",
         [] { scripted::Adapters().controllers.controllers[1].driverDate = PropertyValue::OfText(L"20200101"); },
         none, false, false,
         {{"OpenGL", ReasonKind::DriverTooOld, nullptr, "2020-01-01", "2021-10-26", "GL NV driver date = 20211026",
           nullptr, nullptr, "update the NVIDIA driver to one dated 2021-10-26 or later (found 2020-01-01)"},
          {"Vulkan", ReasonKind::DriverTooOld, "NVIDIA GeForce RTX 3060", "2020-01-01", nullptr, nullptr, nullptr,
           nullptr, "update the NVIDIA driver", true}}},
        {"wrong driver version", [] { scripted::Vulkan().devices[0].driverVersion = 400u << 22; }, none, true, false,
         {{"Vulkan", ReasonKind::DriverVersionTooOld, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr,
           nullptr, "update the NVIDIA driver", true, {"400.00", "511.79", {}, "version 400.00 is older"}}}},
        {"missing capabilities",
         [] {
             // Two capabilities are switched off in the order wideLines, multiview. The capture
             // row expects multiview then wideLines, so the listed order comes from the explainer,
             // not from this script.
             scripted::Vulkan().devices[0].features.wideLines = VK_FALSE;
             scripted::Vulkan().devices[0].vulkan11.multiview = VK_FALSE;
         },
         none, true, false,
         {{"Vulkan", ReasonKind::MissingCapabilities, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr,
           "lacks", nullptr, true,
           {nullptr, nullptr, {"multiview", "wideLines"}, "lacks the required multiview and wideLines"}}}},
        {"too little device memory",
         [] { scripted::Vulkan().devices[0].heaps = {{1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}; }, none, true,
         false, {{"Vulkan", ReasonKind::TooLittleMemory, "NVIDIA GeForce RTX 3060", "1024 MB", nullptr, nullptr,
                  nullptr, "1700 MiB", nullptr, true}}},
        {"no queue family", [] { scripted::Vulkan().devices[0].queueFamilyCount = 0; }, none, true, false,
         {{"Vulkan", ReasonKind::NoQueueFamily, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr, nullptr,
           nullptr, true}}},
        {"no adapter",
         [] {
             // With no controllers and no display devices, the machine gets NoAdapter, and both
             // OpenGL and Vulkan get AdapterNotListed.
             scripted::Adapters().controllers.controllers.clear();
             scripted::Adapters().displays.devices.clear();
         },
         none, false, false,
         {{"adapters", ReasonKind::NoAdapter, nullptr, nullptr, nullptr, nullptr, nullptr,
           "so the graphics driver may not be installed", "install the graphics driver", true},
          {"OpenGL", ReasonKind::AdapterNotListed, nullptr, nullptr, nullptr, nullptr, nullptr, "NVIDIA's"},
          {"Vulkan", ReasonKind::AdapterNotListed, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr,
           nullptr, nullptr, true}}},
        {"no Vulkan loader", [] { scripted::Vulkan().libraryOpen = false; }, none, true, false,
         {{"Vulkan", ReasonKind::NoVulkan, nullptr, nullptr, nullptr, nullptr, nullptr, "loader could not be opened", "reinstall"}}},
        {"no Vulkan device", [] { scripted::Vulkan().devices.clear(); }, none, true, false,
         {{"Vulkan", ReasonKind::NoDevice, nullptr, nullptr, nullptr, nullptr, nullptr,
           "no Vulkan physical device was found", "reinstall"}}},
        {"the Vulkan instance refused",
         [] { scripted::Vulkan().createResult = VK_ERROR_INCOMPATIBLE_DRIVER; }, none, true, false,
         {{"Vulkan", ReasonKind::NoVulkan, nullptr, nullptr, nullptr, nullptr, nullptr,
           "the Vulkan instance could not be created", "reinstall"}}},
        {"an entry point missing", [] { scripted::Vulkan().missingEntryPoints.insert("vkCreateInstance"); }, none, true,
         false,
         {{"Vulkan", ReasonKind::NoVulkan, nullptr, nullptr, nullptr, nullptr, "vkCreateInstance",
           "the Vulkan loader gave no vkCreateInstance", "reinstall"}}},
        {"a device of a vendor without rules", [] { scripted::Vulkan().devices[0].vendorID = 0x1AF4; }, none, true,
         false,
         {{"Vulkan", ReasonKind::VendorUnknown, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr, nullptr,
           "its vendor is none quorvel supports", "use an NVIDIA, AMD or Intel adapter", true}}},
        {"the adapter list failed",
         [] { scripted::Adapters().controllers.failure = ControllerQuery::Failure::Connect; }, none, false, false,
         {{"adapters", ReasonKind::AdapterListFailed, nullptr, nullptr, nullptr, nullptr, nullptr,
           "listing the adapters failed", "WMI"}}},
        {"a controller listed, none drives the desktop", [] { scripted::Adapters().displays.devices.clear(); }, none,
         true, true,
         {{"adapters", ReasonKind::NoActiveAdapter, nullptr, "0 active", nullptr, nullptr, nullptr,
           "a controller was listed, but none drives the desktop (0 active)",
           "connect the display to the NVIDIA card or enable it"}}},
        {"no desktop: a service's session or no display", [] { scripted::OpenGl().answers.step = GlStep::NoWindow; },
         none, false, true,
         {{"OpenGL", ReasonKind::NoDesktop, nullptr, nullptr, nullptr, nullptr, nullptr,
           "no desktop to draw on (a service or a machine without a display) (technical detail: no window",
           "run quorvel in the user's session"}}},
        {"no pixel format", [] { scripted::OpenGl().answers.step = GlStep::NoPixelFormat; }, none, false, true,
         {{"OpenGL", ReasonKind::NoContext, nullptr, nullptr, nullptr, nullptr, nullptr,
           "no OpenGL rendering context could be made (technical detail: no pixel format", "reinstall"}}},
        {"remote session: the remote display driver answers, no Vulkan device",
         [] {
             // A remote session whose OpenGL answers as the generic 1.1.0 renderer and which has
             // no Vulkan device; both interfaces are judged RemoteSession rather than too old or
             // deviceless.
             scripted::Current().remote = true;
             scripted::OpenGl().answers.vendor = "Microsoft Corporation";
             scripted::OpenGl().answers.renderer = "GDI Generic";
             scripted::OpenGl().answers.version = "1.1.0";
             scripted::Vulkan().devices.clear();
         },
         none, false, false,
         {{"OpenGL", ReasonKind::RemoteSession, nullptr, "1.1.0", nullptr, nullptr, nullptr,
           "remote session: OpenGL runs through the remote display driver, so it cannot be judged here (technical "
           "detail: GDI Generic 1.1.0)",
           "run quorvel at the machine itself"},
          {"Vulkan", ReasonKind::RemoteSession, nullptr, nullptr, nullptr, nullptr, nullptr, "remote session",
           "run quorvel at the machine itself"}}},
        {"OpenGL too old", [] { scripted::OpenGl().answers.version = "3.3.0"; }, none, false, true,
         {{"OpenGL", ReasonKind::OpenGlTooOld, nullptr, "3.3.0", "4.5"}}},
        {"OpenGL probe crashed before its answers", [] {},
         [](Capture& c) {
             // The answers are wiped and marked as never arrived, and the child dies on signal 11
             // at step {1, 0}. The report can only say "window or rendering context"; the capture
             // names the window.
             c.gl.answers = GlContextAnswers();
             c.gl.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{1, 0}};
             c.gl.answersArrived = false;
         },
         false, true,
         {{"OpenGL", ReasonKind::ProbeCrashed, nullptr, nullptr, nullptr, nullptr, nullptr,
           "the OpenGL check stopped unexpectedly in one of these steps: making its window or making its rendering "
           "context (technical detail: crashed (signal 11))",
           "reinstall", true,
           {nullptr, nullptr, {},
            "the OpenGL check stopped unexpectedly while making its window (technical detail: crashed (signal 11))"}}}},
        {"OpenGL probe killed after its answers", [] {},
         [](Capture& c) { c.gl.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{5, 0}}; }, true, true,
         {{"OpenGL", ReasonKind::ProbeCrashed, nullptr, nullptr, nullptr, nullptr, nullptr,
           "releasing its rendering context"}}},
        {"Vulkan probe without answer", [] {},
         [](Capture& c) {
             // A timeout has no step, and its answers are emptied; the report shows only that no
             // answer came within 20 s, and the capture adds what the report lacks.
             c.vulkan.answers = VulkanAnswers();
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, std::nullopt};
         },
         true, false,
         {{"Vulkan", ReasonKind::ProbeNoAnswer, nullptr, nullptr, nullptr, nullptr, nullptr, "no answer within 20 s",
           nullptr, true}}},
        {"Vulkan probe crashed counting the devices", [] {},
         [](Capture& c) {
             // The probe got as far as creating the instance and crashed counting devices. The
             // step maps to the call vkEnumeratePhysicalDevices in both sources.
             c.vulkan.answers.reached = VkStep::CreateInstance;
             c.vulkan.answers.devices.clear();
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{uint32_t(VkStep::DeviceCount), 0}};
         },
         true, false,
         {{"Vulkan", ReasonKind::ProbeCrashed, nullptr, nullptr, nullptr, nullptr, "vkEnumeratePhysicalDevices"}}},
        {"Vulkan probe crashed reading a device's memory", [] {},
         [](Capture& c) {
             // resize(1) keeps only the first device's answers, so the crash names NVIDIA GeForce
             // RTX 3060. The exception code 0xC0000005 is written as 0xc0000005 in the text.
             c.vulkan.answers.devices.resize(1);
             c.vulkan.answers.devices[0].reached = VkStep::DeviceProperties;
             c.vulkan.answers.reached = VkStep::DeviceList;
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Exception, 0xC0000005u,
                                     ProbeStep{uint32_t(VkStep::DeviceMemory), 0}};
         },
         true, false,
         {{"Vulkan", ReasonKind::ProbeCrashed, "NVIDIA GeForce RTX 3060", nullptr, nullptr, nullptr,
           "vkGetPhysicalDeviceMemoryProperties",
           "while reading the memory properties of NVIDIA GeForce RTX 3060 (technical detail: crashed (exception "
           "0xc0000005) in vkGetPhysicalDeviceMemoryProperties)"}}},
        {"Vulkan probe crashed reading a device's features: one name from both", [] {},
         [](Capture& c) {
             // The device's answers stop after its extensions and the crash is at its properties.
             // The report names both steps for device 0; the capture names only properties and
             // features.
             c.vulkan.answers.devices.resize(1);
             c.vulkan.answers.devices[0].reached = VkStep::DeviceExtensions;
             c.vulkan.answers.reached = VkStep::DeviceList;
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{uint32_t(VkStep::DeviceProperties), 0}};
         },
         true, false,
         {{"Vulkan", ReasonKind::ProbeCrashed, nullptr, nullptr, nullptr, nullptr, nullptr,
           "in one of these steps: reading the extensions of device 0 or reading the properties and features of "
           "device 0",
           nullptr, true,
           {nullptr, nullptr, {},
            "the Vulkan check stopped unexpectedly while reading the properties and features of device 0 (technical "
            "detail: crashed (signal 11))"}}}},
    };
}

// Each machine as its report and as its capture: the same reasons, the capture's with every
// value the report cannot show.
TEST_F(Explained, EveryRefusalHasItsReasonAndNextStep) {
    for (const Machine& m : Machines()) {
        SCOPED_TRACE(m.name);
        // Each row starts from the reset scripted state and the typical workstation, so one row's
        // script never leaks into the next.
        Fresh();
        TypicalWorkstation();
        m.script();
        Capture capture = CaptureNow();
        m.change(capture);
        // The replay fills the record that ExplainCapture needs; its report output is thrown away.
        RunRecord record;
        NullReportSink nothing;
        ReplayCapture(capture, std::nullopt, record, nothing);
        const Explanation fromReport = FromReport(capture), fromCapture = ExplainCapture("ws.json", capture, record);
        ExpectSameReasons(fromReport, fromCapture);
        for (const Explanation& e : {fromReport, fromCapture}) {
            SCOPED_TRACE(e.source);
            EXPECT_EQ(e.computer, "WS-0042");
            EXPECT_EQ(e.date, "2024-10-01 09:05");
            // The report source leaves the platform empty, while the capture records it as "linux"
            // here.
            EXPECT_EQ(e.platform, e.source == "capture" ? "linux" : "");
            EXPECT_EQ(e.openGl.supported, m.glSupported);
            EXPECT_EQ(e.vulkan.supported, m.vkSupported);
            // A refused interface always says why.
            EXPECT_TRUE(m.glSupported || !e.openGl.reasons.empty());
            EXPECT_TRUE(m.vkSupported || !e.vulkan.reasons.empty());
            for (const Expected& x : m.fromReport) ExpectReason(e, x);
        }
    }
}

// Every kind of finding is a row of the table above, as a report and as a capture (the
// unexplained kind only where a source shows no reason at all).
TEST(ExplainedKinds, EveryKindHasARow) {
    // Gathers every kind named by any row of the machine table.
    std::set<ReasonKind> rows;
    for (const Machine& m : Machines()) {
        for (const Expected& x : m.fromReport) rows.insert(x.kind);
    }
    // Walks every value from 0 up to Unexplained. This assumes the kinds are numbered contiguously
    // from 0 and that Unexplained is the last.
    for (int kind = 0; kind <= int(ReasonKind::Unexplained); ++kind) {
        if (ReasonKind(kind) == ReasonKind::Unexplained) continue;
        EXPECT_TRUE(rows.count(ReasonKind(kind))) << ReasonKindName(ReasonKind(kind));
    }
}

// The main reason of an interface passes over the devices the settings refuse on purpose.
TEST(MainReason, TheFirstReasonThatIsNoRefusalBySettings) {
    // Builds a bare reason that has only a kind and a device set.
    auto reason = [](ReasonKind kind, const char* device) {
        Reason r;
        r.kind = kind;
        r.device = device;
        return r;
    };
    const Reason intelRefused = reason(ReasonKind::VendorRefused, "Intel");
    const Reason nvidiaOld = reason(ReasonKind::DriverTooOld, "NVIDIA");
    const Reason amdMissing = reason(ReasonKind::MissingCapabilities, "AMD");
    const struct {
        const char* name;
        bool supported;
        std::vector<Reason> reasons;
        const char* device;  // of the main reason; null for none
    } cases[] = {
        {"supported, a device refused", true, {intelRefused}, nullptr},
        {"refused first, then an old driver", false, {intelRefused, nvidiaOld, amdMissing}, "NVIDIA"},
        {"in the order explained", false, {amdMissing, nvidiaOld}, "AMD"},
        {"only refusals", false, {intelRefused}, "Intel"},
        {"no reason", false, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiExplanation api;
        api.supported = c.supported;
        api.reasons = c.reasons;
        // The cases show the rule: a supported interface has no main reason; a VendorRefused
        // reason is skipped while any other reason follows; otherwise the first reason in order
        // wins. Example: Intel refused, NVIDIA old, AMD missing gives NVIDIA.
        const Reason* main = MainReason(api);
        ASSERT_EQ(main != nullptr, c.device != nullptr);
        if (main) {
            EXPECT_EQ(main->device, c.device);
        }
    }
}

// The JSON form is one document, an array of machines, with the reasons as fields; an empty
// list is an empty array, and a text that is not UTF-8 does not break the document.
TEST_F(Explained, JsonIsOneDocumentOfMachines) {
    std::ostringstream empty;
    // A writer ended without any machine still writes a valid document, the empty array.
    ExplanationJsonWriter(empty).End();
    EXPECT_EQ(json::parse(empty.str()), json::array());

    TypicalWorkstation();
    scripted::Adapters().controllers.controllers[1].driverDate = PropertyValue::OfText(L"20200101");
    Explanation old = FromReport(CaptureNow());
    // A device name carrying the invalid UTF-8 byte 0xff; the document must still parse, with the
    // byte written as U+FFFD (EF BF BD).
    old.vulkan.reasons[0].device = "GPU \xff";
    std::ostringstream out;
    ExplanationJsonWriter writer(out);
    writer.Add(old);
    // The second machine is the typical workstation from the reset scripted state.
    Fresh();
    TypicalWorkstation();
    writer.Add(FromReport(CaptureNow()));
    writer.End();

    const json machines = json::parse(out.str());
    ASSERT_EQ(machines.size(), 2u);
    const json& first = machines[0];
    EXPECT_EQ(first["computer"], "WS-0042");
    EXPECT_EQ(first["date"], "2024-10-01 09:05");
    // A report has no platform, so the field is null rather than an empty string.
    EXPECT_EQ(first["platform"], nullptr);
    EXPECT_EQ(first["source"], "report");
    // The word is written twice: as hex text and as a number.
    EXPECT_EQ(first["word"], "0x3010");
    EXPECT_EQ(first["wordValue"], 0x3010);
    EXPECT_EQ(first["opengl"]["verdict"], "not supported");
    const json& reason = first["opengl"]["reasons"][0];
    EXPECT_EQ(reason["kind"], "driver-too-old");
    EXPECT_EQ(reason["found"], "2020-01-01");
    EXPECT_EQ(reason["required"], "2021-10-26");
    EXPECT_EQ(reason["setting"], "GL NV driver date = 20211026");
    // Reasons without a step or missing list keep the fields, as null and as an empty array.
    EXPECT_EQ(reason["step"], nullptr);
    EXPECT_EQ(reason["missing"], json::array());
    EXPECT_NE(reason["next"].get<std::string>().find("update the NVIDIA driver"), std::string::npos);
    EXPECT_EQ(first["vulkan"]["reasons"][0]["device"], "GPU \xef\xbf\xbd");
    EXPECT_EQ(first["remoteSession"], false);
    EXPECT_EQ(reason["information"], false);
    EXPECT_EQ(machines[1]["vulkan"]["verdict"], "supported");
    EXPECT_EQ(machines[1]["vulkan"]["reasons"][0]["kind"], "vendor-refused");
    EXPECT_EQ(machines[1]["vulkan"]["reasons"][0]["information"], true);
}

// A kept capture from Windows: one NVIDIA controller listed that drives no desktop. Its
// report and the capture both say so, and name the card to connect the display to.
TEST(ExplainedKept, AListedControllerThatDrivesNoDesktop) {
    // Kept captures are read from the source tree, through the QUORVEL_SOURCE_DIR string pasted in
    // front of the folder.
    const std::string folder = QUORVEL_SOURCE_DIR "/support/tests/captures/";
    Capture capture;
    std::string why;
    ASSERT_TRUE(ReadCaptureDocument(test_support::ReadFile(folder + "windows_two_devices.json"), capture, why)) << why;
    RunRecord record;
    NullReportSink nothing;
    // Replaying fills the record that ExplainCapture needs; the report it would write is dropped.
    ReplayCapture(capture, std::nullopt, record, nothing);
    const ParseOutcome parsed = ParseReport(test_support::ReadFile(folder + "windows_two_devices.txt"));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    for (const Explanation& e : {ExplainReport("windows_two_devices.txt", parsed.report),
                                 ExplainCapture("windows_two_devices.json", capture, record)}) {
        SCOPED_TRACE(e.source);
        ASSERT_EQ(e.machine.size(), 1u);
        EXPECT_EQ(e.machine[0].kind, ReasonKind::NoActiveAdapter);
        EXPECT_EQ(e.machine[0].next, "connect the display to the NVIDIA card or enable it");
        std::ostringstream text;
        WriteExplanationText(text, e);
        EXPECT_NE(text.str().find("a controller was listed, but none drives the desktop (0 active)"), std::string::npos)
            << text.str();
        // The wording must be that of NoActiveAdapter, never that of NoAdapter.
        EXPECT_EQ(text.str().find("no adapter was listed"), std::string::npos) << text.str();
    }
}

// A new settings file: the reasons it adds and those it takes away, and the tallies by vendor
// and by kind of reason over the machines whose word changes.
TEST_F(Explained, WhatIfNamesTheReasonsThatChange) {
    TypicalWorkstation();
    const Capture nvidia = CaptureNow();
    // The new settings raise both NVIDIA driver dates to 20240101 and allow Intel for Vulkan.
    WriteFile(dir_.File("new.ini"),
              "[quorvel]\nversion=3\nGL NV driver date=20240101\nVK NV driver date=20240101\nAllow VK Intel=1\n");
    const SettingsAnswers newSettings = GatherSettings(PathFromBytes(dir_.File("new.ini")));
    // One capture is replayed twice, under its own settings and under the new ones, so only the
    // settings differ between before and after.
    const MachineChange m = CompareExplanations(FromReport(nvidia), FromReport(nvidia, newSettings));
    EXPECT_EQ(m.before.word, 0x1002121u);
    EXPECT_TRUE(m.before.openGl);
    EXPECT_FALSE(m.after.openGl);
    std::vector<std::string> changes;
    for (const ReasonChange& change : m.changes) {
        changes.push_back(std::string(change.now ? "now " : "no longer ") + change.reason.api + " " +
                          ReasonKindName(change.reason.kind) + " " + change.reason.found + " " + change.reason.required);
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"now OpenGL driver-too-old 2023-05-18 2024-01-01",
                                                 "now Vulkan driver-too-old 2023-05-18 2024-01-01",
                                                 "no longer Vulkan vendor-refused  "}));

    std::ostringstream out, totals;
    WhatIfWriter writer(WhatIfFormat::Table, out, totals);
    writer.Add(m);
    // An unchanged comparison counts toward the machines but is not listed, which gives "1 of 2
    // machines change".
    writer.Add(CompareExplanations(FromReport(nvidia), FromReport(nvidia)));
    writer.Finish();
    EXPECT_EQ(out.str(),
              "fleet/quorvel_WS-0042_2024-10-1_0905.txt (WS-0042): 0x1002121 supported -> 0x4002410 supported\n"
              "  OpenGL: supported -> not supported\n"
              "    OpenGL: now: the NVIDIA driver is dated 2023-05-18, older than the required 2024-01-01\n"
              "    Vulkan: now: NVIDIA GeForce RTX 3060: the NVIDIA driver is dated 2023-05-18, older than the required 2024-01-01\n"
              "    Vulkan: no longer: Intel(R) UHD Graphics 630: the settings do not allow Intel for Vulkan (Allow VK Intel = 0)\n"
              "1 of 2 machines change\n"
              "by vendor: Intel 1, NVIDIA 1\n"
              "by reason now: driver-too-old 1\n"
              "by reason no longer: vendor-refused 1\n");
}

// The command line: files and folders of reports and captures, text and JSON, and the exit
// statuses of summary.
TEST_F(Explained, CommandLine) {
    TypicalWorkstation();
    // Switches wideLines off so that Vulkan is refused with missing-capabilities in both the
    // capture and the report.
    scripted::Vulkan().devices[0].features.wideLines = VK_FALSE;
    const Capture capture = CaptureNow();
    // The capture sits at the top of the folder and the report in a subfolder, so only --recursive
    // finds both; damaged.json is cut off mid-object.
    fs::create_directories(dir_.File("fleet/site"));
    WriteFile(dir_.File("fleet/ws.json"), CaptureDocument(capture));
    WriteFile(dir_.File("fleet/site/quorvel_WS-0042_2024-10-1_0905.txt"), ReportOf(capture));
    WriteFile(dir_.File("damaged.json"), "{\"format\": ");

    std::ostringstream out, err;
    auto run = [&](const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return SupportMain(args, out, err);
    };
    // Without --recursive only fleet/ws.json is read, and the exit status is 0.
    EXPECT_EQ(run({"explain", dir_.File("fleet")}), 0) << err.str();
    EXPECT_EQ(out.str().rfind(dir_.File("fleet/ws.json") + " (capture)\n  computer: WS-0042\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("NVIDIA GeForce RTX 3060: the device lacks the required wideLines\n"
                             "      next step: update the driver"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(out.str().find("(report)"), std::string::npos);  // not without --recursive

    // With an unreadable file among the inputs, the status is kSomeReportsUnread, yet the readable
    // machines are still written as one JSON array.
    EXPECT_EQ(run({"explain", "--format", "json", "--recursive", dir_.File("fleet"), dir_.File("damaged.json")}),
              kSomeReportsUnread);
    EXPECT_EQ(err.str().rfind(dir_.File("damaged.json") + ": not JSON", 0), 0u) << err.str();
    const json machines = json::parse(out.str());
    ASSERT_EQ(machines.size(), 2u);
    std::set<std::string> sources;
    for (const json& machine : machines) {
        sources.insert(machine["source"].get<std::string>());
        EXPECT_EQ(machine["computer"], "WS-0042");
        EXPECT_EQ(machine["vulkan"]["verdict"], "not supported");
        EXPECT_EQ(machine["vulkan"]["reasons"][0]["kind"], "missing-capabilities");
    }
    EXPECT_EQ(sources, (std::set<std::string>{"capture", "report"}));

    // A missing path, an unknown format and an unknown option each fail with kToolFailure and the
    // usage on err.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"explain"}, {"explain", "--format", "xml", dir_.File("fleet")}, {"explain", "--latest", dir_.File("fleet")}}) {
        EXPECT_EQ(run(bad), kToolFailure);
        EXPECT_EQ(err.str().rfind("quorvel-support: ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find("usage: quorvel-support explain"), std::string::npos) << err.str();
    }
    // --help exits 0 and writes the usage to out.
    EXPECT_EQ(run({"explain", "--help"}), 0);
    EXPECT_NE(out.str().find("--format text|json"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::support
