// Every report that quorvel or a replay can write reads back: parsing the rendered report gives
// back the findings it was rendered from, on every scripted machine, at every point where a
// probe can stop, and with driver texts that try to break their lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "adapters/adapters_scripted.h"
#include "app/platform_scripted.h"
#include "app/run.h"
#include "common/result_word.h"
#include "opengl/opengl_probe.h"
#include "opengl/opengl_scripted.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "support/capture.h"
#include "support/report_parser.h"
#include "settings/settings.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "vulkan/vulkan_rules.h"
#include "vulkan/vulkan_scripted.h"

namespace quorvel::support {
namespace {

// ---- The findings a report can show, as the report encodes them --------------------------

// One code unit of an outside text: a control character or DEL as "?", one "?" per UTF-16
// half beyond 0xFF, the rest as ISO 8859-1 (here in UTF-8, as the parser gives it).
std::string ShownUnit(uint32_t unit) {
    if (unit > 0xFFFF) return "??";
    if (unit > 0xFF || unit < 0x20 || unit == 0x7F) return "?";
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
    for (char c : bytes) out += ShownUnit(static_cast<unsigned char>(c));
    return out;
}
std::string Shown(const std::optional<std::string>& text) { return text ? Shown(*text) : "(null)"; }

// A line of the program's own, as the parser keeps it: without its line end.
std::string Written(const std::wstring& lineText) {
    std::string bytes = EncodeReportBytes(lineText);
    if (bytes.size() >= 2) bytes.resize(bytes.size() - 2);
    return Latin1ToUtf8(bytes);
}
std::string Written(const ReportLine& line) { return Written(LineText(line)); }
std::string Missing(const char* entryPoint) { return Written(LineText(line::kEntryPointMissing, entryPoint)); }

std::optional<ProbeAbnormalEnd> ShownEnd(const std::optional<ProbeStop>& stop) {
    if (!stop) return std::nullopt;
    if (stop->kind == ProbeStop::Kind::NoAnswer) return ProbeAbnormalEnd{ProbeAbnormalEnd::Kind::NoAnswer, {}};
    return ProbeAbnormalEnd{ProbeAbnormalEnd::Kind::Crashed, Shown(ProbeStopCause(*stop))};
}
std::optional<ProbeAbnormalEnd> ShownEnd(const VkProbeAbnormalEnd& end) {
    if (end.kind == VkProbeAbnormalEnd::Kind::NoAnswer) return ProbeAbnormalEnd{ProbeAbnormalEnd::Kind::NoAnswer, {}};
    return ProbeAbnormalEnd{ProbeAbnormalEnd::Kind::Crashed, Shown(end.detail)};
}

DriverDateCheck ShownDate(uint32_t actual, uint32_t required) {
    return {static_cast<int32_t>(actual), static_cast<int32_t>(required), DriverDateRecentEnough(actual, required)};
}

SettingsBlock ShownSettings(const RunRecord& record) {
    SettingsBlock shown;
    const SettingsFindings& found = record.settings;
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        shown.keys.push_back({Shown(SettingsKeyTable[row].name), Shown(record.settingsAnswers.texts[row])});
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
    const AdapterListing listing = BuildAdapterListing(record.adapterAnswers);
    for (const AdapterMessage message : listing.messages) {
        const bool notice = message == AdapterMessage::PciLibraryMissing || message == AdapterMessage::PciListUnreadable;
        (notice ? shown.notices : shown.errors).push_back(Written(AdapterMessageLine(message)));
    }
    shown.activeCount = listing.activeCount;
    for (const AdapterRecord& adapter : listing.inventory) {
        if (adapter.active == 1) shown.captions.push_back(Shown(adapter.caption));
    }
    return shown;
}

OpenGlSection ShownOpenGl(const RunRecord& record) {
    OpenGlSection shown;
    const GlContextAnswers& answers = record.gl.answers;
    const std::optional<GlAbnormalEnd>& abnormal = record.gl.abnormal;
    shown.abnormal = ShownEnd(abnormal ? std::optional<ProbeStop>(abnormal->stop) : std::nullopt);
    if (abnormal && !abnormal->answersArrived) return shown;
    const GlContextClass context = ClassifyGlContext(answers, record.intelAdapterAbsent, abnormal);
    if (!context.section) {
        switch (answers.step) {
        case GlStep::NoWindow: shown.contextError = Written(line::kNoWindow); break;
        case GlStep::NoPixelFormat: shown.contextError = Written(line::kNoPixelFormat); break;
        case GlStep::FormatNotSet: shown.contextError = Written(line::kFormatNotSet); break;
        case GlStep::NoContext:
        case GlStep::Done: break;
        }
        return shown;
    }
    const SettingsValues& settings = record.settings.values;
    const AdapterMemoryFinding memory = DecideAdapterMemory(record.inventory, context.glVendor);
    const GlDriverDateFinding date = DecideOpenGlDriverDate(record.inventory, context.glVendor, settings);
    const GlCheckAnswers checks{memory.memoryClass, date.recentEnough, IsGlVendorAllowed(context.glVendor, settings)};
    const GlFindings found = DecideOpenGL(answers, context, checks, abnormal, 0);

    if (memory.found) {
        OpenGlSection::Memory m;
        m.caption = Shown(memory.record.caption);
        m.megabytes = static_cast<int32_t>(memory.record.memoryMb);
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
    shown.supported = !found.vendorRefused && found.supported;
    return shown;
}

VulkanDevice ShownDevice(const VkDeviceAnswers& device, const VkDeviceFindings& found, const VkEntryPoints& entries) {
    VulkanDevice shown;
    if (device.reached < VkStep::DeviceExtensions) return shown;
    if (!entries.enumerateDeviceExtensionProperties) shown.errors.push_back(Missing("vkEnumerateDeviceExtensionProperties"));
    if (device.reached < VkStep::DeviceProperties) return shown;
    if (DeviceExtensionsReadable(device)) {
        if (!entries.getPhysicalDeviceProperties2) shown.errors.push_back(Missing("vkGetPhysicalDeviceProperties2"));
        if (!entries.getPhysicalDeviceFeatures2) shown.errors.push_back(Missing("vkGetPhysicalDeviceFeatures2"));
    }
    if (device.propertiesQueried) {
        const VkPhysicalDeviceProperties& p = device.properties;
        shown.name = Shown(std::string(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
        shown.apiVersion = std::to_string(p.apiVersion >> 22) + "." + std::to_string((p.apiVersion >> 12) & 0x3FF) +
                           "." + std::to_string(p.apiVersion & 0xFFF);
    }
    switch (found.driver.check) {
    case VkDriverCheck::AdapterNotFound: shown.errors.push_back(Written(line::kAdapterInfoNotFound)); break;
    case VkDriverCheck::VendorMismatch: shown.errors.push_back(Written(line::kVendorMismatch)); break;
    case VkDriverCheck::WrongVersion: shown.errors.push_back(Written(line::kWrongDriverVersion)); break;
    case VkDriverCheck::DateChecked: shown.driverDate = ShownDate(found.driver.driverDate, found.driver.requiredDate); break;
    case VkDriverCheck::NotChecked: break;
    }
    if (device.reached < VkStep::DeviceMemory) return shown;
    if (entries.getPhysicalDeviceMemoryProperties) {
        for (const VkHeapLine& heap : found.memory.heaps) {
            shown.heaps.push_back({static_cast<int32_t>(heap.slot), static_cast<int32_t>(heap.sizeMb)});
        }
        const int32_t memoryClass = found.memory.memoryClass;
        shown.memoryVerdict = Written(memoryClass == 0   ? line::kVkMemoryBelow2Gb
                                      : memoryClass == 1 ? line::kVkMemoryBelow4Gb
                                                         : line::kVkMemoryOk);
    } else {
        shown.errors.push_back(Missing("vkGetPhysicalDeviceMemoryProperties"));
    }
    if (device.reached < VkStep::DeviceQueueFamilies) return shown;
    if (!entries.getPhysicalDeviceQueueFamilyProperties) {
        shown.errors.push_back(Missing("vkGetPhysicalDeviceQueueFamilyProperties"));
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
    return shown;
}

void ShowSupportedVendors(RunResult word, VulkanSection& shown) {
    shown.supportedVendorsWord = word;
    for (const VendorInfo& vendor : kVendorTable) {
        if (word & word::VkVendorBit(vendor.code)) shown.supportedVendors.push_back(Shown(vendor.supportedVendorsName));
    }
}

VulkanSection ShownVulkan(const RunRecord& record) {
    VulkanSection shown;
    const VulkanAnswers& answers = record.vulkan.answers;
    const VulkanFindings found = DecideVulkan(answers, {record.glVendor, record.settings.values, record.inventory});
    const VkProbeAbnormalEnd badAnswer{VkProbeAbnormalEnd::Kind::Crashed, "bad answer"};
    const VkProbeAbnormalEnd* abnormal = record.vulkan.abnormal ? &*record.vulkan.abnormal : nullptr;
    if (abnormal == nullptr && !found.ended) abnormal = &badAnswer;
    const VkEntryPoints& entries = answers.entries;
    const VkEnumerationAnswer& e = answers.deviceEnumeration;
    auto enumeration = [&](VkResult result) {
        if (result == VK_INCOMPLETE) shown.errors.push_back(Written(line::kEnumerationIncomplete));
        if (DeviceQueryAccepted(result)) return true;
        shown.errors.push_back(Written(line::kEnumerationFails));
        return false;
    };
    // The steps' findings, as far as the answers go.
    auto steps = [&]() {
        if (answers.reached < VkStep::Loader) return;
        if (!answers.libraryOpen) return shown.errors.push_back(Written(line::kInvalidLoader));
        if (!answers.hasGetInstanceProcAddr) return shown.errors.push_back(Missing("vkGetInstanceProcAddr"));
        if (answers.reached < VkStep::InstanceExtensions) return;
        if (!InstanceExtensionsAccepted(answers)) {
            if (!entries.enumerateInstanceExtensionProperties) {
                shown.errors.push_back(Missing("vkEnumerateInstanceExtensionProperties"));
            }
            return shown.errors.push_back(Written(line::kInstanceExtensionMissing));
        }
        if (answers.reached < VkStep::CreateInstance) return;
        if (!answers.instanceCreated) {
            if (!entries.createInstance) shown.errors.push_back(Missing("vkCreateInstance"));
            return shown.errors.push_back(Written(line::kCreateInstanceFailed));
        }
        if (answers.reached < VkStep::DeviceCount) return;
        if (!e.asked) {
            shown.errors.push_back(Missing("vkEnumeratePhysicalDevices"));
            return shown.errors.push_back(Written(line::kEnumerationFails));
        }
        if (!enumeration(e.countResult)) return;
        if (e.count == 0) return shown.errors.push_back(Written(line::kNoDevices));
        shown.enumerated = static_cast<int32_t>(e.count);
        if (answers.reached < VkStep::DeviceList) return;
        if (!e.listed) return shown.errors.push_back(Written(line::kEnumerationFails));
        if (!enumeration(e.listResult)) return;
        for (size_t i = 0; i < found.devices.size() && i < answers.devices.size(); ++i) {
            if (answers.devices[i].nullHandle) {
                shown.errors.push_back(Written(LineText(line::kNullDevice, static_cast<int32_t>(i))));
            } else {
                shown.devices.push_back(ShownDevice(answers.devices[i], found.devices[i], entries));
            }
        }
        if (found.stage != VkSectionStage::AfterDevices) return;
        ShowSupportedVendors(found.word, shown);
        if (answers.reached >= VkStep::DestroyInstance && !entries.destroyInstance) {
            shown.errors.push_back(Missing("vkDestroyInstance"));
        }
    };
    steps();
    if (abnormal != nullptr) {
        // Inside the device list, the end belongs to the unfinished device.
        if (found.stage == VkSectionStage::Devices && !shown.devices.empty()) {
            shown.devices.back().abnormal = ShownEnd(*abnormal);
            shown.devices.back().verdict = VulkanDevice::Verdict::Unfinished;
        } else {
            shown.abnormal = ShownEnd(*abnormal);
        }
    }
    switch (found.stage) {
    case VkSectionStage::BeforeInstance: break;
    case VkSectionStage::Enumeration: shown.supported = false; break;
    case VkSectionStage::Devices:
        ShowSupportedVendors(found.word, shown);
        shown.supported = (found.word & word::kVkSupportedMask) != 0;
        break;
    case VkSectionStage::AfterDevices: shown.supported = (found.word & word::kVkSupportedMask) != 0; break;
    }
    return shown;
}

Report ShownFindings(const RunRecord& record) {
    Report shown;
    shown.settings = ShownSettings(record);
    shown.adapters = ShownAdapters(record);
    shown.openGl = ShownOpenGl(record);
    shown.vulkan = ShownVulkan(record);
    shown.supportedCard = (record.word & word::kSupportedMask) != 0;
    shown.word = record.word;
    return shown;
}

// ---- Findings as text, so that a difference shows where it is -----------------------------

std::string Describe(const std::optional<ProbeAbnormalEnd>& end) {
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
    out << "vk errors " << Describe(vk.errors) << " enumerated " << Describe(vk.enumerated) << Describe(vk.abnormal)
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

const ProbeStop kGlStops[] = {
    {ProbeStop::Kind::Signal, 11},
    {ProbeStop::Kind::ExitCode, 3},
    {ProbeStop::Kind::BadAnswer, 0},
    {ProbeStop::Kind::NoAnswer, 0},
};
const VkProbeAbnormalEnd kVkEnds[] = {
    {VkProbeAbnormalEnd::Kind::Crashed, "exception 0xc0000005"},
    {VkProbeAbnormalEnd::Kind::Crashed, "exit code 3"},
    {VkProbeAbnormalEnd::Kind::Crashed, "bad answer"},
    {VkProbeAbnormalEnd::Kind::NoAnswer, ""},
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
        std::string report;
        RunRecord record;
        CollectReportInto(&report);
        ReplayCapture(capture, std::nullopt, record);
        CollectReportInto(nullptr);
        ++replays_;
        const ParseOutcome parsed = ParseReport(report);
        if (!parsed.ok) {
            ADD_FAILURE() << where << ": line " << parsed.line << ": " << parsed.error << "\n" << report;
            return;
        }
        const std::string expected = Describe(ShownFindings(record));
        const std::string read = Describe(parsed.report);
        if (read != expected) ADD_FAILURE() << where << "\nexpected:\n" << expected << "read:\n" << read << "\n" << report;
    }

    // The machine, and each end of each probe at each of its steps.
    void EveryStopPoint(const std::string& machine, const std::function<void(Capture&)>& texts = {}) {
        std::vector<VulkanAnswers> states;
        Capture capture = CaptureNow(states);
        if (texts) texts(capture);
        ExpectReadsBack(capture, machine);

        for (const ProbeStop& stop : kGlStops) {
            for (const bool answersArrived : {false, true}) {
                Capture ended = capture;
                ended.gl.abnormal = GlAbnormalEnd{stop, answersArrived};
                ExpectReadsBack(ended, machine + ", OpenGL " + Shown(ProbeStopCause(stop)) +
                                           (answersArrived ? " after its answers" : " before its answers"));
            }
        }
        for (size_t step = 0; step < states.size(); ++step) {
            for (const VkProbeAbnormalEnd& end : kVkEnds) {
                Capture ended = capture;
                ended.vulkan.answers = states[step];
                ended.vulkan.abnormal = end;
                ExpectReadsBack(ended, machine + ", Vulkan " + end.detail + " after step " + std::to_string(step));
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
    const RunResult word = RunDiagnostics(nullptr);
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
