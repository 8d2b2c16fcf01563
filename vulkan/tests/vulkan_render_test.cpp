// Gathering step by step, and the section rendered from answers that stop at any step.
#include "vulkan/vulkan_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/scripted/platform_scripted.h"
#include "settings/settings.h"
#include "vulkan/vulkan_gather.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel {
namespace {

using scripted::ScriptedDevice;
using scripted::VulkanMachine;

// Narrows each wide char to one char, which holds for the ASCII-only text these tests expect.
std::string Text(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line;
    return std::string(text.begin(), text.end());
}

// The whole section written at once for answers and the probe's end, and the probe's word.
struct Section {
    std::string text;
    RunResult word = 0;
};
// Finish alone, without Start or any steps, must write the same whole section a step-by-step
// render gives; a default ProbeEnd stands for a probe that ended normally.
Section RenderAtOnce(const VulkanAnswers& answers, const VulkanRuleInputs& inputs, const ProbeEnd& end = ProbeEnd()) {
    std::vector<std::wstring> lines;
    VulkanRenderer renderer(inputs, [&lines](const std::wstring& line) { lines.push_back(line); });
    Section section;
    section.word = renderer.Finish(answers, end);
    section.text = Text(lines);
    return section;
}

// Builds an end with an outcome and its code only, such as a signal number or an exit code.
ProbeEnd Ended(ProbeEnd::Outcome outcome, uint32_t code = 0) { return ProbeEnd{outcome, code, std::nullopt}; }

// Keeps, for each step as it begins, the answers as they stood then, and what the loader had
// been asked so far: what a watcher of a probe that dies in that step would hold.
class Recorder : public VulkanGatherSink {
public:
    // Answers are the ones held when the step began, that is, as of the last completed step; calls
    // counts the loader calls made before it.
    struct Began {
        VkStepMark mark;
        VulkanAnswers answers;
        size_t calls;
    };
    void StepBegins(const VkStepMark& mark) override {
        // latest is only updated in StepCompleted, so this snapshot lacks anything the beginning
        // step would add.
        began.push_back(Began{mark, latest, scripted::Vulkan().calls.size()});
    }
    void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override {
        // The call count at completion closes the window opened in StepBegins, so the calls
        // between them belong to that step.
        completed.push_back(std::make_pair(mark, scripted::Vulkan().calls.size()));
        latest = answers;
    }
    // Looks up a step by kind and device; on a miss it reports a failure and returns the first
    // entry so a reference can still be returned.
    const Began& At(VkStep step, uint32_t device = 0) const {
        for (const Began& b : began) {
            if (b.mark.step == step && b.mark.device == device) return b;
        }
        ADD_FAILURE() << "no such step";
        return began.front();
    }

    std::vector<Began> began;
    std::vector<std::pair<VkStepMark, size_t>> completed;
    VulkanAnswers latest;
};

// Both inventory records carry the date 20220601, which meets NVIDIA's 20220210 and AMD's 20220428
// requirements.
class VulkanSteps : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        scripted::ResetVulkan();
        settings = DefaultSettingsValues();
        AdapterRecord nvidia;
        nvidia.vendor = kVendorNvidia;
        nvidia.driverDate = 20220601;
        AdapterRecord amd = nvidia;
        amd.vendor = kVendorAmd;
        inventory = {nvidia, amd};
    }
    void TearDown() override { scripted::ResetVulkan(); }

    // A fit NVIDIA device with 16 GiB, then a fit AMD device with 8 GiB.
    VulkanMachine& TwoDevices() {
        // The default ScriptedDevice is the NVIDIA one with 16 GiB; the AMD device gets the lowest
        // accepted driver version and 8 GiB.
        ScriptedDevice amd;
        amd.name = "AMD Radeon RX 6800";
        amd.vendorID = 0x1002;
        amd.driverVersion = 0x8000D7;
        amd.heaps = {{8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
        VulkanMachine& m = scripted::Vulkan();
        m.libraryOpen = true;
        m.devices = {ScriptedDevice{}, amd};
        return m;
    }

    VulkanRuleInputs Inputs() const { return VulkanRuleInputs{kVendorNvidia, settings, inventory}; }

    SettingsValues settings;
    std::vector<AdapterRecord> inventory;
};

const std::string kHeading = "\n---------------------\nChecking Vulkan ...\n";
const std::string kEnumerated = "Preparing physical devices ...\nEnumerate 2 physical device...\n";
// The NVIDIA lines up to "Check memory...", which is what is written when the memory step is where
// the probe stops.
const std::string kNvidiaUpToMemory =
    "\nDevice name: Example GPU\nSupported Vulkan version: 1.3.250\nCheck driver version...\n"
    "Checking driver date 20220601 (required 20220210)...OK\nCheck memory...\n";
const std::string kNvidia = kNvidiaUpToMemory + "Heap 0 size: 16384 MB\nMemory OK\n* The device is supported\n";
const std::string kAmd =
    "\nDevice name: AMD Radeon RX 6800\nSupported Vulkan version: 1.3.250\nCheck driver version...\n"
    "Checking driver date 20220601 (required 20220428)...OK\nCheck memory...\nHeap 0 size: 8192 MB\nMemory OK\n"
    "* The device is supported\n";
const std::string kCrash = "error: the Vulkan probe crashed (signal 11) !\n";
const std::string kNotSupported = "\n* Vulkan is NOT supported !\n";
const std::string kSupported = "\n* Vulkan is supported \n";

TEST_F(VulkanSteps, EachStepBeginsBeforeItsCallsAndCompletesAfterThem) {
    // Keeping only the NVIDIA device gives exactly ten steps, one per device step plus the global
    // ones.
    TwoDevices().devices.resize(1);
    Recorder recorder;
    const VulkanAnswers answers = GatherVulkan(recorder);
    const std::vector<std::string>& calls = scripted::Vulkan().calls;
    const struct {
        VkStep step;
        std::vector<std::string> calls;
    } expected[] = {
        {VkStep::Loader, {}},
        {VkStep::InstanceExtensions,
         {"vkEnumerateInstanceExtensionProperties", "vkEnumerateInstanceExtensionProperties"}},
        {VkStep::CreateInstance, {"vkCreateInstance"}},
        {VkStep::DeviceCount, {"vkEnumeratePhysicalDevices"}},
        {VkStep::DeviceList, {"vkEnumeratePhysicalDevices"}},
        {VkStep::DeviceExtensions, {"vkEnumerateDeviceExtensionProperties", "vkEnumerateDeviceExtensionProperties"}},
        {VkStep::DeviceProperties, {"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceFeatures2"}},
        {VkStep::DeviceMemory, {"vkGetPhysicalDeviceMemoryProperties"}},
        {VkStep::DeviceQueueFamilies, {"vkGetPhysicalDeviceQueueFamilyProperties"}},
        {VkStep::DestroyInstance, {"vkDestroyInstance"}},
    };
    // began and completed line up index by index, so step i's calls are those recorded between its
    // two marks.
    ASSERT_EQ(recorder.began.size(), std::size(expected));
    ASSERT_EQ(recorder.completed.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const size_t from = recorder.began[i].calls;
        const size_t to = recorder.completed[i].second;
        EXPECT_EQ(recorder.began[i].mark.step, expected[i].step) << i;
        EXPECT_EQ(recorder.completed[i].first.step, expected[i].step) << i;
        ASSERT_LE(from, to);
        EXPECT_EQ(std::vector<std::string>(calls.begin() + from, calls.begin() + to), expected[i].calls) << i;
    }
    // No call happens after the last step completes.
    EXPECT_EQ(recorder.completed.back().second, calls.size());

    // Values only: the structures whole, their links cleared.
    ASSERT_EQ(answers.devices.size(), 1u);
    // The stored structures must hold values only: pNext links are cleared so nothing points into
    // driver memory.
    const VkDeviceAnswers& d = answers.devices[0];
    EXPECT_EQ(d.reached, VkStep::DeviceQueueFamilies);
    EXPECT_EQ(d.extensions, (std::vector<std::string>{"VK_KHR_swapchain", "VK_EXT_extended_dynamic_state"}));
    EXPECT_EQ(d.properties.vendorID, 0x10DEu);
    EXPECT_EQ(d.vulkan12Features.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    EXPECT_EQ(d.vulkan12Features.pNext, nullptr);
    EXPECT_EQ(d.vulkan11Features.pNext, nullptr);
    EXPECT_EQ(d.vulkan12Properties.pNext, nullptr);
    EXPECT_EQ(d.extendedDynamicStateFeatures.pNext, nullptr);
    EXPECT_EQ(d.vulkan11Features.multiview, VK_TRUE);
    EXPECT_EQ(d.extendedDynamicStateFeatures.extendedDynamicState, VK_TRUE);
    EXPECT_EQ(d.memory.memoryHeaps[0].size, 16ull << 30);
    EXPECT_EQ(d.queueFamilyCount, 1u);
    EXPECT_EQ(answers.reached, VkStep::DestroyInstance);
}

TEST_F(VulkanSteps, OnlyTheEntryPointsCalledAreLookedUp) {
    const std::vector<std::string> global = {"vkEnumerateInstanceExtensionProperties", "vkCreateInstance"};
    const std::vector<std::string> instance = {
        "vkDestroyInstance", "vkEnumeratePhysicalDevices", "vkEnumerateDeviceExtensionProperties",
        "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceMemoryProperties",
        "vkGetPhysicalDeviceQueueFamilyProperties"};
    TwoDevices();
    Recorder recorder;
    GatherVulkan(recorder);
    std::vector<std::string> both = global;
    both.insert(both.end(), instance.begin(), instance.end());
    // With two devices each entry point is still looked up once, in first-use order, so lookups
    // are not repeated per device.
    EXPECT_EQ(scripted::Vulkan().lookups, both);

    // The extension's names are asked for only when the core ones are missing.
    SetUp();
    // Without the core features function the KHR name is looked up once as a fallback, and since
    // the core properties function exists its KHR name is never asked for.
    TwoDevices().missingEntryPoints = {"vkGetPhysicalDeviceFeatures2"};
    GatherVulkan(recorder);
    const std::vector<std::string>& lookups = scripted::Vulkan().lookups;
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "vkGetPhysicalDeviceFeatures2KHR"), 1);
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "vkGetPhysicalDeviceProperties2KHR"), 0);
    // recorder.latest here comes from this second gather, as it is overwritten on each completion.
    EXPECT_TRUE(recorder.latest.entries.getPhysicalDeviceFeatures2);
}

// Each case takes the answers as they stood when a given step began and renders them with an
// abnormal end. The expected word carries the abnormal-end bit 0x200000, added to what the devices
// finished before the stop earn.
TEST_F(VulkanSteps, AProbeThatStopsInAStep) {
    const struct {
        const char* label;
        VkStep step;
        uint32_t device;
        ProbeEnd end;
        uint32_t word;
        std::string section;
    } cases[] = {
        {"loader", VkStep::Loader, 0, Ended(ProbeEnd::Outcome::Exception, 0xC0000005u), 0x200000,
         kHeading + "error: the Vulkan probe crashed (exception 0xc0000005) !\n"},
        {"instance extensions", VkStep::InstanceExtensions, 0, Ended(ProbeEnd::Outcome::Signal, 11),
         0x200000, kHeading + kCrash},
        {"instance", VkStep::CreateInstance, 0, Ended(ProbeEnd::Outcome::TimedOut), 0x200000,
         kHeading + "error: the Vulkan probe gave no answer within 20 s !\n"},
        {"device count", VkStep::DeviceCount, 0, Ended(ProbeEnd::Outcome::Signal, 11), 0x200000,
         kHeading + "Preparing physical devices ...\n" + kCrash + kNotSupported},
        {"device list", VkStep::DeviceList, 0, Ended(ProbeEnd::Outcome::ExitCode, 3), 0x200000,
         kHeading + kEnumerated + "error: the Vulkan probe crashed (exit code 3) !\n" + kNotSupported},
        {"first device's extensions", VkStep::DeviceExtensions, 0, Ended(ProbeEnd::Outcome::Signal, 11),
         0x202000, kHeading + kEnumerated + kCrash + "\nSupportedVendors: 0x2000 ( )\n" + kNotSupported},
        {"first device's memory", VkStep::DeviceMemory, 0, Ended(ProbeEnd::Outcome::BadAnswer),
         0x202000,
         kHeading + kEnumerated + kNvidiaUpToMemory + "error: the Vulkan probe crashed (bad answer) !\n" +
             "\nSupportedVendors: 0x2000 ( )\n" + kNotSupported},
        {"second device's properties", VkStep::DeviceProperties, 1, Ended(ProbeEnd::Outcome::Signal, 11),
         0x202100, kHeading + kEnumerated + kNvidia + kCrash + "\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported},
        {"second device's queue families", VkStep::DeviceQueueFamilies, 1, Ended(ProbeEnd::Outcome::TimedOut),
         0x202100,
         kHeading + kEnumerated + kNvidia +
             "\nDevice name: AMD Radeon RX 6800\nSupported Vulkan version: 1.3.250\nCheck driver version...\n"
             "Checking driver date 20220601 (required 20220428)...OK\nCheck memory...\nHeap 0 size: 8192 MB\n"
             "Memory OK\nerror: the Vulkan probe gave no answer within 20 s !\n"
             "\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported},
        {"destroying the instance", VkStep::DestroyInstance, 0, Ended(ProbeEnd::Outcome::Signal, 11),
         0x2202300,
         kHeading + kEnumerated + kNvidia + kAmd + "\nSupportedVendors: 0x2002300 ( NVIDIA AMD )\n" + kCrash +
             kSupported},
    };
    // SetUp resets the machines, and a fresh Recorder and gather give each case its own snapshots.
    for (const auto& c : cases) {
        SetUp();
        TwoDevices();
        Recorder recorder;
        GatherVulkan(recorder);
        // A reference into recorder.began, which the replay loop below finds again by address.
        const VulkanAnswers& stopped = recorder.At(c.step, c.device).answers;

        // A one-shot render of the stopped answers with the case's end, checked for text and word.
        const Section section = RenderAtOnce(stopped, Inputs(), c.end);
        EXPECT_EQ(section.text, c.section) << c.label;
        EXPECT_EQ(section.word, c.word) << c.label;

        // The same, written as the steps arrived and then closed.
        std::wstring written;
        VulkanRenderer renderer(Inputs(), [&written](const std::wstring& line) { written += line; });
        renderer.Start();
        // Feeds each earlier step's snapshot as a completion until the stopped step is reached,
        // then Finish must add the same remainder the one-shot render wrote.
        for (const Recorder::Began& b : recorder.began) {
            if (&b.answers == &stopped) break;
            renderer.StepCompleted(b.mark, b.answers);
        }
        EXPECT_EQ(renderer.Finish(stopped, c.end), c.word) << c.label;
        EXPECT_EQ(std::string(written.begin(), written.end()), c.section) << c.label;
    }
}

TEST_F(VulkanSteps, WhatIsKnownIsWrittenBeforeTheNextStepBegins) {
    TwoDevices();
    std::wstring written;
    VulkanRenderer renderer(Inputs(), [&written](const std::wstring& line) { written += line; });
    // Forwards every step to the renderer, and notes what the report held as each step began.
    struct Watch : VulkanGatherSink {
        // Holds the renderer by reference so both the gather and the test write into the same
        // report.
        VulkanRenderer& renderer;
        const std::wstring& written;
        std::vector<std::wstring> atBegin;
        Watch(VulkanRenderer& r, const std::wstring& w) : renderer(r), written(w) {}
        // The report is copied before forwarding, so atBegin holds exactly what was written before
        // this step started.
        void StepBegins(const VkStepMark& mark) override {
            atBegin.push_back(written);
            renderer.StepBegins(mark);
        }
        void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override {
            renderer.StepCompleted(mark, answers);
        }
    } watch(renderer, written);
    renderer.Start();
    const VulkanAnswers answers = GatherVulkan(watch);
    EXPECT_EQ(renderer.Finish(answers), 0x2002300u);
    const std::string whole = kHeading + kEnumerated + kNvidia + kAmd +
                              "\nSupportedVendors: 0x2002300 ( NVIDIA AMD )\n" + kSupported;
    EXPECT_EQ(std::string(written.begin(), written.end()), whole);
    // Every step began with the lines of all steps before it already written.
    const std::string beforeMemory = kHeading + kEnumerated + kNvidiaUpToMemory;
    // 14 begins: five global steps, four per device for two devices, and the destroy step; index 7
    // is the first device's memory step.
    ASSERT_EQ(watch.atBegin.size(), 14u);
    EXPECT_EQ(std::string(watch.atBegin[7].begin(), watch.atBegin[7].end()), beforeMemory);
    // Every snapshot must be a prefix of the final text, so nothing written earlier is ever
    // changed or reordered.
    for (const std::wstring& before : watch.atBegin) EXPECT_EQ(written.rfind(before, 0), 0u);
}

// Machines whose sections end in every way the steps can: each written as it arrives gives
// the pieces the whole answers give at once, each piece once, and the steps gathering ran are
// the ones the step order walks over the final answers.
TEST_F(VulkanSteps, EachStepIsWrittenOnceInTheOrderGatheringRanThem) {
    // Each machine ends the section differently: fully, mid-device, or before any device.
    const struct {
        const char* label;
        void (*machine)(VulkanMachine&);
    } cases[] = {
        {"two devices", [](VulkanMachine&) {}},
        {"null handles", [](VulkanMachine& m) { m.nullDeviceHandles = true; }},
        {"no memory entry point", [](VulkanMachine& m) { m.missingEntryPoints = {"vkGetPhysicalDeviceMemoryProperties"}; }},
        {"no destroy entry point", [](VulkanMachine& m) { m.missingEntryPoints = {"vkDestroyInstance"}; }},
        {"no device counted", [](VulkanMachine& m) { m.deviceCountReported = 0; }},
        {"list incomplete", [](VulkanMachine& m) { m.deviceListResult = VK_INCOMPLETE; }},
        {"list fails", [](VulkanMachine& m) { m.deviceListResult = VK_ERROR_INITIALIZATION_FAILED; }},
        {"instance refused", [](VulkanMachine& m) { m.createResult = VK_ERROR_INCOMPATIBLE_DRIVER; }},
        {"no loader", [](VulkanMachine& m) { m.libraryOpen = false; }},
    };
    // TearDown is run by hand at the end of each case so the next SetUp starts from the reset
    // machine.
    for (const auto& c : cases) {
        SetUp();
        c.machine(TwoDevices());
        std::vector<std::wstring> pieces;
        VulkanRenderer renderer(Inputs(), [&pieces](const std::wstring& piece) { pieces.push_back(piece); });
        struct Forward : Recorder {
            VulkanRenderer& renderer;
            explicit Forward(VulkanRenderer& r) : renderer(r) {}
            void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override {
                Recorder::StepCompleted(mark, answers);
                renderer.StepCompleted(mark, answers);
            }
        } forward(renderer);
        renderer.Start();
        const VulkanAnswers answers = GatherVulkan(forward);
        const RunResult word = renderer.Finish(answers);

        std::vector<std::wstring> atOnce;
        VulkanRenderer once(Inputs(), [&atOnce](const std::wstring& piece) { atOnce.push_back(piece); });
        EXPECT_EQ(once.Finish(answers), word) << c.label;
        EXPECT_EQ(pieces, atOnce) << c.label;

        std::vector<std::pair<VkStep, uint32_t>> ran, walked;
        for (const auto& completed : forward.completed) ran.emplace_back(completed.first.step, completed.first.device);
        // Walks the step order over the final answers, stopping at the first step they do not
        // hold, which must match the steps gathering completed.
        for (VkStepMark m = NextVkStep({}, answers); m.step != VkStep::None && StepHeld(m, answers);
             m = NextVkStep(m, answers)) {
            walked.emplace_back(m.step, m.device);
        }
        EXPECT_EQ(ran, walked) << c.label;
        TearDown();
    }
    // A line written in pieces keeps them: the device's name and version are one piece, so a
    // report cut there holds both or neither.
    SetUp();
    TwoDevices();
    std::vector<std::wstring> pieces;
    VulkanRenderer renderer(Inputs(), [&pieces](const std::wstring& piece) { pieces.push_back(piece); });
    // The renderer serves as the gather sink directly, so pieces arrive as steps complete and the
    // name-and-version piece can be found whole.
    renderer.Finish(GatherVulkan(renderer));
    EXPECT_NE(std::find(pieces.begin(), pieces.end(),
                        L"\nDevice name: Example GPU\nSupported Vulkan version: 1.3.250\n"),
              pieces.end());
}

TEST_F(VulkanSteps, AnswersThatStopWithoutAnEndAreABadAnswer) {
    TwoDevices();
    Recorder recorder;
    GatherVulkan(recorder);
    // Answers that claim a normal end part-way through the second device.
    const Section section = RenderAtOnce(recorder.At(VkStep::DeviceMemory, 1).answers, Inputs());
    const std::string text = section.text;
    EXPECT_NE(text.find("Check memory...\nerror: the Vulkan probe crashed (bad answer) !\n"
                        "\nSupportedVendors: 0x2100 ( NVIDIA )\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(section.word, 0x202100u);

    // Nothing gathered at all.
    EXPECT_EQ(RenderAtOnce(VulkanAnswers{}, Inputs()).text,
              kHeading + "error: the Vulkan probe crashed (bad answer) !\n");

    // A whole answer needs no abnormal line, and its word has no abnormal bit.
    const Section whole = RenderAtOnce(recorder.latest, Inputs());
    EXPECT_EQ(whole.word, 0x2002300u);
    EXPECT_EQ(whole.text.find("probe"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
