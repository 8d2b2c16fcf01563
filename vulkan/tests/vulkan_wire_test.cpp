// The Vulkan answers through a probe child's record: what the parent rebuilds renders the same
// section as gathering in process, and a record gathering could not have written is refused
// without harm.
#include "vulkan/vulkan_wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "adapters/adapters.h"
#include "settings/settings.h"
#include "vulkan/tests/vulkan_test_support.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_render.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel {
namespace {

using probe::Frame;
using probe::FrameTag;
using scripted::ScriptedDevice;
using scripted::VulkanMachine;

// The frames a child writes while gathering on the scripted machine.
std::vector<Frame> GatheredFrames() {
    // The header is encoded with 7 and the reader below is built with 7, so the two agree. The
    // writer's callback appends every encoded chunk to this one string, so the whole record is in
    // memory before it is read back.
    std::string record = probe::EncodeHeader(7);
    probe::ProbeWriter out(probe::Probe::Vulkan, [&record](const std::string& bytes) { record += bytes; });
    // The sink turns each step that GatherVulkan reports into frames through `out`. GatherVulkan
    // runs against whatever the scripted machine was set to before this call.
    VulkanWireSink sink(out);
    GatherVulkan(sink);
    out.End();  // the last step's answers travel with the probe's end
    probe::RecordReader reader(7);
    std::vector<Frame> frames;
    // Feed splits the bytes into frames. A false return fails the test and prints the reader's
    // fault text.
    EXPECT_TRUE(reader.Feed(record.data(), record.size(), frames)) << reader.fault();
    // The record must end with the probe-end frame.
    EXPECT_TRUE(!frames.empty() && frames.back().tag == probe::FrameTag::ProbeEnd);
    // The probe-end frame is dropped so that callers get only step frames, which are what
    // VulkanWireReader::Take is given. An empty list is left alone rather than popped.
    if (!frames.empty()) frames.pop_back();
    return frames;
}

// Every line a renderer writes, and the marks it was told of.
struct Rendered {
    // Each line the VulkanRenderer emitted, in order.
    std::vector<std::wstring> lines;
    // The (step, device) pair of every StepBegins, so the two paths can be compared on where each
    // step began, not only on text.
    std::vector<std::pair<VkStep, uint32_t>> marks;
    // What VulkanRenderer::Finish returned.
    RunResult word = 0;
};

// A sink that forwards every call to a VulkanRenderer and keeps what it writes. The same class
// serves the direct path, where GatherVulkan calls it, and the replayed path, where
// VulkanWireReader calls it, so their outputs can be compared.
class RecordingRenderer : public VulkanGatherSink {
public:
    RecordingRenderer(const VulkanRuleInputs& inputs)
        : renderer_(inputs, [this](const std::wstring& line) { rendered.lines.push_back(line); }) {
        // Start runs before any step arrives, so both paths open the section identically.
        renderer_.Start();
    }
    void StepBegins(const VkStepMark& mark) override {
        // The mark is recorded before it is forwarded, so it is kept even if rendering that step
        // writes nothing.
        rendered.marks.emplace_back(mark.step, mark.device);
        renderer_.StepBegins(mark);
    }
    void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override {
        renderer_.StepCompleted(mark, answers);
    }
    // Finish is not part of the sink. The test calls it with the final answers, either from
    // GatherVulkan or from reader.answers().
    void Finish(const VulkanAnswers& answers) { rendered.word = renderer_.Finish(answers); }

    Rendered rendered;

private:
    VulkanRenderer renderer_;
};

class VulkanWire : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted machine is reset so that each test starts from its defaults.
        scripted::ResetVulkan();
        settings = DefaultSettingsValues();
        // One adapter with the same vendor that Inputs passes, so the renderer's rules see a
        // matching inventory.
        inventory.push_back(AdapterRecord{});
        inventory.back().vendor = kVendorNvidia;
        inventory.back().driverDate = 20220601;
    }
    // The scripted state is reset again so that it does not leak into later tests.
    void TearDown() override { scripted::ResetVulkan(); }

    // Both renderers in a comparison get inputs built here from the same values. Any difference in
    // output can then come only from the answers and the marks.
    VulkanRuleInputs Inputs() const { return VulkanRuleInputs{kVendorNvidia, settings, inventory}; }

    SettingsValues settings;
    std::vector<AdapterRecord> inventory;
};

// The sections match only when the lines, the step marks and the finish word are all equal.
void ExpectSameSection(const Rendered& direct, const Rendered& replayed) {
    EXPECT_EQ(replayed.lines, direct.lines);
    EXPECT_EQ(replayed.marks, direct.marks);
    EXPECT_EQ(replayed.word, direct.word);
}

TEST_F(VulkanWire, RebuildsWhatGatheringFound) {
    const struct {
        const char* label;
        std::function<void(VulkanMachine&)> setUp;
    } cases[] = {
        {"no loader library", [](VulkanMachine& m) { m.libraryOpen = false; }},
        {"the example device", [](VulkanMachine& m) { m.devices = {ScriptedDevice{}}; }},
        {"no instance extensions", [](VulkanMachine& m) { m.extensionCountResult = VK_ERROR_INITIALIZATION_FAILED; }},
        {"instance refused", [](VulkanMachine& m) { m.createResult = VK_ERROR_INCOMPATIBLE_DRIVER; }},
        {"no devices", [](VulkanMachine& m) { m.devices.clear(); }},
        {"device count fails", [](VulkanMachine& m) { m.deviceCountResult = VK_ERROR_INITIALIZATION_FAILED; }},
        {"null handles", [](VulkanMachine& m) {
             m.devices = {ScriptedDevice{}, ScriptedDevice{}};
             m.nullDeviceHandles = true;
         }},
        {"two devices, one small and old", [](VulkanMachine& m) {
             ScriptedDevice small;
             small.name = "Small GPU";
             small.heaps = {{2ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {1ull << 30, 0}};
             small.driverVersion = 1;
             small.extensions = {"VK_KHR_swapchain"};
             m.devices = {ScriptedDevice{}, small};
         }},
        {"device extensions fail", [](VulkanMachine& m) {
             ScriptedDevice device;
             device.extensionListResult = VK_ERROR_OUT_OF_HOST_MEMORY;
             m.devices = {device};
         }},
        {"entry points missing", [](VulkanMachine& m) {
             m.devices = {ScriptedDevice{}};
             m.missingEntryPoints = {"vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceFeatures2KHR",
                                     "vkGetPhysicalDeviceQueueFamilyProperties"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes different fields, so each starts from a fresh machine. libraryOpen is
        // set true before setUp so that only "no loader library" turns it off.
        scripted::ResetVulkan();
        VulkanMachine& machine = scripted::Vulkan();
        machine.libraryOpen = true;
        c.setUp(machine);

        // The direct render gathers on the scripted machine. GatheredFrames then gathers a second
        // time on the same machine, so both paths depend on it answering identically twice.
        RecordingRenderer direct(Inputs());
        direct.Finish(GatherVulkan(direct));
        const std::vector<Frame> frames = GatheredFrames();

        RecordingRenderer replayed(Inputs());
        VulkanWireReader reader(replayed);
        // Every frame of a good record must be taken. On a refusal the message names the frame's
        // step and index.
        for (const Frame& frame : frames) ASSERT_TRUE(reader.Take(frame)) << frame.step << ":" << frame.index;
        // Ended must hold after the step frames alone, even though GatheredFrames removed the
        // probe-end frame.
        EXPECT_TRUE(reader.Ended());
        replayed.Finish(reader.answers());
        ExpectSameSection(direct.rendered, replayed.rendered);
    }
}

// A child that stopped after any frame: the steps that arrived are the parent's, and the
// answers never claim gathering ended.
TEST_F(VulkanWire, EveryBeginningOfTheFramesIsAccepted) {
    scripted::Vulkan().libraryOpen = true;
    // Two devices, so the prefixes pass through the device steps of both index 0 and index 1.
    scripted::Vulkan().devices = {ScriptedDevice{}, ScriptedDevice{}};
    const std::vector<Frame> frames = GatheredFrames();
    // n runs from 0 to size-1, so every prefix short of the full record is tried, the empty one
    // included. Each prefix must be taken frame by frame without counting as ended.
    for (size_t n = 0; n < frames.size(); ++n) {
        RecordingRenderer replayed(Inputs());
        VulkanWireReader reader(replayed);
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(reader.Take(frames[i]));
        EXPECT_FALSE(reader.Ended()) << n;
    }
}

// Frames gathering never writes, each changed from a good record in one way.
TEST_F(VulkanWire, RefusesWhatGatheringCouldNotHaveSent) {
    scripted::Vulkan().libraryOpen = true;
    scripted::Vulkan().devices = {ScriptedDevice{}};
    const std::vector<Frame> good = GatheredFrames();
    // Returns the index of the first frame with this step and tag. A missing frame adds a failure
    // and yields 0, so the cases still run.
    const auto find = [&good](VkStep step, FrameTag tag) {
        for (size_t i = 0; i < good.size(); ++i) {
            if (good[i].step == static_cast<uint32_t>(step) && good[i].tag == tag) return i;
        }
        ADD_FAILURE() << "no such frame";
        return size_t{0};
    };
    // With one device, each device step appears once, so each index below is unambiguous.
    const size_t loader = find(VkStep::Loader, FrameTag::Answers);
    const size_t list = find(VkStep::DeviceList, FrameTag::Answers);
    const size_t extensions = find(VkStep::DeviceExtensions, FrameTag::Answers);
    const size_t properties = find(VkStep::DeviceProperties, FrameTag::Answers);
    const size_t memoryBegin = find(VkStep::DeviceMemory, FrameTag::StepBegin);

    const struct {
        const char* label;
        std::function<void(std::vector<Frame>&)> change;
    } cases[] = {
        {"a step skipped", [&](std::vector<Frame>& f) { f.erase(f.begin() + static_cast<long>(memoryBegin)); }},
        {"answers without their mark", [&](std::vector<Frame>& f) { f.erase(f.begin() + static_cast<long>(loader) - 1); }},
        {"a step twice", [&](std::vector<Frame>& f) { f.insert(f.begin() + static_cast<long>(loader) + 1, f[loader]); }},
        {"an unknown step", [&](std::vector<Frame>& f) { f[0].step = 99; }},
        {"another device", [&](std::vector<Frame>& f) { f[memoryBegin].index = 1; }},
        {"a trailing byte", [&](std::vector<Frame>& f) { f[loader].payload += '\0'; }},
        {"a truncated step", [&](std::vector<Frame>& f) { f[properties].payload.pop_back(); }},
        {"a bool that is neither", [&](std::vector<Frame>& f) { f[loader].payload[1] = 2; }},
        {"an unknown window system", [&](std::vector<Frame>& f) { f[loader].payload[0] = 9; }},
        {"more devices than the list held", [&](std::vector<Frame>& f) {
             probe::Encoder e;
             // The six deviceEnumeration fields in field order: asked, countResult, count, listed,
             // listResult, written. Both count and written are 1.
             e.Bool(true), e.I32(0), e.U32(1), e.Bool(true), e.I32(0), e.U32(1);
             // The device list follows. Each device carries only nullHandle in this step, and
             // there are two entries against the one written.
             e.Count(2), e.Bool(false), e.Bool(false);
             f[list].payload = e.Take();
         }},
        {"more devices than any machine", [&](std::vector<Frame>& f) {
             probe::Encoder e;
             // Here count, written and the list all agree on 1000. That is still above
             // kMaxVulkanDevices (256), so only the bound can refuse it.
             e.Bool(true), e.I32(0), e.U32(1000), e.Bool(true), e.I32(0), e.U32(1000);
             e.Count(1000);
             for (int i = 0; i < 1000; ++i) e.Bool(false);
             f[list].payload = e.Take();
         }},
        {"a name longer than its field", [&](std::vector<Frame>& f) {
             probe::Encoder e;
             e.Bool(true), e.I32(0), e.U32(1), e.Bool(true), e.I32(0), e.U32(1);
             // One name of VK_MAX_EXTENSION_NAME_SIZE + 1 bytes, one over the per-name limit in
             // kExtensionNames.
             e.Count(1), e.String(std::string(VK_MAX_EXTENSION_NAME_SIZE + 1, 'x'));
             f[extensions].payload = e.Take();
         }},
        {"names after a failed list", [&](std::vector<Frame>& f) {
             probe::Encoder e;
             // The list query answered VK_INCOMPLETE, yet a name follows in the payload. The test
             // requires the reader to refuse it.
             e.Bool(true), e.I32(0), e.U32(1), e.Bool(true), e.I32(VK_INCOMPLETE), e.U32(1);
             e.Count(1), e.String("VK_KHR_swapchain");
             f[extensions].payload = e.Take();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Frame> frames = good;
        c.change(frames);
        RecordingRenderer replayed(Inputs());
        VulkanWireReader reader(replayed);
        bool refused = false;
        // Frames stop at the first refusal, so whatever follows the changed frame is never given.
        for (const Frame& frame : frames) {
            if (!reader.Take(frame)) {
                refused = true;
                break;
            }
        }
        EXPECT_TRUE(refused);
        // A refused record must leave the reader failed and never ended.
        EXPECT_TRUE(reader.failed());
        EXPECT_FALSE(reader.Ended());
    }
}

// Arbitrary payloads, steps and indexes: refused or taken, never a crash, never unbounded.
TEST_F(VulkanWire, ArbitraryFramesAreHarmless) {
    scripted::Vulkan().libraryOpen = true;
    scripted::Vulkan().devices = {ScriptedDevice{}, ScriptedDevice{}};
    const std::vector<Frame> good = GatheredFrames();
    // A fixed seed makes the 2000 rounds the same on every run, so a failure reproduces.
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        std::vector<Frame> frames = good;
        // Each round changes exactly one frame of the good record, in one of four ways.
        const size_t at = random() % frames.size();
        Frame& frame = frames[at];
        switch (random() % 4) {
            case 0:
                // Case 0 overwrites 1 to 4 random bytes, and none when the payload is empty.
                for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !frame.payload.empty(); --flips) {
                    frame.payload[random() % frame.payload.size()] = static_cast<char>(random());
                }
                break;
            // Case 1 truncates the payload to a random length from 0 up to its full size.
            case 1: frame.payload.resize(random() % (frame.payload.size() + 1)); break;
            case 2: {
                // Case 2 replaces the payload with 0 to 63 random bytes.
                frame.payload.resize(random() % 64);
                for (char& c : frame.payload) c = static_cast<char>(random());
                break;
            }
            default:
                // The step ranges over 0 to 11, which is one past the eleven VkStep values 0 to
                // 10. The index ranges over 0 to 2, which is one past the two scripted devices.
                frame.step = random() % 12;
                frame.index = random() % 3;
                break;
        }
        RecordingRenderer replayed(Inputs());
        VulkanWireReader reader(replayed);
        for (const Frame& f : frames) {
            if (!reader.Take(f)) break;
        }
        // Finish runs on whatever the reader holds, even after a refusal, so the renderer is
        // exercised on partial answers. The device count must still stay within
        // kMaxWireVulkanDevices.
        replayed.Finish(reader.answers());
        ASSERT_LE(reader.answers().devices.size(), kMaxWireVulkanDevices);
    }
}

}  // namespace
}  // namespace quorvel
