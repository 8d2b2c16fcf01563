// quorvel-support judge and requirements: devices judged from Vulkan profile files, checked
// against what a run of the same machine finds (vulkaninfo and quorvel over the test driver's
// devices and lavapipe), the hardware database's older form, the vendor rules, and the files a
// user may hand over instead of a profile.
#include <gtest/gtest.h>

#include <glob.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/report.h"
#include "settings/settings.h"
#include "settings/tests/vendor_settings.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/judge.h"
#include "support/requirements.h"
#include "support/vulkan_profile.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "vulkan/vulkan_rules.h"

namespace {

using namespace quorvel;
using namespace quorvel::support;
namespace ts = quorvel::test_support;
using json = nlohmann::json;

// Reads the whole document into its devices and judges each one under the given settings, all
// under the file name "device.json". A read failure is only recorded, not fatal, so an unreadable
// document gives an empty vector; the callers' size assertions then stop the test.
std::vector<Judgement> JudgeBytes(const std::string& bytes, const SettingsValues& settings = DefaultSettingsValues()) {
    std::vector<ProfileDevice> devices;
    std::string why;
    EXPECT_TRUE(ReadProfileDocument(bytes, devices, why)) << why;
    std::vector<Judgement> judged;
    for (const ProfileDevice& device : devices) judged.push_back(JudgeDevice("device.json", device, settings));
    return judged;
}

// Linear search by rule name: returns the first rule of that name, or null when the judgement has
// none.
const JudgedRule* FindRule(const Judgement& j, const std::string& name) {
    for (const JudgedRule& rule : j.rules) {
        if (rule.rule == name) return &rule;
    }
    return nullptr;
}

// Names come back in the judgement's own rule order, so comparing them with an expected vector
// checks that order as well as membership.
std::vector<std::string> RulesThat(const Judgement& j, Told told) {
    std::vector<std::string> names;
    for (const JudgedRule& rule : j.rules) {
        if (rule.told == told) names.push_back(rule.rule);
    }
    return names;
}

// Everything a judgement says but its notes, for comparing two files of one device.
std::string Verdicts(const Judgement& j) {
    // One header line, then one line per rule and one per requirement, each in the judgement's
    // order, so a difference in order between two files shows as a difference in text. Notes are
    // left out because the older form adds notes about its label that the vulkaninfo form lacks.
    std::string text = j.device + "|" + j.vendor + "|" + j.apiVersion + "|" + j.driverVersion + "|" + VerdictOf(j) + "\n";
    for (const JudgedRule& rule : j.rules) text += std::string(rule.rule) + " " + ToldText(rule.told) + ": " + rule.text + "\n";
    for (const JudgedRequirement& r : j.requirements) text += std::string(r.name) + " " + RequirementToldText(r.told) + "\n";
    return text;
}

// The requirement names in the order of the kVkRequirements table; the tests use that order to
// check how requirements are listed.
std::vector<std::string> AllRequirements() {
    std::vector<std::string> names;
    for (size_t r = 0; r < kVkRequirementCount; ++r) names.push_back(kVkRequirements[r].name);
    return names;
}

// ---- vulkaninfo and quorvel over the same machine -------------------------------------------

struct Machine {
    // Used only in failure messages and traces.
    std::string name;
    std::vector<std::string> environment;  // "NAME=value"
};

// Builds a call for either tool on the machine; the arguments are moved in, and the work directory
// makes relative output paths such as "-o gpu0.json" land in the test's temp dir.
ts::ProgramCall CallOn(const Machine& machine, const std::string& program, std::vector<std::string> args,
                       const std::string& workDir) {
    ts::ProgramCall call;
    call.program = program;
    call.args = std::move(args);
    call.workDir = workDir;
    // No window system: neither tool is to reach a display for this.
    call.removeEnvironment = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY", "VK_INSTANCE_LAYERS"};
    // The machine's own variables, such as its VK_ICD_FILENAMES, take the place of the inherited
    // ones removed above.
    call.setEnvironment = machine.environment;
    // A generous bound, so that a hung loader or driver fails the test instead of blocking it.
    call.timeoutSeconds = 120;
    return call;
}

// The test driver with a scenario, alone behind the loader.
Machine TestDriverMachine(const ts::TempDir& dir, const std::string& scenario) {
    // The test driver reads its device list from this file; the path reaches it through
    // QUORVEL_TEST_ICD_SCENARIO below.
    ts::WriteFile(dir.File("scenario.txt"), scenario);
    // A loader manifest naming the test driver's library, so the loader sees this driver and no
    // other.
    ts::WriteFile(dir.File("quorvel_test_icd.json"),
                  std::string("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"") + QUORVEL_TEST_ICD +
                      "\", \"api_version\": \"1.3.250\"}}\n");
    // The files named here live in the caller's temp dir, so that dir must outlive every program
    // run on this machine.
    return {"the test driver", {"VK_ICD_FILENAMES=" + dir.File("quorvel_test_icd.json"), "NODEVICE_SELECT=1",
                                "QUORVEL_TEST_ICD_SCENARIO=" + dir.File("scenario.txt")}};
}

std::string LavapipeManifest() {
    // Zero-initialised, so that the globfree below is called on every path, whether or not glob
    // matched.
    glob_t found{};
    std::string path;
    // glob returns 0 only when something matched, and it sorts its matches, so the first manifest
    // in name order is the one used. An empty path means lavapipe is not installed.
    if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        path = found.gl_pathv[0];
    }
    globfree(&found);
    return path;
}

// Each device's profile as vulkaninfo --json=N writes it.
std::vector<std::string> VulkaninfoProfiles(const Machine& machine, size_t devices, const ts::TempDir& dir) {
    std::vector<std::string> files;
    // One vulkaninfo run per device index, each writing gpuN.json into the temp dir; the files
    // come back in device index order.
    for (size_t n = 0; n < devices; ++n) {
        const std::string name = "gpu" + std::to_string(n) + ".json";
        ts::ProgramCall call = CallOn(machine, "vulkaninfo", {"--json=" + std::to_string(n), "-o", name}, dir.path());
#ifdef QUORVEL_SANITIZER_PRELOAD
        // The loader's own allocations are not this project's to answer for.
        call.setEnvironment.push_back("LD_PRELOAD=" QUORVEL_SANITIZER_PRELOAD);
        call.setEnvironment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        // A failed run is recorded but not fatal; the file is still read, and an empty or absent
        // one then fails in JudgeBytes.
        const ts::ProgramRun run = ts::RunProgram(call);
        EXPECT_TRUE(run.exited && run.exitCode == 0) << machine.name << " GPU " << n << ": " << run.err;
        files.push_back(ts::ReadFile(dir.File(name)));
    }
    return files;
}

// What a run of the machine finds of each device, by the device's name: its capture, replayed.
struct RunDevice {
    // Whether the run's findings for the device passed the capability check.
    bool capsOk = false;
    // Requirement names the run found missing, in the run's order, compared as is with the
    // judgement's list.
    std::vector<std::string> missing;
};
// Runs the capture command once for the whole machine, reads the capture back, and replays it with
// no extra input and a sink that drops the report. Each device's findings are then paired with its
// answers by index and keyed by the device's name.
std::map<std::string, RunDevice> RunFindings(const Machine& machine, const ts::TempDir& dir) {
    const ts::ProgramRun run =
        ts::RunProgram(CallOn(machine, QUORVEL_SUPPORT, {"capture", "-o", dir.File("machine.json")}, dir.path()));
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.err;
    Capture capture;
    std::string why;
    EXPECT_TRUE(ReadCaptureDocument(ts::ReadFile(dir.File("machine.json")), capture, why)) << why;
    NullReportSink nothing;
    RunRecord record;
    ReplayCapture(capture, std::nullopt, record, nothing);
    std::map<std::string, RunDevice> found;
    const std::vector<VkDeviceAnswers>& answers = record.vulkan.answers.devices;
    // Bounded by both lists so that a short one cannot be indexed past its end. Two devices of one
    // name would leave only the later in the map, which the caller's size check then catches.
    for (size_t i = 0; i < record.vulkanFindings.devices.size() && i < answers.size(); ++i) {
        const VkDeviceFindings& device = record.vulkanFindings.devices[i];
        found[answers[i].properties.deviceName] = RunDevice{device.findings.capsOk, device.missingRequirements};
    }
    return found;
}

// The hardware database's older form of a vulkaninfo profile: the Vulkan 1.1/1.2 structures
// written as the structures they were promoted from, descriptorIndexing as its extension, and
// the device's name and driver version left to the label.
std::string OlderForm(const std::string& vulkaninfo) {
    // Each capability block is rewritten in place: the structures vulkaninfo already wrote under
    // the older names go first, then the Vulkan 1.1 and 1.2 members are moved into those names.
    json document = json::parse(vulkaninfo);
    for (auto& [blockName, block] : document["capabilities"].items()) {
        json& features = block["features"];
        json& properties = block["properties"];
        // The promoted structures vulkaninfo wrote itself go: the older form has only ours.
        for (const char* name : {"VkPhysicalDeviceMultiviewFeatures", "VkPhysicalDeviceShaderDrawParametersFeatures",
                                 "VkPhysicalDeviceDescriptorIndexingFeatures",
                                 "VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures"}) {
            features.erase(name);
        }
        properties.erase("VkPhysicalDeviceDepthStencilResolveProperties");
        // Copies a member only when the source has it, so that no member appears that vulkaninfo
        // did not report.
        const auto move = [](json& from, json& to, const std::string& member) {
            if (from.contains(member)) to[member] = from[member];
        };
        // The 1.1 structure splits in two: the three multiview members go to the multiview
        // structure, and shaderDrawParameters goes to its own structure under the name spelled
        // here without the s.
        if (features.contains("VkPhysicalDeviceVulkan11Features")) {
            json& v11 = features["VkPhysicalDeviceVulkan11Features"];
            for (const char* member : {"multiview", "multiviewGeometryShader", "multiviewTessellationShader"}) {
                move(v11, features["VkPhysicalDeviceMultiviewFeaturesKHR"], member);
            }
            move(v11, features["VkPhysicalDeviceShaderDrawParameterFeatures"], "shaderDrawParameters");
            features.erase("VkPhysicalDeviceVulkan11Features");
        }
        if (features.contains("VkPhysicalDeviceVulkan12Features")) {
            json& v12 = features["VkPhysicalDeviceVulkan12Features"];
            // Members are picked by name: rfind(prefix, 0) == 0 tests for a prefix, so
            // descriptorBindingPartiallyBound qualifies, and
            // shaderSampledImageArrayNonUniformIndexing qualifies through its NonUniformIndexing
            // part. Only these descriptor indexing members move into the extension structure.
            for (const auto& member : v12.items()) {
                const std::string& name = member.key();
                if (name.rfind("descriptorBinding", 0) == 0 || name.find("NonUniformIndexing") != std::string::npos ||
                    name == "runtimeDescriptorArray" || name.find("TexelBufferArrayDynamicIndexing") != std::string::npos ||
                    name == "shaderInputAttachmentArrayDynamicIndexing") {
                    features["VkPhysicalDeviceDescriptorIndexingFeaturesEXT"][name] = member.value();
                }
            }
            move(v12, features["VkPhysicalDeviceSeparateDepthStencilLayoutsFeaturesKHR"], "separateDepthStencilLayouts");
            // The descriptorIndexing member is not copied; it becomes the extension being listed,
            // and only when it is true. value() returns false when the member is absent.
            if (v12.value("descriptorIndexing", false)) block["extensions"]["VK_EXT_descriptor_indexing"] = 1;
            features.erase("VkPhysicalDeviceVulkan12Features");
        }
        // Of the 1.2 properties only supportedDepthResolveModes is kept, under the older depth
        // stencil resolve structure.
        if (properties.contains("VkPhysicalDeviceVulkan12Properties")) {
            move(properties["VkPhysicalDeviceVulkan12Properties"], properties["VkPhysicalDeviceDepthStencilResolvePropertiesKHR"],
                 "supportedDepthResolveModes");
            properties.erase("VkPhysicalDeviceVulkan12Properties");
        }
        // With the name and driver version gone, the judge has to take both from the profile's
        // label; CompareWithRun checks the notes that say so.
        properties["VkPhysicalDeviceProperties"].erase("deviceName");
        properties["VkPhysicalDeviceProperties"].erase("driverVersion");
    }
    // Written indented with one space per level; the judge reads it back like any other file.
    return document.dump(1);
}

// One device of each class of capability the run reads, a device of Vulkan 1.1, and a fit one.
const char* const kTestDriverMachine =
    "device Fit GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\nheap 17179869184 1\n"
    "device No Swapchain\nvendor 0x10de\nextensions VK_EXT_extended_dynamic_state\n"
    "device No Depth Resolve\nvendor 0x1002\ndriver-version 0x8000d7\ndepth-resolve 2\n"
    "device No Partially Bound\nvendor 0x1002\ndriver-version 0x8000d7\nfeature-off descriptorBindingPartiallyBound\n"
    "device No Multiview\nvendor 0x8086\nfeature-off multiview\n"
    "device No Wide Lines\nvendor 0x8086\nfeature-off wideLines\nfeature-off logicOp\n"
    "device No Dynamic State Extension\nvendor 0x10de\nextensions VK_KHR_swapchain\n"
    "device Dynamic State Off\nvendor 0x10de\nfeature-off extendedDynamicState\n"
    "device Vulkan 1.1 GPU\nvendor 0x1002\ndriver-version 0x8000d7\napi-version 0x401000\n";
// Must equal the number of "device" lines in kTestDriverMachine, which is nine; RunFindings' map
// size is asserted against it.
const size_t kTestDriverDevices = 9;

// Keyed by device name, each list in the requirements table's order rather than the scenario's.
// For example, No Wide Lines turns wideLines off before logicOp, yet lists logicOp first. The
// Vulkan 1.1 GPU's api-version 0x401000 is 1<<22 plus 1<<12, so it lacks every requirement that
// needs Vulkan 1.2 structures. A device without VK_EXT_extended_dynamic_state listed shows the
// same missing name as one with the feature turned off.
const std::map<std::string, std::vector<std::string>> kExpectedMissing = {
    {"Fit GPU", {}},
    {"No Swapchain", {"VK_KHR_swapchain"}},
    {"No Depth Resolve", {"supportedDepthResolveModes"}},
    {"No Partially Bound", {"descriptorBindingPartiallyBound"}},
    {"No Multiview", {"multiview"}},
    {"No Wide Lines", {"logicOp", "wideLines"}},
    {"No Dynamic State Extension", {"extendedDynamicState"}},
    {"Dynamic State Off", {"extendedDynamicState"}},
    {"Vulkan 1.1 GPU",
     {"supportedDepthResolveModes", "descriptorBindingPartiallyBound", "descriptorBindingVariableDescriptorCount",
      "descriptorBindingSampledImageUpdateAfterBind", "separateDepthStencilLayouts",
      "shaderSampledImageArrayNonUniformIndexing", "descriptorIndexing", "multiview", "shaderDrawParameters"}},
};

// Each vulkaninfo profile judged as the run found the device: the same capability verdict and
// the same missing requirements, in the table's order; and its older form judged alike.
void CompareWithRun(const Machine& machine, size_t devices, bool expectEach) {
    // The vulkaninfo files and the capture share this dir, under different names.
    const ts::TempDir dir("quorvel-judge");
    const std::vector<std::string> profiles = VulkaninfoProfiles(machine, devices, dir);
    const std::map<std::string, RunDevice> run = RunFindings(machine, dir);
    // Stops here if the run saw a different number of devices, which includes two devices sharing
    // a name.
    ASSERT_EQ(run.size(), devices) << machine.name;
    std::set<std::string> judged;
    for (const std::string& profile : profiles) {
        const std::vector<Judgement> judgements = JudgeBytes(profile);
        ASSERT_EQ(judgements.size(), 1u);
        const Judgement& j = judgements[0];
        SCOPED_TRACE(machine.name + ": " + j.device);
        // Matched by name, because vulkaninfo's index order and the run's order need not agree.
        const auto found = run.find(j.device);
        ASSERT_NE(found, run.end());
        judged.insert(j.device);
        // The capabilities rule must hold exactly when the run's capability check passed.
        EXPECT_EQ(FindRule(j, "capabilities")->told == Told::Holds, found->second.capsOk);
        EXPECT_EQ(j.missing, found->second.missing);
        // Only scenarios whose devices are all in kExpectedMissing pass true; lavapipe's lists
        // depend on the installed driver.
        if (expectEach) {
            EXPECT_EQ(j.missing, kExpectedMissing.at(j.device));
        }
        // The file tells every capability, so it is never in doubt.
        for (const JudgedRequirement& r : j.requirements) EXPECT_NE(r.told, Told::CannotTell) << r.name;

        // The older form must give the very same verdicts, rules and requirement results; only its
        // notes differ, and those must say the label supplied the name and driver version.
        const std::vector<Judgement> older = JudgeBytes(OlderForm(profile));
        ASSERT_EQ(older.size(), 1u);
        EXPECT_EQ(Verdicts(older[0]), Verdicts(j));
        const std::string notes = ListText(older[0].notes);
        EXPECT_NE(notes.find("the device name is taken from the profile's label"), std::string::npos) << notes;
        EXPECT_NE(notes.find("the driver version is taken from the profile's label"), std::string::npos) << notes;
    }
    // Every device was judged, and none twice.
    EXPECT_EQ(judged.size(), devices);
}

TEST(JudgeAgainstTheRun, EveryTestDriverDevice) {
    // Holds the scenario and the manifest; it outlives the CompareWithRun call, whose machine
    // environment names files inside it.
    const ts::TempDir dir("quorvel-judge");
    CompareWithRun(TestDriverMachine(dir, kTestDriverMachine), kTestDriverDevices, true);
}

TEST(JudgeAgainstTheRun, TwoDevicesAsTwoFiles) {
    const ts::TempDir dir("quorvel-judge");
    // The same check with only two devices, one fit and one missing two features.
    CompareWithRun(TestDriverMachine(dir, "device Fit GPU\nvendor 0x10de\ndriver-version 0x7fd3c000\n"
                                          "device No Wide Lines\nvendor 0x8086\nfeature-off wideLines\nfeature-off logicOp\n"),
                   2, true);
}

TEST(JudgeAgainstTheRun, Lavapipe) {
    const std::string manifest = LavapipeManifest();
    // A host without the lavapipe manifest skips the test rather than failing it.
    if (manifest.empty()) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
    // The system's lavapipe alone behind the loader; its missing requirements are compared only
    // with the run, not with the table.
    CompareWithRun(Machine{"lavapipe", {"VK_ICD_FILENAMES=" + manifest, "NODEVICE_SELECT=1"}}, 1, false);
}

// ---- the rules, on profiles made from the requirements document ------------------------------

// quorvel's own requirements profile with the properties a device file adds.
std::string DeviceDocument(const json& properties, const json& queueFamilies = json::array({json::object()})) {
    // Starts from quorvel's requirements profile, so every requirement holds and only the added
    // properties and queue families can change the verdict.
    json document = json::parse(RequirementsProfileDocument());
    json& block = document["capabilities"][kRequirementsBlock];
    // A null argument leaves that part as the requirements profile has it; the default adds one
    // empty queue family.
    if (!properties.is_null()) block["properties"]["VkPhysicalDeviceProperties"] = properties;
    if (!queueFamilies.is_null()) block["queueFamiliesProperties"] = queueFamilies;
    return document.dump();
}

TEST(Judge, VendorRules) {
    // The same defaults, except that Intel is allowed for Vulkan.
    SettingsValues intelAllowed = DefaultSettingsValues();
    settings_test::VendorSettingsOf(intelAllowed, kVendorIntel).allowVk = true;
    const struct {
        // Names the case in traces.
        const char* label;
        json properties;
        SettingsValues settings;
        const char* verdict;
        // The kinds of every rule's reason, in rule order; empty when the device is fit.
        std::vector<std::string> refusedBy;  // reason kinds
        // The found, required and setting texts that each reason of the case must carry.
        std::string found, required, setting;
    } cases[] = {
        {"NVIDIA 511.79", {{"vendorID", 0x10de}, {"driverVersion", (511u << 22) | (79u << 14)}}, DefaultSettingsValues(),
         kFitVerdict, {}, "", "", ""},
        {"NVIDIA 511.78", {{"vendorID", 0x10de}, {"driverVersion", (511u << 22) | (78u << 14)}}, DefaultSettingsValues(),
         kRefusedVerdict, {"driver-version-too-old"}, "511.78", "511.79", ""},
        {"AMD 0x8000d7", {{"vendorID", 0x1002}, {"driverVersion", 0x8000d7}}, DefaultSettingsValues(), kFitVerdict, {},
         "", "", ""},
        {"AMD 0x8000d6", {{"vendorID", 0x1002}, {"driverVersion", 0x8000d6}}, DefaultSettingsValues(), kRefusedVerdict,
         {"driver-version-too-old"}, "0x8000d6", "0x8000d7", ""},
        {"Intel, refused by default", {{"vendorID", 0x8086}, {"driverVersion", 1}}, DefaultSettingsValues(),
         kRefusedVerdict, {"vendor-refused"}, "", "", "Allow VK Intel = 0"},
        {"Intel, allowed", {{"vendorID", 0x8086}, {"driverVersion", 1}}, intelAllowed, kFitVerdict, {}, "", "", ""},
        {"another vendor", {{"vendorID", 0x10005}, {"driverVersion", 1}}, DefaultSettingsValues(), kRefusedVerdict,
         {"vendor-unknown"}, "0x10005", "", ""},
    };
    // The NVIDIA pairs bracket the driver threshold: (511 << 22) | (79 << 14) is fit, 78 is
    // refused with found "511.78" and required "511.79". The AMD pair does the same in hex text at
    // 0x8000d7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<Judgement> judged = JudgeBytes(DeviceDocument(c.properties), c.settings);
        ASSERT_EQ(judged.size(), 1u);
        const Judgement& j = judged[0];
        EXPECT_STREQ(VerdictOf(j), c.verdict);
        // The requirements profile meets every requirement, so vendor and driver rules alone
        // decide these verdicts.
        EXPECT_TRUE(j.missing.empty());
        std::vector<std::string> kinds;
        for (const JudgedRule& rule : j.rules) {
            // Only rules with a reason count; all of them are compared against the case's single
            // triple, so each case expects at most one reason.
            if (!rule.reason) continue;
            kinds.push_back(ReasonKindName(rule.reason->kind));
            EXPECT_EQ(rule.reason->found, c.found);
            EXPECT_EQ(rule.reason->required, c.required);
            EXPECT_EQ(rule.reason->setting, c.setting);
            // Every refusal must say what to do next.
            EXPECT_FALSE(rule.reason->next.empty());
        }
        EXPECT_EQ(kinds, c.refusedBy);
        // What no profile tells stays open whatever the verdict; only an NVIDIA device must
        // match the OpenGL vendor.
        std::vector<std::string> untold = RulesThat(j, Told::CannotTell);
        // Rules left open, in rule order. NVIDIA adds opengl-vendor after adapter, and the unknown
        // vendor has no driver-date entry in this list.
        std::vector<std::string> expected = {"adapter", "driver-date", "memory", "instance-extensions"};
        if (j.vendor == "NVIDIA") expected.insert(expected.begin() + 1, "opengl-vendor");
        if (j.vendor == "0x10005") expected = {"adapter", "memory", "instance-extensions"};
        EXPECT_EQ(untold, expected);
    }
}

TEST(Judge, WhatTheFileCannotTell) {
    // quorvel's own profile names no vendor, driver or queue family: every requirement is met,
    // and the rest cannot be told.
    const std::vector<Judgement> own = JudgeBytes(RequirementsProfileDocument());
    ASSERT_EQ(own.size(), 1u);
    EXPECT_STREQ(VerdictOf(own[0]), kFitVerdict);
    // Capabilities is the only rule the bare requirements profile settles.
    EXPECT_EQ(RulesThat(own[0], Told::Holds), std::vector<std::string>{"capabilities"});
    EXPECT_EQ(RulesThat(own[0], Told::CannotTell),
              (std::vector<std::string>{"adapter", "driver-version", "driver-date", "memory", "queue-families", "vendor",
                                        "instance-extensions"}));

    // No queue family listed at all is a failing rule; an empty list is one the run refuses.
    const json nvidia = {{"vendorID", 0x10de}, {"driverVersion", (520u << 22)}};
    // An explicit empty array, not an absent member.
    const std::vector<Judgement> noFamily = JudgeBytes(DeviceDocument(nvidia, json::array()));
    EXPECT_STREQ(VerdictOf(noFamily[0]), kRefusedVerdict);
    EXPECT_EQ(FindRule(noFamily[0], "queue-families")->reason->kind, ReasonKind::NoQueueFamily);

    // A device of Vulkan 1.2 with neither the 1.2 structures nor the ones promoted into them:
    // those requirements cannot be told, and descriptorIndexing follows its extension.
    for (const bool extensionListed : {false, true}) {
        // Declares Vulkan 1.2, so the judge looks for the 1.2 structures that the next step
        // removes.
        json document = json::parse(DeviceDocument({{"vendorID", 0x10de}, {"driverVersion", 520u << 22}, {"apiVersion", VK_API_VERSION_1_2}}));
        json& block = document["capabilities"][kRequirementsBlock];
        block["features"].erase("VkPhysicalDeviceVulkan12Features");
        if (extensionListed) block["extensions"]["VK_EXT_descriptor_indexing"] = 1;
        const std::vector<Judgement> judged = JudgeBytes(document.dump());
        SCOPED_TRACE(extensionListed ? "VK_EXT_descriptor_indexing listed" : "not listed");
        // Open and failing requirements are collected separately, each in table order.
        std::vector<std::string> untold, missing;
        for (const JudgedRequirement& r : judged[0].requirements) {
            if (r.told == Told::CannotTell) untold.push_back(r.name);
            if (r.told == Told::Fails) missing.push_back(r.name);
        }
        EXPECT_EQ(untold, (std::vector<std::string>{"descriptorBindingPartiallyBound",
                                                    "descriptorBindingVariableDescriptorCount",
                                                    "descriptorBindingSampledImageUpdateAfterBind",
                                                    "separateDepthStencilLayouts",
                                                    "shaderSampledImageArrayNonUniformIndexing"}));
        // Without the extension, descriptorIndexing fails, which refuses the device and fails the
        // capabilities rule. With it, nothing fails, but the open requirements leave capabilities
        // open while the verdict stays fit.
        EXPECT_EQ(missing, extensionListed ? std::vector<std::string>{} : std::vector<std::string>{"descriptorIndexing"});
        EXPECT_STREQ(VerdictOf(judged[0]), extensionListed ? kFitVerdict : kRefusedVerdict);
        EXPECT_EQ(FindRule(judged[0], "capabilities")->told, extensionListed ? Told::CannotTell : Told::Fails);
    }
}

TEST(Judge, DriverVersionFromALabel) {
    // Three parts pack as 511 << 22 plus 316 << 12; 511 << 22 is 0x7fc00000, and 316 << 12 is
    // 0x13c000.
    EXPECT_EQ(DriverVersionFromLabel("511.316.0"), 0x7fd3c000u);
    // Four parts pack the second at bit 14: 79 << 14 is also 0x13c000, so the sum is the same
    // 0x7fd3c000 as the label above.
    EXPECT_EQ(DriverVersionFromLabel("511.79.0.0"), (511u << 22) | (79u << 14));
    EXPECT_EQ(DriverVersionFromLabel("0.0.1"), 1u);
    // Refused: empty, one or two parts, five parts, non-digits, a first part of 2048 that does not
    // fit the ten bits above bit 22, a trailing space, and a number too large for any field.
    for (const char* bad : {"", "511", "511.79", "1.2.3.4.5", "a.b.c", "2048.0.0", "1.2.3 ", "99999999999.0.0"}) {
        EXPECT_EQ(DriverVersionFromLabel(bad), std::nullopt) << bad;
    }
}

// ---- the command: files, folders, formats, and what is no profile ---------------------------

struct CommandRun {
    // The value SupportMain returned.
    int status = 0;
    std::string out, err;
};
// Runs the command in-process with string streams in place of the console, so the output of each
// run can be compared byte for byte.
CommandRun Support(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    CommandRun run;
    run.status = SupportMain(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

TEST(JudgeCommand, FilesThatAreNoProfileAreNamedAndTheOthersJudged) {
    const ts::TempDir dir("quorvel-judge");
    // Names no device, so the text report calls it "a device of no name".
    const std::string good = DeviceDocument({{"vendorID", 0x10de}, {"driverVersion", 520u << 22}});
    ts::WriteFile(dir.File("good.json"), good);
    // Valid JSON with no "capabilities" member.
    ts::WriteFile(dir.File("capture.json"), "{\"format\": \"quorvel-capture\", \"version\": 1}");
    // Cut in half, it stops parsing partway; the message gives the byte, which the check below
    // matches only up to that point.
    ts::WriteFile(dir.File("cut.json"), good.substr(0, good.size() / 2));
    ts::WriteFile(dir.File("wrong.json"), "{\"$schema\": 1, \"capabilities\": {}, \"profiles\": {}}");
    // The profile names a capability block that the empty capabilities object does not hold.
    ts::WriteFile(dir.File("unnamed.json"),
                  "{\"capabilities\": {}, \"profiles\": {\"p\": {\"capabilities\": [\"missing\"]}}}");
    // One byte over kMaxProfileBytes, refused on size before it is parsed.
    ts::WriteFile(dir.File("large.json"), std::string(kMaxProfileBytes + 1, ' '));
    // Within the size limit, but nested far deeper than any profile, so it is refused as no
    // profile.
    ts::WriteFile(dir.File("deep.json"), std::string(kMaxProfileBytes, '['));
    // Read only when named; a folder yields just its *.json files, so this name must appear
    // nowhere in the output.
    ts::WriteFile(dir.File("notes.txt"), "not read: only *.json in a folder");
    const CommandRun run = Support({"judge", dir.path()});
    // Some files were unread, but the rest were still judged and reported.
    EXPECT_EQ(run.status, kSomeReportsUnread) << run.err;
    EXPECT_NE(run.out.find(dir.File("good.json") + ": a device of no name"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict: fit as far as the file tells"), std::string::npos);
    // Each unread file is named on the error stream with the reason it was not judged.
    for (const std::string& line :
         {dir.File("capture.json") + ": not a Vulkan profile (no \"capabilities\")",
          dir.File("cut.json") + ": not JSON (at byte ", dir.File("wrong.json") + ": damaged ($schema: not a string)",
          dir.File("unnamed.json") + ": damaged (profiles.p.capabilities: names a capability block the file does not hold)",
          dir.File("large.json") + ": larger than 16 MiB",
          dir.File("deep.json") + ": not a Vulkan profile (nested deeper than a profile is)"}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    EXPECT_EQ(run.err.find("notes.txt"), std::string::npos);

    // Judged on many threads, the same bytes as on one, the damaged files among them.
    for (int copy = 0; copy < 24; ++copy) ts::WriteFile(dir.File("good" + std::to_string(copy) + ".json"), good);
    // The single-threaded run is the reference; more threads must not change the status, the order
    // of lines or a byte of either stream.
    const CommandRun one = Support({"judge", "--jobs", "1", "--format", "jsonl", dir.path()});
    for (const char* jobs : {"2", "8"}) {
        SCOPED_TRACE(jobs);
        const CommandRun many = Support({"judge", "--jobs", jobs, "--format", "jsonl", dir.path()});
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
    }

    // Only good files: status 0, in every form.
    for (const char* format : {"text", "json", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const CommandRun each = Support({"judge", "--format", format, dir.File("good.json")});
        EXPECT_EQ(each.status, 0) << each.err;
        if (std::string(format) == "json") {
            const json parsed = json::parse(each.out);
            ASSERT_EQ(parsed.size(), 1u);
            EXPECT_EQ(parsed[0]["verdict"], kFitVerdict);
            // The JSON form lists every requirement in the table.
            EXPECT_EQ(parsed[0]["requirements"].size(), kVkRequirementCount);
        } else if (std::string(format) == "jsonl") {
            // One file holds one device, so the whole JSON Lines output is a single object.
            EXPECT_EQ(json::parse(each.out)["vendor"], "NVIDIA");
        } else if (std::string(format) == "csv") {
            // The CSV header must come first, starting with these columns.
            EXPECT_EQ(each.out.rfind("file,profile,device,vendor,", 0), 0u) << each.out;
            EXPECT_NE(each.out.find(",fit as far as the file tells,"), std::string::npos) << each.out;
        }
    }
    // An unknown format, no file at all, and a settings file that does not exist each fail the
    // tool rather than being reported as unread profiles.
    EXPECT_EQ(Support({"judge", "--format", "html", dir.File("good.json")}).status, kToolFailure);
    EXPECT_EQ(Support({"judge"}).status, kToolFailure);
    EXPECT_EQ(Support({"judge", "--settings", dir.File("gone.ini"), dir.File("good.json")}).status, kToolFailure);
}

TEST(JudgeCommand, SettingsDecideTheVendor) {
    const ts::TempDir dir("quorvel-judge");
    ts::WriteFile(dir.File("intel.json"), DeviceDocument({{"vendorID", 0x8086}, {"driverVersion", 1}}));
    // A settings file that allows Intel for Vulkan.
    ts::WriteFile(dir.File("allow.ini"), "[quorvel]\nversion=3\nAllow VK Intel=1\n");
    // With no settings file the defaults apply, which refuse Intel and name the setting that does
    // it.
    const CommandRun refused = Support({"judge", dir.File("intel.json")});
    EXPECT_NE(refused.out.find("the settings do not allow Intel for Vulkan (Allow VK Intel = 0)"), std::string::npos)
        << refused.out;
    const CommandRun allowed = Support({"judge", "--settings", dir.File("allow.ini"), dir.File("intel.json")});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.out.find("verdict: fit as far as the file tells"), std::string::npos) << allowed.out;
}

// ---- the requirements, as text and as a profile ---------------------------------------------

TEST(Requirements, TheTableInOrderAndAsAProfile) {
    const CommandRun text = Support({"requirements"});
    EXPECT_EQ(text.status, 0);
    // Each search starts where the last name was found, so the names must appear in table order.
    // The surrounding spaces keep a name from matching inside a longer one.
    size_t at = 0;
    for (const std::string& name : AllRequirements()) {
        const size_t found = text.out.find(" " + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    // The text form also says what a profile cannot carry.
    EXPECT_NE(text.out.find("A profile cannot express"), std::string::npos);

    const CommandRun profile = Support({"requirements", "--format", "vulkan-profile"});
    EXPECT_EQ(profile.status, 0);
    const json document = json::parse(profile.out);
    EXPECT_TRUE(document["$schema"].is_string());
    ASSERT_TRUE(document["capabilities"].contains(kRequirementsBlock));
    const json& named = document["profiles"][kRequirementsProfile];
    // The named profile uses exactly one block, the requirements block.
    EXPECT_EQ(named["capabilities"], json::array({kRequirementsBlock}));
    EXPECT_EQ(named["api-version"], "1.3.0");
    const std::string description = named["description"];
    // The description must mention the rules that a profile cannot express as capabilities.
    for (const char* rule : {"vendor", "driver version", "driver date", "memory"}) {
        EXPECT_NE(description.find(rule), std::string::npos) << rule;
    }
    const std::string block = document["capabilities"][kRequirementsBlock].dump();
    // Every requirement name appears as a quoted key somewhere in the block.
    for (const std::string& name : AllRequirements()) EXPECT_NE(block.find("\"" + name + "\""), std::string::npos) << name;

    const ts::TempDir dir("quorvel-judge");
    // The generated profile, fed back to judge, is fit: it names no vendor or driver, so nothing
    // refuses it.
    ts::WriteFile(dir.File("quorvel.json"), profile.out);
    const CommandRun judged = Support({"judge", dir.File("quorvel.json")});
    EXPECT_EQ(judged.status, 0);
    EXPECT_NE(judged.out.find("verdict: fit as far as the file tells"), std::string::npos) << judged.out;
    // "json" is not a format of this command, and no extra argument is taken.
    EXPECT_EQ(Support({"requirements", "--format", "json"}).status, kToolFailure);
    EXPECT_EQ(Support({"requirements", "extra"}).status, kToolFailure);
}

}  // namespace
