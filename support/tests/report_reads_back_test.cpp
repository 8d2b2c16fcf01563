// Every report that quorvel or a replay can write reads back: parsing the rendered report gives
// back the findings it was rendered from, on every scripted machine, at every point where a
// probe can stop, and with driver texts that try to break their lines; and the reasons read
// from the report are the capture's, as far as the report's lines carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "opengl/opengl_probe.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "support/capture.h"
#include "support/findings.h"
#include "support/report_parser.h"
#include "support/shown_report.h"
#include "settings/settings.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "tests/support/run_scripted.h"
#include "vulkan/vulkan_rules.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

// ---- Findings as text, so that a difference shows where it is -----------------------------

std::string Describe(const std::optional<ProbeEnd>& end) {
    return end ? " ended: " + AbnormalEndText(*end) : "";
}
std::string Describe(const std::optional<DriverDateCheck>& date) {
    if (!date) return "none";
    return std::to_string(date->actual) + " of " + std::to_string(date->required) + (date->ok ? " ok" : " failed");
}
template <typename T>
std::string Describe(const std::optional<T>& value, const char* none = "none") {
    if (!value) return none;
    std::ostringstream out;
    out << *value;
    return out.str();
}
std::string Describe(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& text : texts) out += "\"" + text + "\" ";
    return out + "]";
}

std::string Describe(const Report& r) {
    std::ostringstream out;
    for (const auto& key : r.settings.keys) out << "setting " << key.name << " = \"" << key.text << "\"\n";
    out << "wrong version " << r.settings.wrongVersion << " " << r.settings.expectedVersion << " "
        << r.settings.fileVersion << "\n";
    const AdapterSection& a = r.adapters;
    out << "adapters remote " << a.remoteSession << " notices " << Describe(a.notices) << " errors "
        << Describe(a.errors) << " count " << a.activeCount << " captions " << Describe(a.captions) << "\n";
    const OpenGlSection& gl = r.openGl;
    out << "gl error \"" << gl.contextError << "\" context " << gl.hasContext << Describe(gl.abnormal) << "\n";
    if (gl.memory) {
        out << "gl memory \"" << gl.memory->caption << "\" " << gl.memory->megabytes << (gl.memory->orMore ? "+" : "")
            << " \"" << gl.memory->remark << "\"\n";
    }
    out << "gl strings \"" << gl.vendor << "\" \"" << gl.renderer << "\" \"" << gl.version << "\" glsl "
        << Describe(gl.shadingLanguage) << "\n";
    out << "gl too old " << gl.versionTooOld << " date checked " << gl.driverDateChecked << " date "
        << Describe(gl.driverDate) << "\n";
    if (gl.adapter) {
        out << "gl adapter \"" << gl.adapter->caption << "\" \"" << gl.adapter->deviceId << "\" "
            << gl.adapter->driverVersion << "\n";
    }
    out << "gl switchable " << gl.switchable << " vendor refused " << gl.vendorNotSupported << " supported "
        << Describe(gl.supported) << "\n";
    const VulkanSection& vk = r.vulkan;
    out << "vk errors " << Describe(vk.errors) << " instance " << vk.instanceCreated << " enumerated " << Describe(vk.enumerated) << Describe(vk.abnormal)
        << "\n";
    for (const VulkanDevice& d : vk.devices) {
        out << "device " << Describe(d.name) << " " << d.apiVersion << " errors " << Describe(d.errors) << " date "
            << Describe(d.driverDate) << " heaps";
        for (const auto& heap : d.heaps) out << " " << heap.slot << ":" << heap.megabytes;
        out << " \"" << d.memoryVerdict << "\" " << DeviceVerdictText(d) << Describe(d.abnormal) << "\n";
    }
    out << "vk vendors " << Describe(vk.supportedVendorsWord) << " " << Describe(vk.supportedVendors)
        << " supported " << Describe(vk.supported) << "\n";
    out << "card " << r.supportedCard << " word " << std::hex << r.word << "\n";
    return out.str();
}

// ---- The machines and the probes' stop points ---------------------------------------------

// Every state of the Vulkan answers as the steps complete, from none at all.
class StepRecorder : public VulkanGatherSink {
public:
    std::vector<VulkanAnswers> states{VulkanAnswers{}};
    void StepBegins(const VkStepMark&) override {}
    void StepCompleted(const VkStepMark&, const VulkanAnswers& answers) override { states.push_back(answers); }
};

// The step an end names is the capture's own: the report does not show it.
const ProbeEnd kGlStops[] = {
    {ProbeEnd::Outcome::Signal, 11, ProbeStep{1, 0}},
    {ProbeEnd::Outcome::ExitCode, 3, std::nullopt},
    {ProbeEnd::Outcome::BadAnswer, 0, std::nullopt},
    {ProbeEnd::Outcome::TimedOut, 0, ProbeStep{4, 0}},
};
const ProbeEnd kVkEnds[] = {
    {ProbeEnd::Outcome::Exception, 0xC0000005u, ProbeStep{7, 1}},
    {ProbeEnd::Outcome::ExitCode, 3, std::nullopt},
    {ProbeEnd::Outcome::BadAnswer, 0, std::nullopt},
    {ProbeEnd::Outcome::TimedOut, 0, std::nullopt},
};

// Outside texts that try to leave their line: line breaks, every control character, DEL,
// bytes and code units beyond ASCII and beyond 0xFF, and texts as long as they come.
std::string AwkwardBytes() {
    std::string bytes = "X\r\nreturn value: 0x1\n";
    for (int c = 1; c < 0x20; ++c) bytes += static_cast<char>(c);
    bytes += "\x7f\x80\x85\xa0\xff";
    return bytes;
}
std::wstring AwkwardWide() {
    std::wstring text = L"Caf\u00e9\r\n* Vulkan is supported \n\x01\x1f\x7f\u0100\u4e2d\ufffd";
    text += static_cast<wchar_t>(0xD83D);  // a lone surrogate half
    return text;
}

struct TextMachine {
    const char* name;
    std::function<void()> machine;            // before the capture
    std::function<void(Capture&)> captured;  // the capture's own texts
};

const std::vector<TextMachine>& TextMachines() {
    static const std::vector<TextMachine> machines = {
        {"driver texts with line breaks and control characters",
         [] {
             scripted::Adapters().controllers.controllers[1].caption = PropertyValue::OfText(AwkwardWide());
             scripted::Adapters().controllers.controllers[1].pnpDeviceId =
                 PropertyValue::OfText(L"PCI\\VEN_10DE&DEV_2504\r\nCheck memory...");
             scripted::Vulkan().devices[0].name = AwkwardBytes();
         },
         [](Capture& capture) {
             auto& gl = capture.gl.answers;
             gl.vendor = "NVIDIA " + AwkwardBytes();
             gl.renderer = AwkwardBytes();
             gl.version = "4.6.0\r\nGLSL version: 1";
             gl.shadingLanguage = "\n";
             for (size_t row = 1; row < kSettingsKeyCount; ++row) capture.settings.texts[row] += L"\r\n\x01\u4e2d";
         }},
        {"very long driver texts",
         [] {
             scripted::Adapters().controllers.controllers[1].caption = PropertyValue::OfText(std::wstring(600, L'\u00e9'));
             scripted::Adapters().controllers.controllers[1].pnpDeviceId = PropertyValue::OfText(std::wstring(600, L'('));
             scripted::Vulkan().devices[1].name = std::string(300, '\n');
         },
         [](Capture& capture) {
             auto& gl = capture.gl.answers;
             gl.vendor = "NVIDIA" + std::string(kGlStringLimit - 6, '\xff');
             gl.renderer = std::string(kGlStringLimit, '\n');
             gl.version = "4.6" + std::string(kGlStringLimit - 3, ' ');
             gl.shadingLanguage = std::string(kGlStringLimit, '\x7f');
             capture.settings.texts[1] = std::wstring(5000, L'\u20ac');
         }},
        {"texts empty", [] { scripted::Vulkan().devices[0].name.clear(); },
         [](Capture& capture) {
             capture.gl.answers.renderer = "";
             capture.gl.answers.shadingLanguage = "";
             capture.settings.texts[12].clear();
         }},
    };
    return machines;
}

// ---- Findings as text: what a report can tell of them --------------------------------------

// A capture's findings as its report's would read: a step the report leaves open is the list
// it names when the capture's one step is among them; the values only a capture tells (a
// driver version, the capabilities of a device refused for another reason too) are left out.
// A report knows a device's vendor by its name, a capture by its PCI identifier: the devices
// whose name says another vendor are left out of both.
std::set<size_t> NamedForAnotherVendor(const MachineFindings& capture) {
    std::set<size_t> places;
    for (const Finding& f : capture.vulkan.findings) {
        std::wstring name = WidenUtf8(f.device);
        const VendorInfo* named = FindVendor(ClassifyVendor(name.data()));
        const std::string namedVendor = named ? NarrowUtf8(named->allowKeyName) : "";
        if (f.place && f.kind != FindingKind::ProbeCrashed && namedVendor != f.vendor) places.insert(*f.place);
    }
    return places;
}

std::string Describe(const MachineFindings& m, const MachineFindings* report, const std::set<size_t>& leftOut) {
    std::ostringstream out;
    auto list = [&](const char* api, const std::vector<Finding>& findings, const std::vector<Finding>* shown) {
        for (const Finding& f : findings) {
            if (f.place && leftOut.count(*f.place)) continue;
            const Finding* seen = nullptr;
            if (shown) {
                for (const Finding& r : *shown) {
                    if (r.place == f.place && r.kind == f.kind && r.cause == f.cause) seen = &r;
                }
                if (f.kind == FindingKind::MissingCapabilities && !seen) continue;
            }
            FindingKind kind = f.kind;
            std::vector<std::string> steps = f.steps;
            std::string found = f.found, required = f.required;
            if (shown && kind == FindingKind::NoActiveAdapter) {
                for (const Finding& r : *shown) {
                    if (r.kind == FindingKind::NoAdapter && !r.onlyCapture.empty()) kind = FindingKind::NoAdapter;
                }
            }
            if (shown) {
                for (const Finding& r : *shown) {
                    if (r.kind == f.kind && r.place == f.place && r.steps.size() > 1 && steps.size() == 1 &&
                        std::find(r.steps.begin(), r.steps.end(), steps[0]) != r.steps.end()) {
                        steps = r.steps;
                    }
                }
            }
            if (kind == FindingKind::DriverVersionTooOld || kind == FindingKind::MissingCapabilities) {
                found = required = "";
            }
            out << api << " " << FindingKindName(kind) << " " << FindingCauseName(f.cause) << " place "
                << (f.place ? std::to_string(*f.place) : "-") << " device \"" << f.device << "\" vendor \"" << f.vendor
                << "\" found \"" << found << "\" required \"" << required << "\" setting \"" << f.setting
                << "\" information " << f.information << " call \"" << f.call << "\" steps " << Describe(steps) << "\n";
        }
    };
    list("adapters", m.adapters, report ? &report->adapters : nullptr);
    list("OpenGL", m.openGl.findings, report ? &report->openGl.findings : nullptr);
    list("Vulkan", m.vulkan.findings, report ? &report->vulkan.findings : nullptr);
    out << "supported " << m.openGl.supported << m.vulkan.supported << " remote " << m.remoteSession << "\n";
    return out.str();
}

class ReadsBack : public ScriptedMachineTest {
protected:
    ReadsBack() : ScriptedMachineTest("quorvel-support-reads-back") {}

    // The machine as it stands, and every state of its Vulkan answers.
    Capture CaptureNow(std::vector<VulkanAnswers>& states) {
        InProcessProbes probes(nullptr);
        StepRecorder recorder;
        probes.Vulkan(recorder);
        states = recorder.states;
        Capture capture = CaptureThisMachine(probes, QuorvelSettingsPath());
        scripted::ResetReportFile();
        return capture;
    }

    // The capture replayed: parsing its report gives back the findings it was rendered from.
    void ExpectReadsBack(const Capture& capture, const std::string& where) {
        CollectingReportSink rendered;
        RunRecord record;
        ReplayCapture(capture, std::nullopt, record, rendered);
        const std::string& report = rendered.bytes();
        ++replays_;
        const ParseOutcome parsed = ParseReport(report);
        if (!parsed.ok) {
            ADD_FAILURE() << where << ": line " << parsed.line << ": " << parsed.error << "\n" << report;
            return;
        }
        const std::string expected = Describe(ShownReport(record));
        const std::string read = Describe(parsed.report);
        if (read != expected) ADD_FAILURE() << where << "\nexpected:\n" << expected << "read:\n" << read << "\n" << report;
        const MachineFindings reportFindings = FindingsFromReport(parsed.report);
        const MachineFindings captureFindings = FindingsFromRecord(record);
        const std::set<size_t> leftOut = NamedForAnotherVendor(captureFindings);
        const std::string fromReport = Describe(reportFindings, nullptr, leftOut);
        const std::string fromCapture = Describe(captureFindings, &reportFindings, leftOut);
        if (fromReport != fromCapture) {
            ADD_FAILURE() << where << "\nfindings of the report:\n" << fromReport << "of the capture:\n" << fromCapture << "\n"
                          << report;
        }
    }

    // The machine, and each end of each probe at each of its steps.
    void EveryStopPoint(const std::string& machine, const std::function<void(Capture&)>& texts = {}) {
        std::vector<VulkanAnswers> states;
        Capture capture = CaptureNow(states);
        if (texts) texts(capture);
        ExpectReadsBack(capture, machine);

        for (const ProbeEnd& stop : kGlStops) {
            for (const bool answersArrived : {false, true}) {
                Capture ended = capture;
                ended.gl.end = stop;
                ended.gl.answersArrived = answersArrived;
                ExpectReadsBack(ended, machine + ", OpenGL " + ProbeEndCause(stop) +
                                           (answersArrived ? " after its answers" : " before its answers"));
            }
        }
        for (size_t step = 0; step < states.size(); ++step) {
            for (const ProbeEnd& end : kVkEnds) {
                Capture ended = capture;
                ended.vulkan.answers = states[step];
                ended.vulkan.end = end;
                ExpectReadsBack(ended, machine + ", Vulkan " + ProbeEndCause(end) + " after step " + std::to_string(step));
            }
        }
    }

    size_t replays_ = 0;
};

TEST_F(ReadsBack, EveryScriptedMachineAtEveryStopPoint) {
    for (const MachineVariant& variant : MachineVariants()) {
        Fresh();
        TypicalWorkstation();
        variant.machine(dir_.path());
        EveryStopPoint(variant.name);
    }
    // Steps no other machine reaches: the instance's entry points missing, a device's
    // queries missing, the instance never destroyed.
    const std::vector<std::pair<const char*, std::set<std::string>>> missing = {
        {"device queries missing",
         {"vkEnumerateDeviceExtensionProperties", "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR",
          "vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceFeatures2KHR", "vkGetPhysicalDeviceQueueFamilyProperties"}},
        {"vkDestroyInstance missing", {"vkDestroyInstance"}},
        {"vkEnumeratePhysicalDevices missing", {"vkEnumeratePhysicalDevices"}},
        {"instance extensions unreadable", {"vkEnumerateInstanceExtensionProperties"}},
    };
    for (const auto& [name, entries] : missing) {
        Fresh();
        TypicalWorkstation();
        scripted::Vulkan().missingEntryPoints = entries;
        EveryStopPoint(name);
    }
    Fresh();
    EveryStopPoint("nothing on the machine");
    EXPECT_GT(replays_, 1000u);
}

TEST_F(ReadsBack, DriverTextsStayOnTheirLine) {
    for (const TextMachine& machine : TextMachines()) {
        Fresh();
        TypicalWorkstation();
        machine.machine();
        EveryStopPoint(machine.name, machine.captured);
    }
}

// quorvel's own run: a driver text cannot give its report a second return line, which a script
// reading "return value: " at the start of a line would take for the word.
TEST_F(ReadsBack, ADriverTextForgesNoLine) {
    TypicalWorkstation();
    scripted::OpenGl().answers.vendor = "NVIDIA X\r\nreturn value: 0x1";
    const RunResult word = scripted::RunInProcess();
    const auto& files = scripted::ReportFile().files;
    ASSERT_EQ(files.size(), 1u);
    const std::string& report = files.begin()->second;
    EXPECT_NE(report.find("\r\nGL Vendor : NVIDIA X??return value: 0x1\r\n"), std::string::npos) << report;
    size_t returnLines = 0;
    for (size_t at = report.find("\nreturn value: "); at != std::string::npos;
         at = report.find("\nreturn value: ", at + 1)) {
        ++returnLines;
    }
    EXPECT_EQ(returnLines, 1u);
    const ParseOutcome parsed = ParseReport(report);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.report.word, word);
    EXPECT_EQ(parsed.report.openGl.vendor, "NVIDIA X??return value: 0x1");
}

}  // namespace
}  // namespace quorvel::support
