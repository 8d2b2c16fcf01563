/*
 * Drives the Vulkan section of the report end to end against a scripted loader. Each test shapes
 * the shared scripted machine (loader present, extensions, devices, failing calls) and fills an
 * adapter inventory. It then gathers and renders the section through one VulkanRenderer and checks
 * both the returned word and the exact report text. Probe wraps ProbeOnly with checks that the
 * instances created equal those destroyed and that nothing was called after destruction. Most
 * tests loop over labelled case tables in one body, so SetUp is called again per case to reset the
 * global scripted state. The last test runs the whole program in process and looks for the section
 * in its report.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "adapters/adapters.h"
#include "app/run.h"
#include "tests/scripted/platform_scripted.h"
#include "common/text.h"
#include "report/report.h"
#include "settings/settings.h"
#include "tests/support/run_scripted.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_render.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel {
namespace {

using scripted::ScriptedDevice;
using scripted::VulkanMachine;

// Expected fragments for ReportText(), which holds plain line feeds; the in-process run at the end
// sees the same text with carriage returns added.
const std::string kHeading = "\n---------------------\nChecking Vulkan ...\n";
const std::string kSupported = "\n* Vulkan is supported \n";
const std::string kNotSupported = "\n* Vulkan is NOT supported !\n";

class VulkanProbe : public ::testing::Test {
protected:
    // The scripted machines are global, so every case starts from their reset state; table-driven
    // tests call this again at the top of each iteration, since gtest runs it only once per test.
    void SetUp() override {
        scripted::Reset();
        scripted::ResetVulkan();
        inventory.clear();
        settings = DefaultSettingsValues();
        written_.clear();
    }
    // Leaves the machine in its default state, which has no loader, so a later test that forgets
    // Loader() sees "invalid dynamic loader".
    void TearDown() override { scripted::ResetVulkan(); }

    // A loader with the four extensions of Windows and the given devices.
    VulkanMachine& Loader(std::vector<ScriptedDevice> devices = {ScriptedDevice{}}) {
        // The reference points into the shared scripted state, so callers can keep scripting
        // fields after this returns; setting libraryOpen is what turns the default no-loader
        // machine into a working one.
        VulkanMachine& m = scripted::Vulkan();
        m.libraryOpen = true;
        m.devices = std::move(devices);
        return m;
    }

    // The renderer looks up the date for a device's vendor here: in OneDevice the Intel record's
    // 20220301 is the date printed for the Intel device.
    void Adapter(VendorCode vendor, uint32_t driverDate) {
        AdapterRecord record;
        record.vendor = vendor;
        record.driverDate = driverDate;
        inventory.push_back(record);
    }

    // Gathers and renders the section as a run does; what it rendered is kept for
    // ReportText(), with plain line feeds.
    uint32_t ProbeOnly(VendorCode glVendor = kVendorNvidia) {
        // The sink appends each piece the renderer writes, so text ends as the whole section in
        // write order.
        const VulkanRuleInputs inputs{glVendor, settings, inventory};
        std::wstring text;
        VulkanRenderer renderer(inputs, [&text](const std::wstring& line) { text += line; });
        // Start writes before gathering, and the renderer is also the gather sink, so lines appear
        // as steps complete; Finish writes what remains and returns the word.
        renderer.Start();
        const VulkanAnswers answers = GatherVulkan(renderer);
        const uint32_t word = renderer.Finish(answers);
        // Each call replaces the previous text, so ReportText() always shows the latest probe
        // only.
        written_ = scripted::WithLineFeeds(EncodeReportBytes(text));
        return word;
    }

    uint32_t Probe(VendorCode glVendor = kVendorNvidia) {
        // Tests where vkDestroyInstance is missing call ProbeOnly instead, since the created and
        // destroyed counts would differ there.
        const uint32_t word = ProbeOnly(glVendor);
        const VulkanMachine& m = scripted::Vulkan();
        // Whatever the path: every instance made is destroyed, and nothing is called after.
        EXPECT_EQ(m.instancesCreated, m.instancesDestroyed);
        EXPECT_FALSE(m.callAfterDestroy);
        EXPECT_FALSE(m.unknownHandle);
        EXPECT_FALSE(m.allocatorPassed);
        return word;
    }

    SettingsValues settings;
    std::vector<AdapterRecord> inventory;
    std::string ReportText() const { return written_; }

    std::string written_;
};

// The lines produced by a default ScriptedDevice: its single 16 GiB device-local heap prints as
// 16384 MB, and with the NVIDIA inventory date it yields the word 0x2100.
const std::string kExampleDevice =
    "\nDevice name: Example GPU\n"
    "Supported Vulkan version: 1.3.250\n"
    "Check driver version...\n"
    "Checking driver date 20220601 (required 20220210)...OK\n"
    "Check memory...\n"
    "Heap 0 size: 16384 MB\n"
    "Memory OK\n"
    "* The device is supported\n";

TEST_F(VulkanProbe, TheExampleSection) {
    Loader();
    Adapter(kVendorNvidia, 20220601);
    EXPECT_EQ(Probe(), 0x2100u);
    EXPECT_EQ(ReportText(), kHeading + "Preparing physical devices ...\nEnumerate 1 physical device...\n" +
                                kExampleDevice + "\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported);

    // The machine records what vkCreateInstance received, so the application info and the
    // create-info fields are checked as the driver saw them.
    const VulkanMachine& m = scripted::Vulkan();
    EXPECT_EQ(m.instancesCreated, 1);
    EXPECT_EQ(m.applicationName, "Corvane");
    EXPECT_EQ(m.engineName, "GraphicsEngine");
    EXPECT_EQ(m.application.sType, VK_STRUCTURE_TYPE_APPLICATION_INFO);
    EXPECT_EQ(m.application.pNext, nullptr);
    EXPECT_EQ(m.application.applicationVersion, 2023u);
    EXPECT_EQ(m.application.engineVersion, 2023u);
    // The requested API version packs Vulkan 1.3.0: (1 << 22) | (3 << 12) = 0x403000.
    EXPECT_EQ(m.application.apiVersion, 0x403000u);
    EXPECT_EQ(m.enabledLayerCount, 0u);
    EXPECT_FALSE(m.createInfoHadNext);
    EXPECT_EQ(m.enabledExtensions, (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_win32_surface",
                                                             "VK_EXT_debug_utils",
                                                             "VK_KHR_get_physical_device_properties2"}));
    // The chains as the driver saw them: the 1.2 properties; dynamic state, 1.2, 1.1 features.
    ASSERT_EQ(m.propertyChains.size(), 1u);
    EXPECT_EQ(m.propertyChains[0], std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES});
    ASSERT_EQ(m.featureChains.size(), 1u);
    EXPECT_EQ(m.featureChains[0], (std::vector<VkStructureType>{
                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES}));
    // Destruction is the last call the probe makes, after all device queries.
    EXPECT_EQ(m.calls.back(), "vkDestroyInstance");
}

TEST_F(VulkanProbe, StopsBeforeTheInstance) {
    // Each case breaks one thing before or during instance creation; all must end with word 0, the
    // heading plus the listed error lines, and no device enumeration.
    const struct {
        const char* label;
        std::function<void(VulkanMachine&)> script;
        std::string line;
    } cases[] = {
        {"no loader library", [](VulkanMachine& m) { m.libraryOpen = false; }, "error: invalid dynamic loader!\n"},
        {"no entry point", [](VulkanMachine& m) { m.hasGetInstanceProcAddr = false; },
         "error: vkGetInstanceProcAddr is nullptr !\n"},
        {"no debug utils",
         [](VulkanMachine& m) {
             // Leaving out only VK_EXT_debug_utils is enough to refuse, because every required
             // extension must be listed.
             m.instanceExtensions = {"VK_KHR_surface", "VK_KHR_win32_surface", "VK_KHR_get_physical_device_properties2"};
         },
         "error: instance extension not supported !\n"},
        {"count fails", [](VulkanMachine& m) { m.extensionCountResult = VK_ERROR_OUT_OF_HOST_MEMORY; },
         "error: instance extension not supported !\n"},
        {"count 0", [](VulkanMachine& m) { m.instanceExtensions.clear(); },
         "error: instance extension not supported !\n"},
        {"list incomplete", [](VulkanMachine& m) { m.extensionListResult = VK_INCOMPLETE; },
         "error: instance extension not supported !\n"},
        // Records the second answer left empty match nothing.
        {"list short",
         [](VulkanMachine& m) { m.extensionsWritten = 3; },
         "error: instance extension not supported !\n"},
        {"loader without enumeration",
         [](VulkanMachine& m) { m.missingEntryPoints = {"vkEnumerateInstanceExtensionProperties"}; },
         "error: vkEnumerateInstanceExtensionProperties is nullptr !\nerror: instance extension not supported !\n"},
        {"create fails", [](VulkanMachine& m) { m.createResult = VK_ERROR_INCOMPATIBLE_DRIVER; },
         "error: createInstance failed!\n"},
        {"null instance", [](VulkanMachine& m) { m.nullInstance = true; }, "error: createInstance failed!\n"},
        {"loader without create", [](VulkanMachine& m) { m.missingEntryPoints = {"vkCreateInstance"}; },
         "error: vkCreateInstance is nullptr !\nerror: createInstance failed!\n"},
    };
    // SetUp is re-run per case because the scripted machine and the written text persist across
    // iterations.
    for (const auto& c : cases) {
        SetUp();
        c.script(Loader());
        Adapter(kVendorNvidia, 20220601);
        EXPECT_EQ(Probe(), 0u) << c.label;
        EXPECT_EQ(ReportText(), kHeading + c.line) << c.label;
        const VulkanMachine& m = scripted::Vulkan();
        EXPECT_EQ(m.instancesCreated, 0) << c.label;
        // Stopping before the instance also means the physical devices are never asked for.
        const bool asked = std::find(m.calls.begin(), m.calls.end(), "vkEnumeratePhysicalDevices") != m.calls.end();
        EXPECT_FALSE(asked) << c.label;
    }
}

TEST_F(VulkanProbe, TheNoLoaderMachineIsTheDefault) {
    // No Loader() call here, so the reset machine has no library open; ProbeOnly is used because
    // there is nothing to check about instances.
    EXPECT_EQ(ProbeOnly(), 0u);
    EXPECT_EQ(ReportText(), kHeading + "error: invalid dynamic loader!\n");
}

TEST_F(VulkanProbe, EnablesTheRequiredExtensionsInTheLoadersOrder) {
    VulkanMachine& m = Loader();
    // The enabled list keeps the loader's order rather than the order the probe requires, and
    // skips the extra extensions such as VK_KHR_display and VK_KHR_xcb_surface.
    m.instanceExtensions = {"VK_KHR_display",        "VK_EXT_debug_utils", "VK_KHR_surface",
                            "VK_EXT_debug_report",   "VK_KHR_get_physical_device_properties2",
                            "VK_KHR_win32_surface", "VK_KHR_xcb_surface"};
    Adapter(kVendorNvidia, 20220601);
    EXPECT_EQ(Probe(), 0x2100u);
    EXPECT_EQ(m.enabledExtensions,
              (std::vector<std::string>{"VK_EXT_debug_utils", "VK_KHR_surface", "VK_KHR_get_physical_device_properties2",
                                        "VK_KHR_win32_surface"}));

    // The Unix loader: its first window-system surface stands in for win32's.
    SetUp();
    // Wayland is listed before xcb, so wayland is the surface enabled, in the slot win32's surface
    // takes on Windows.
    VulkanMachine& unix = Loader();
    unix.windowSystem = VulkanWindowSystem::Unix;
    unix.instanceExtensions = {"VK_KHR_surface", "VK_KHR_wayland_surface", "VK_KHR_xcb_surface", "VK_EXT_debug_utils",
                               "VK_KHR_get_physical_device_properties2"};
    Adapter(kVendorNvidia, 20220601);
    EXPECT_EQ(Probe(), 0x2100u);
    EXPECT_EQ(unix.enabledExtensions,
              (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_wayland_surface", "VK_EXT_debug_utils",
                                        "VK_KHR_get_physical_device_properties2"}));
}

TEST_F(VulkanProbe, Enumerations) {
    const std::string preparing = "Preparing physical devices ...\n";
    const std::string warning = "warning: enumerate physical devices incomplete !\n";
    const std::string fails = "error: enumerate physical devices fails !\n";
    // Each case scripts one enumeration outcome; the instance exists by then, so every case must
    // still destroy exactly one instance.
    const struct {
        const char* label;
        std::function<void(VulkanMachine&)> script;
        uint32_t word;
        std::string section;
    } cases[] = {
        {"count fails", [](VulkanMachine& m) { m.deviceCountResult = VK_ERROR_INITIALIZATION_FAILED; }, 0,
         preparing + fails + kNotSupported},
        {"no device", [](VulkanMachine& m) { m.devices.clear(); }, 0,
         preparing + "error: No physical devices found !\n" + kNotSupported},
        {"list fails", [](VulkanMachine& m) { m.deviceListResult = VK_ERROR_OUT_OF_HOST_MEMORY; }, 0,
         preparing + "Enumerate 1 physical device...\n" + fails + kNotSupported},
        {"both incomplete",
         [](VulkanMachine& m) {
             // VK_INCOMPLETE from either call is only a warning: the probe goes on with the
             // handles it got and the device is still judged supported.
             m.deviceCountResult = VK_INCOMPLETE;
             m.deviceListResult = VK_INCOMPLETE;
         },
         0x2100,
         preparing + warning + "Enumerate 1 physical device...\n" + warning + kExampleDevice +
             "\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported},
        {"second answer with no handles", [](VulkanMachine& m) { m.devicesWritten = 0; }, 0,
         preparing + "Enumerate 1 physical device...\n\nSupportedVendors: 0 ( )\n" + kNotSupported},
        // The count comes first; the second answer says how many handles there are.
        {"fewer handles than counted",
         [](VulkanMachine& m) {
             // The count says 3 but the list writes one handle and reports VK_INCOMPLETE, so the
             // header says 3 while only one device section follows.
             m.deviceCountReported = 3;
             m.deviceListResult = VK_INCOMPLETE;
         },
         0x2100,
         preparing + "Enumerate 3 physical device...\n" + warning + kExampleDevice +
             "\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported},
        {"loader without enumeration", [](VulkanMachine& m) { m.missingEntryPoints = {"vkEnumeratePhysicalDevices"}; },
         0, preparing + "error: vkEnumeratePhysicalDevices is nullptr !\n" + fails + kNotSupported},
        {"null handles", [](VulkanMachine& m) { m.nullDeviceHandles = true; }, 0x2000,
         preparing + "Enumerate 1 physical device...\nerror: physical device 0 is a null handle !\n" +
             "\nSupportedVendors: 0x2000 ( )\n" + kNotSupported},
    };
    // Unlike StopsBeforeTheInstance, an instance was created in each case, so one destruction is
    // expected every time.
    for (const auto& c : cases) {
        SetUp();
        c.script(Loader());
        Adapter(kVendorNvidia, 20220601);
        EXPECT_EQ(Probe(), c.word) << c.label;
        EXPECT_EQ(ReportText(), kHeading + c.section) << c.label;
        EXPECT_EQ(scripted::Vulkan().instancesDestroyed, 1) << c.label;
    }
}

// One scripted variation of a single device, with the OpenGL vendor to probe with and the expected
// word and device lines.
struct DeviceCase {
    const char* label;
    std::function<void(ScriptedDevice&)> script;
    VendorCode glVendor;
    uint32_t word;
    std::string device;  // the device's lines, from its name line to its verdict
};

// The default version matches a default ScriptedDevice's 1.3.250; only the cases that change the
// API version pass another.
std::string DeviceLines(const std::string& name, const std::string& driver, const std::string& memory,
                        const std::string& verdict, const std::string& version = "1.3.250") {
    return "\nDevice name: " + name + "\nSupported Vulkan version: " + version + "\nCheck driver version...\n" + driver +
           "Check memory...\n" + memory + verdict;
}

TEST_F(VulkanProbe, OneDevice) {
    const std::string dateOk = "Checking driver date 20220601 (required 20220210)...OK\n";
    const std::string mem16 = "Heap 0 size: 16384 MB\nMemory OK\n";
    const std::string supported = "* The device is supported\n";
    const std::string notSupported = "* The device is NOT supported\n";
    const std::string update = "* Driver update could help\n";
    const std::string vendorNot = "error: The vendor is not supported\n\n";
    // Each case edits a default device; the rest of the section around the device lines is rebuilt
    // from the expected word in the loop below.
    const DeviceCase cases[] = {
        {"8 GiB", [](ScriptedDevice& d) { d.heaps = {{8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}; }, 1, 0x1002100,
         DeviceLines("Example GPU", dateOk, "Heap 0 size: 8192 MB\nMemory OK\n", supported)},
        {"3 GiB", [](ScriptedDevice& d) { d.heaps = {{3ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}; }, 1, 0x2100,
         DeviceLines("Example GPU", dateOk, "Heap 0 size: 3072 MB\nMemory less than 4GB\n", supported)},
        {"1 GiB", [](ScriptedDevice& d) { d.heaps = {{1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}; }, 1, 0x2000,
         DeviceLines("Example GPU", dateOk, "Heap 0 size: 1024 MB\nError ! Memory is less than 2GB !\n", notSupported)},
        {"host heap first",
         [](ScriptedDevice& d) {
             // A 32 GiB heap without the device-local bit comes first, yet the word equals the 8
             // GiB case's 0x1002100, so only the device-local heap is judged.
             d.heaps = {{32ull << 30, 0}, {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
         },
         1, 0x1002100,
         DeviceLines("Example GPU", dateOk, "Heap 0 size: 32768 MB\nHeap 1 size: 8192 MB\nMemory OK\n", supported)},
        {"511.78", [](ScriptedDevice& d) { d.driverVersion = (511u << 22) | (78u << 14); }, 1, 0x3000,
         DeviceLines("Example GPU", "error: wrong driver version !\n", mem16, notSupported + update)},
        {"OpenGL is AMD's", [](ScriptedDevice&) {}, 2, 0x3000,
         DeviceLines("Example GPU", "error: Vendor must be the same as for OpenGL !\n", mem16, notSupported + update)},
        {"OpenGL is Microsoft's", [](ScriptedDevice&) {}, 8, 0x2100, DeviceLines("Example GPU", dateOk, mem16, supported)},
        {"no queue family", [](ScriptedDevice& d) { d.queueFamilyCount = 0; }, 1, 0x2000,
         DeviceLines("Example GPU", dateOk, mem16, "error: QueueFamily count is 0 !\n" + notSupported)},
        {"wideLines off", [](ScriptedDevice& d) { d.features.wideLines = VK_FALSE; }, 1, 0x2000,
         DeviceLines("Example GPU", dateOk, mem16, notSupported)},
        {"no sample-zero resolve",
         [](ScriptedDevice& d) {
             // Every depth resolve mode except sample-zero is offered; lacking it alone makes the
             // device unsupported.
             d.depthResolveModes = VK_RESOLVE_MODE_AVERAGE_BIT | VK_RESOLVE_MODE_MIN_BIT | VK_RESOLVE_MODE_MAX_BIT;
         },
         1, 0x2000, DeviceLines("Example GPU", dateOk, mem16, notSupported)},
        // Asked only of a device that lists the extension, whatever the feature would say.
        {"dynamic state not listed", [](ScriptedDevice& d) { d.extensions = {"VK_KHR_swapchain"}; }, 1, 0x2000,
         DeviceLines("Example GPU", dateOk, mem16, notSupported)},
        {"no extensions at all", [](ScriptedDevice& d) { d.extensions.clear(); }, 1, 0x2000,
         DeviceLines("Example GPU", dateOk, mem16, notSupported)},
        {"below Vulkan 1.2",
         [](ScriptedDevice& d) {
             // fillsVulkan1x off leaves the 1.1 and 1.2 structures unfilled, as a 1.1 driver
             // would, and the version line shows 1.1.130.
             d.fillsVulkan1x = false;
             d.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 130);
         },
         1, 0x2000, DeviceLines("Example GPU", dateOk, mem16, notSupported, "1.1.130")},
        {"variant bits in the version", [](ScriptedDevice& d) { d.apiVersion = (7u << 29) | VK_MAKE_API_VERSION(0, 1, 3, 250); },
         1, 0x2100, DeviceLines("Example GPU", dateOk, mem16, supported, "897.3.250")},
        // An unreadable extension list leaves the record reset: no name line and vendor 0.
        {"extension count fails", [](ScriptedDevice& d) { d.extensionCountResult = VK_ERROR_OUT_OF_HOST_MEMORY; }, 1,
         0x2000,
         "Check driver version...\nerror: Adapter info not found !\nCheck memory...\n" + mem16 + vendorNot +
             notSupported},
        {"extension list incomplete", [](ScriptedDevice& d) { d.extensionListResult = VK_INCOMPLETE; }, 1, 0x2000,
         "Check driver version...\nerror: Adapter info not found !\nCheck memory...\n" + mem16 + vendorNot +
             notSupported},
        {"software renderer",
         [](ScriptedDevice& d) {
             // An unknown vendor ID with a 2 GiB heap: no adapter record matches it, the memory
             // passes with a warning, and the vendor check rejects it.
             d.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
             d.vendorID = 0x10005;
             d.heaps = {{2ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
         },
         1, 0x2000,
         DeviceLines("llvmpipe (LLVM 15.0.6, 256 bits)", "error: Adapter info not found !\n",
                     "Heap 0 size: 2048 MB\nMemory less than 4GB\n", vendorNot + notSupported)},
        {"Intel, not allowed, old driver",
         [](ScriptedDevice& d) {
             // The Intel inventory date 20220301 is older than the 20220601 required, and the
             // vendor is rejected as well.
             d.vendorID = 0x8086;
             d.name = "Intel(R) Arc(tm) A770 Graphics";
         },
         1, 0x2000,
         DeviceLines("Intel(R) Arc(tm) A770 Graphics", "Checking driver date 20220301 (required 20220601)...Failed !\n",
                     mem16, vendorNot + notSupported)},
        {"AMD at its minimum",
         [](ScriptedDevice& d) {
             // 0x8000D7 is the lowest driver version accepted for AMD; 0x8000D6 in the next case
             // is rejected with "wrong driver version".
             d.vendorID = 0x1002;
             d.driverVersion = 0x8000D7;
         },
         4, 0x2200,
         DeviceLines("Example GPU", "Checking driver date 20220428 (required 20220428)...OK\n", mem16, supported)},
        {"AMD below it",
         [](ScriptedDevice& d) {
             d.vendorID = 0x1002;
             d.driverVersion = 0x8000D6;
         },
         1, 0x3000, DeviceLines("Example GPU", "error: wrong driver version !\n", mem16, notSupported + update)},
    };
    // Three inventory records are added so each scripted vendor finds its own driver date.
    for (const auto& c : cases) {
        SetUp();
        ScriptedDevice device;
        c.script(device);
        Loader({device});
        Adapter(kVendorNvidia, 20220601);
        Adapter(kVendorAmd, 20220428);
        Adapter(kVendorIntel, 20220301);
        EXPECT_EQ(Probe(c.glVendor), c.word) << c.label;
        // The tail is derived from the expected word: SupportedVendorsLine gives its vendors line,
        // and any bit in 0x700 selects the supported verdict.
        EXPECT_EQ(ReportText(), kHeading + "Preparing physical devices ...\nEnumerate 1 physical device...\n" + c.device +
                                    NarrowUtf8(SupportedVendorsLine(c.word)) +
                                    ((c.word & 0x700) ? kSupported : kNotSupported))
            << c.label;
    }
}

TEST_F(VulkanProbe, LongDeviceNameIsBounded) {
    ScriptedDevice device;
    // A name of exactly VK_MAX_PHYSICAL_DEVICE_NAME_SIZE chars fills the fixed array with no
    // terminator; the check shows it printed whole and followed directly by the version line.
    device.name = std::string(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, 'N');  // fills the record, no terminator
    Loader({device});
    Adapter(kVendorNvidia, 20220601);
    EXPECT_EQ(Probe(), 0x2100u);
    EXPECT_NE(ReportText().find("Device name: " + device.name + "\nSupported"), std::string::npos);
}

TEST_F(VulkanProbe, TwoDevices) {
    ScriptedDevice nvidia;
    ScriptedDevice amd;
    amd.vendorID = 0x1002;
    amd.name = "AMD Radeon RX 6800";
    amd.driverVersion = 0x8000D6;
    // AMD is listed first so its failing section precedes the NVIDIA one, which the second find
    // relies on.
    Loader({amd, nvidia});
    Adapter(kVendorNvidia, 20220601);
    Adapter(kVendorAmd, 20220601);
    // The AMD device could use an update, but a supported device keeps bit 12 clear.
    EXPECT_EQ(Probe(), 0x2100u);
    const std::string report = ReportText();
    EXPECT_NE(report.find("Enumerate 2 physical device...\n\nDevice name: AMD Radeon RX 6800\n"), std::string::npos);
    EXPECT_NE(report.find("* Driver update could help\n\nDevice name: Example GPU\n"), std::string::npos);
    EXPECT_NE(report.find("\nSupportedVendors: 0x2100 ( NVIDIA )\n" + kSupported), std::string::npos);

    // Both fit, with 8 GiB each: both vendors, and both memory bits.
    SetUp();
    nvidia.heaps = {{8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
    amd.heaps = nvidia.heaps;
    amd.driverVersion = 0x8000D7;
    Loader({nvidia, amd});
    Adapter(kVendorNvidia, 20220601);
    Adapter(kVendorAmd, 20220601);
    // Both fit devices contribute: NVIDIA and AMD vendor bits together, and each 8 GiB heap its
    // memory bit, giving 0x3002300.
    EXPECT_EQ(Probe(), 0x3002300u);
    EXPECT_NE(ReportText().find("\nSupportedVendors: 0x3002300 ( NVIDIA AMD )\n" + kSupported), std::string::npos);
}

TEST_F(VulkanProbe, MissingEntryPointsAreNamedNeverCalled) {
    const struct {
        std::set<std::string> missing;
        uint32_t word;
        std::string line;
    } cases[] = {
        {{"vkEnumerateDeviceExtensionProperties"}, 0x2000, "error: vkEnumerateDeviceExtensionProperties is nullptr !\n"},
        {{"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR"}, 0x2000,
         "error: vkGetPhysicalDeviceProperties2 is nullptr !\n"},
        {{"vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceFeatures2KHR"}, 0x2000,
         "error: vkGetPhysicalDeviceFeatures2 is nullptr !\n"},
        {{"vkGetPhysicalDeviceMemoryProperties"}, 0x2000,
         "Check memory...\nerror: vkGetPhysicalDeviceMemoryProperties is nullptr !\n"},
        {{"vkGetPhysicalDeviceQueueFamilyProperties"}, 0x2000,
         "error: vkGetPhysicalDeviceQueueFamilyProperties is nullptr !\n* The device is NOT supported\n"},
        {{"vkDestroyInstance"}, 0x2100, "error: vkDestroyInstance is nullptr !\n" + kSupported},
        // The extension's names stand in for the core ones.
        {{"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceFeatures2"}, 0x2100, kExampleDevice},
    };
    // ProbeOnly skips the destroy check, which a missing vkDestroyInstance would fail; the first
    // set element, in sorted order, labels the case.
    for (const auto& c : cases) {
        SetUp();
        Loader().missingEntryPoints = c.missing;
        Adapter(kVendorNvidia, 20220601);
        const uint32_t word = ProbeOnly();
        EXPECT_EQ(word, c.word) << *c.missing.begin();
        EXPECT_NE(ReportText().find(c.line), std::string::npos) << *c.missing.begin() << "\n" << ReportText();
        // The probe names each missing entry point in the report rather than calling through a
        // handle the machine never gave out.
        EXPECT_FALSE(scripted::Vulkan().unknownHandle);
    }
}

// Runs the whole program in process with a software device only, checking the section reaches the
// full report and its word reaches the run result.
TEST(VulkanRun, TheSectionEntersTheRunAndItsWord) {
    scripted::Reset();
    scripted::ResetVulkan();
    VulkanMachine& m = scripted::Vulkan();
    m.libraryOpen = true;
    ScriptedDevice software;
    software.vendorID = 0x10005;
    software.name = "llvmpipe";
    m.devices = {software};
    const RunResult result = scripted::RunInProcess();
    // Only the bits from 0x100 up are compared, so the low byte of the run result does not enter
    // the check.
    EXPECT_EQ(result & 0xFFFFFF00u, 0x2000u);
    const std::string report = scripted::RunReport();
    EXPECT_NE(report.find("Checking Vulkan ...\r\nPreparing physical devices ...\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nSupportedVendors: 0x2000 ( )\r\n\r\n* Vulkan is NOT supported !\r\n"), std::string::npos);
    EXPECT_NE(report.find("return value: 0x2000\r\n"), std::string::npos);
    scripted::ResetVulkan();
}

}  // namespace
}  // namespace quorvel
