/*
 * Tests the Vulkan support rules on answers built by hand, checking each decision together with
 * the text it renders. The rules covered are instance extension selection, vendor codes from PCI
 * IDs, per-vendor driver version packing, and driver date checks against an adapter inventory.
 * They also cover device-local memory classification, the per-device requirement list, the device
 * verdict and its vendor bits, and the instance-stage outcomes of DecideVulkan. FitDevice and
 * InstanceThrough build baselines that pass every check, and most cases change one piece of a
 * baseline so that exactly one rule fails.
 */
#include "vulkan/vulkan_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "adapters/adapters.h"
#include "settings/settings.h"
#include "settings/tests/vendor_settings.h"
#include "vulkan/tests/vulkan_test_support.h"
#include "vulkan/vulkan_render.h"

namespace quorvel {
namespace {

using testing::Records;
using WS = VulkanWindowSystem;

// Joins the rendered lines and narrows each wchar_t to a char one by one, so the comparison is
// only meaningful for ASCII text, which every expected line here is.
std::string Text(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line;
    return std::string(text.begin(), text.end());
}

// Copies the C strings into std::string so EXPECT_EQ compares text rather than pointer values.
std::vector<std::string> Strings(const std::vector<const char*>& names) {
    return std::vector<std::string>(names.begin(), names.end());
}

// Four names are required: surface, the platform surface, debug utils and properties2. The enabled
// list follows the offered order, not a fixed one, and still holds whatever matched when allFound
// is false.
TEST(SelectInstanceExtensions, RequiresAllFourInTheLoadersOrder) {
    const std::string surface = "VK_KHR_surface", win32 = "VK_KHR_win32_surface", debug = "VK_EXT_debug_utils",
                      props2 = "VK_KHR_get_physical_device_properties2", xcb = "VK_KHR_xcb_surface",
                      xlib = "VK_KHR_xlib_surface", wayland = "VK_KHR_wayland_surface";
    // ok is the expected allFound and enabled is the expected list in the order offered. For
    // example, the second Win32 case offers debug before surface, so debug comes first.
    const struct {
        WS windowSystem;
        std::vector<std::string> offered;
        bool ok;
        std::vector<std::string> enabled;
    } cases[] = {
        {WS::Win32, {surface, win32, debug, props2}, true, {surface, win32, debug, props2}},
        {WS::Win32,
         {"VK_KHR_display", debug, surface, "VK_EXT_debug_report", props2, win32, "VK_KHR_device_group_creation"},
         true,
         {debug, surface, props2, win32}},
        {WS::Win32, {surface, win32, props2}, false, {surface, win32, props2}},
        {WS::Win32, {surface, xcb, debug, props2}, false, {surface, debug, props2}},
        {WS::Win32, {}, false, {}},
        // Names are whole, case-sensitive strings.
        {WS::Win32, {"vk_khr_surface", win32, debug, props2}, false, {win32, debug, props2}},
        {WS::Win32, {"VK_KHR_surface2", "VK_KHR_surfac", win32, debug, props2}, false, {win32, debug, props2}},
        // On Unix the first window-system surface of the loader's list stands for win32's.
        {WS::Unix, {surface, xlib, xcb, wayland, debug, props2}, true, {surface, xlib, debug, props2}},
        {WS::Unix, {wayland, surface, debug, props2, xcb}, true, {wayland, surface, debug, props2}},
        {WS::Unix, {props2, debug, xcb, surface}, true, {props2, debug, xcb, surface}},
        {WS::Unix, {surface, win32, debug, props2}, false, {surface, debug, props2}},
        {WS::Unix, {surface, debug, props2}, false, {surface, debug, props2}},
    };
    // Each case checks the verdict, the enabled names, and where the enabled pointers point.
    for (const auto& c : cases) {
        const VkInstanceExtensionChoice choice = SelectInstanceExtensions(c.offered, c.windowSystem);
        EXPECT_EQ(choice.allFound, c.ok) << ::testing::PrintToString(c.offered);
        EXPECT_EQ(Strings(choice.enabled), c.enabled) << ::testing::PrintToString(c.offered);
        // The list keeps the system's own strings, never the names it was handed.
        for (const char* name : choice.enabled) {
            // Comparing a const char* with c_str() compares addresses. The check therefore fails
            // only if an enabled entry points into the caller's strings, whose buffers do not
            // outlive this loop.
            for (const std::string& offered : c.offered) EXPECT_NE(name, offered.c_str());
        }
    }
}

// Builds the records first so the fourth name can be corrupted in its fixed-size array before it
// is turned into a string.
TEST(SelectInstanceExtensions, AnUnterminatedNameMatchesNothing) {
    std::vector<VkExtensionProperties> records =
        Records({"VK_KHR_surface", "VK_KHR_win32_surface", "VK_EXT_debug_utils", "x"});
    // Filling the whole array with 'x' leaves no terminating NUL anywhere in extensionName.
    std::memset(records[3].extensionName, 'x', VK_MAX_EXTENSION_NAME_SIZE);
    // Copies the properties2 name without its NUL, so the array reads as that name followed by 'x'
    // padding up to the array's end.
    std::memcpy(records[3].extensionName, "VK_KHR_get_physical_device_properties2",
                std::strlen("VK_KHR_get_physical_device_properties2"));
    std::vector<std::string> names;
    for (const VkExtensionProperties& record : records) names.push_back(ExtensionName(record));
    // Only surface, win32 and debug utils match, so three names are enabled and allFound is false.
    const VkInstanceExtensionChoice choice = SelectInstanceExtensions(names, WS::Win32);
    EXPECT_FALSE(choice.allFound);
    EXPECT_EQ(choice.enabled.size(), 3u);
    EXPECT_EQ(names[3].size(), size_t{VK_MAX_EXTENSION_NAME_SIZE});
}

// The whole 32-bit ID is compared, so 0x10005 and 0x10DE0000 map to kVendorNone rather than being
// masked or shifted down to a known ID. Any other vendor ID also gives kVendorNone.
TEST(VendorCodeFromPciId, OnlyTheThreeVendorsOfVulkanDevices) {
    const struct {
        uint32_t id;
        VendorCode code;
    } cases[] = {{0x10DE, kVendorNvidia}, {0x1002, kVendorAmd},  {0x8086, kVendorIntel},    {0, kVendorNone},
                 {0x10005, kVendorNone},  {0x1414, kVendorNone}, {0x10DE0000, kVendorNone}, {0x13B5, kVendorNone}};
    for (const auto& c : cases) EXPECT_EQ(VendorCodeFromPciId(c.id), c.code) << std::hex << c.id;
}

// Packs a version the way these cases feed NVIDIA drivers: major from bit 22, minor in bits 14 to
// 21, and the low 14 bits in rest. Nv(511, 79) is 0x7FC00000 | 0x13C000 = 0x7FD3C000.
uint32_t Nv(uint32_t major, uint32_t minor, uint32_t rest = 0) { return (major << 22) | (minor << 14) | rest; }

// NVIDIA needs at least 511.79 in its packing, and Nv(511, 78, 0x3FFF) shows the low bits cannot
// lift 511.78 past it. AMD needs at least 0x8000D7 as a plain number. Intel and unknown vendors
// pass even with version 0.
TEST(DriverVersionRecentEnough, EachVendorReadsItsOwnPacking) {
    const struct {
        VendorCode vendor;
        uint32_t version;
        bool ok;
    } cases[] = {
        {kVendorNvidia, Nv(511, 78), false}, {kVendorNvidia, Nv(511, 79), true},
        {kVendorNvidia, Nv(511, 78, 0x3FFF), false}, {kVendorNvidia, Nv(511, 80), true},
        {kVendorNvidia, Nv(510, 255), false}, {kVendorNvidia, Nv(512, 0), true},
        {kVendorNvidia, Nv(1023, 0), true}, {kVendorNvidia, 0, false},
        {kVendorAmd, 0x8000D6, false}, {kVendorAmd, 0x8000D7, true},
        {kVendorAmd, 0xFFFFFFFF, true}, {kVendorAmd, 0, false},
        {kVendorIntel, 0, true}, {kVendorNone, 0, true},
    };
    // Printing the vendor and the hex version identifies which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(DriverVersionRecentEnough(c.vendor, c.version), c.ok) << c.vendor << " " << std::hex << c.version;
    }
}

// One driver-decision row. adapters is the inventory, vendorID is the device's PCI ID, glVendor is
// the OpenGL vendor code, and vendor, driverOk and lines are the expected findings and rendered
// text.
struct DriverCase {
    std::vector<std::pair<VendorCode, uint32_t>> adapters;  // vendor, driver date
    uint32_t vendorID;
    uint32_t driverVersion;
    VendorCode glVendor;
    VendorCode vendor;
    bool driverOk;
    std::string lines;
};

// The device vendor codes used here are 1 for 0x10DE, 2 for 0x1002 and 4 for 0x8086. The required
// dates come from the default settings: 20220210 for NVIDIA, 20220428 for AMD and 20220601 for
// Intel.
TEST(DecideVulkanDriver, LinesAndVerdictByVendor) {
    // A date passes when it is on or after the required one, so 20220210 against 20220210 is OK
    // and 20220209 fails.
    const std::string ok = "Checking driver date 20220601 (required 20220210)...OK\n";
    const std::string adapterMissing = "error: Adapter info not found !\n";
    const std::string wrongVersion = "error: wrong driver version !\n";
    const std::string notSame = "error: Vendor must be the same as for OpenGL !\n";
    const std::vector<std::pair<VendorCode, uint32_t>> nvidia{{1, 20220601}};
    // For an NVIDIA device, OpenGL vendor codes 0, 1 and 8 pass the sameness check while 2, 3 and
    // 4 fail it. For AMD the check is skipped, so code 4 still passes.
    const DriverCase cases[] = {
        {nvidia, 0x10DE, Nv(511, 79), 1, 1, true, ok},
        {nvidia, 0x10DE, Nv(511, 79), 0, 1, true, ok},
        {nvidia, 0x10DE, Nv(511, 79), 8, 1, true, ok},
        {nvidia, 0x10DE, Nv(511, 78), 1, 1, false, wrongVersion},
        {nvidia, 0x10DE, Nv(511, 79), 2, 1, false, notSame},
        {nvidia, 0x10DE, Nv(511, 79), 4, 1, false, notSame},
        {nvidia, 0x10DE, Nv(511, 79), 3, 1, false, notSame},
        // The OpenGL vendor is compared before the version.
        {nvidia, 0x10DE, Nv(400, 0), 2, 1, false, notSame},
        {{{1, 20220209}}, 0x10DE, Nv(530, 0), 1, 1, false,
         "Checking driver date 20220209 (required 20220210)...Failed !\n"},
        {{{2, 20220601}}, 0x10DE, Nv(511, 79), 1, 1, false, adapterMissing},
        // The first adapter of the vendor counts.
        {{{2, 1}, {1, 20220210}, {1, 1}}, 0x10DE, Nv(511, 79), 1, 1, true,
         "Checking driver date 20220210 (required 20220210)...OK\n"},
        {{{2, 20220428}}, 0x1002, 0x8000D7, 1, 2, true, "Checking driver date 20220428 (required 20220428)...OK\n"},
        {{{2, 20220428}}, 0x1002, 0x8000D6, 2, 2, false, wrongVersion},
        // AMD and Intel devices are not compared with the OpenGL vendor.
        {{{2, 20220428}}, 0x1002, 0x8000D7, 4, 2, true, "Checking driver date 20220428 (required 20220428)...OK\n"},
        {{{4, 20220601}}, 0x8086, 0, 1, 4, true, "Checking driver date 20220601 (required 20220601)...OK\n"},
        {{{4, 20220531}}, 0x8086, 0xFFFFFFFF, 2, 4, false, "Checking driver date 20220531 (required 20220601)...Failed !\n"},
        {nvidia, 0x10005, 1, 1, 0, false, adapterMissing},
        {{}, 0x8086, 1, 1, 4, false, adapterMissing},
        // A device of no known vendor finds an adapter of no known vendor, and nothing is written.
        {{{0, 20990101}}, 0x10005, 1, 1, 0, false, ""},
    };
    // Only the default settings are used, so every required date and permission comes from their
    // defaults.
    const SettingsValues settings = DefaultSettingsValues();
    for (const DriverCase& c : cases) {
        // Each pair becomes an AdapterRecord that holds only a vendor and a driver date. The rule
        // looks up the first record whose vendor matches the device's.
        std::vector<AdapterRecord> inventory;
        for (const auto& a : c.adapters) {
            AdapterRecord record;
            record.vendor = a.first;
            record.driverDate = a.second;
            inventory.push_back(record);
        }
        // The verdict, the rendered lines and the echoed driver version are checked together,
        // because the text is derived from the same findings.
        const VkDriverFindings found =
            DecideVulkanDriver(c.vendorID, c.driverVersion, VulkanRuleInputs{c.glVendor, settings, inventory});
        EXPECT_EQ(found.vendor, c.vendor) << c.lines;
        EXPECT_EQ(found.driverOk, c.driverOk) << std::hex << c.vendorID << " " << c.driverVersion << " " << c.lines;
        EXPECT_EQ(Text(VulkanDriverLines(found)), c.lines) << std::hex << c.vendorID << " " << c.driverVersion;
        // The findings carry the device's raw version whatever the outcome, including for unknown
        // vendors.
        EXPECT_EQ(found.driverVersion, c.driverVersion);
    }
}

// What a device's driver was found to be, and what it was held against.
TEST(DecideVulkanDriver, FindingsCarryTheirReasons) {
    // Raising AMD's required date to 20230101 makes the inventory's AMD date of 20221231 fail by
    // one day.
    SettingsValues settings = DefaultSettingsValues();
    settings_test::VendorSettingsOf(settings, kVendorAmd).vkDriverDate = 20230101;
    const std::vector<AdapterRecord> inventory = [] {
        std::vector<AdapterRecord> records(2);
        records[0].vendor = kVendorNvidia;
        records[0].driverDate = 20220601;
        records[1].vendor = kVendorAmd;
        records[1].driverDate = 20221231;
        return records;
    }();
    // The OpenGL vendor is NVIDIA, which the AMD device below is never compared against.
    const VulkanRuleInputs inputs{kVendorNvidia, settings, inventory};

    // 511.78 fails the version check, so the findings record both the version seen and the minimum
    // it was held against.
    const VkDriverFindings oldNvidia = DecideVulkanDriver(0x10DE, Nv(511, 78), inputs);
    EXPECT_EQ(oldNvidia.check, VkDriverCheck::WrongVersion);
    EXPECT_EQ(oldNvidia.driverVersion, Nv(511, 78));
    EXPECT_EQ(oldNvidia.minimumVersion, Nv(511, 79));
    EXPECT_EQ(MinimumVkDriverVersion(kVendorNvidia), std::optional<uint32_t>(Nv(511, 79)));
    EXPECT_EQ(MinimumVkDriverVersion(kVendorAmd), std::optional<uint32_t>(0x8000D7u));
    // Intel has no minimum version, which is why any Intel version passes
    // DriverVersionRecentEnough.
    EXPECT_EQ(MinimumVkDriverVersion(kVendorIntel), std::nullopt);

    // The version passes, so the outcome is the date check. It fails against the raised date, and
    // the settings key it came from is reported.
    const VkDriverFindings amd = DecideVulkanDriver(0x1002, 0x8000D7, inputs);
    EXPECT_EQ(amd.check, VkDriverCheck::DateChecked);
    EXPECT_EQ(amd.driverDate, 20221231u);
    EXPECT_EQ(amd.requiredDate, 20230101u);
    EXPECT_EQ(amd.requiredDateKey, L"VK AMD driver date");
    EXPECT_FALSE(amd.driverOk);

    // The inventory holds no Intel adapter, so the decision stops before any version or date
    // check.
    EXPECT_EQ(DecideVulkanDriver(0x8086, 1, inputs).check, VkDriverCheck::AdapterNotFound);
}

constexpr uint64_t MiB = 1048576;
constexpr VkMemoryHeapFlags kLocal = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;

// Only a device-local heap larger than 1700 MiB qualifies, and the first such heap sets the class.
// Above 1700 MiB is class 1, above 3700 MiB is class 2, and above 15700 MiB is class 3. A heap
// exactly at a bound falls into the class below.
TEST(ClassifyVulkanMemory, FirstDeviceLocalHeapAbove1700MiB) {
    const struct {
        std::vector<std::pair<uint32_t, VkMemoryHeap>> heaps;  // slot, heap
        int32_t memoryClass;
        std::string lines;
    } cases[] = {
        {{}, 0, "Error ! Memory is less than 2GB !\n"},
        {{{0, {1700 * MiB, kLocal}}}, 0, "Heap 0 size: 1700 MB\nError ! Memory is less than 2GB !\n"},
        {{{0, {1700 * MiB + 1, kLocal}}}, 1, "Heap 0 size: 1700 MB\nMemory less than 4GB\n"},
        {{{0, {3700 * MiB, kLocal}}}, 1, "Heap 0 size: 3700 MB\nMemory less than 4GB\n"},
        {{{0, {3700 * MiB + 1, kLocal}}}, 2, "Heap 0 size: 3700 MB\nMemory OK\n"},
        {{{0, {15700 * MiB, kLocal}}}, 2, "Heap 0 size: 15700 MB\nMemory OK\n"},
        {{{0, {15700 * MiB + 1, kLocal}}}, 3, "Heap 0 size: 15700 MB\nMemory OK\n"},
        {{{0, {16384 * MiB, kLocal}}}, 3, "Heap 0 size: 16384 MB\nMemory OK\n"},
        {{{0, {1024 * MiB, kLocal}}}, 0, "Heap 0 size: 1024 MB\nError ! Memory is less than 2GB !\n"},
        // Host memory never counts, however large.
        {{{0, {32768 * MiB, 0}}, {1, {8192 * MiB, kLocal}}},
         2,
         "Heap 0 size: 32768 MB\nHeap 1 size: 8192 MB\nMemory OK\n"},
        {{{0, {65536 * MiB, VK_MEMORY_HEAP_MULTI_INSTANCE_BIT}}},
         0,
         "Heap 0 size: 65536 MB\nError ! Memory is less than 2GB !\n"},
        // The first heap that qualifies ends the listing.
        {{{0, {3 * 1024 * MiB, kLocal}}, {1, {8192 * MiB, kLocal}}}, 1, "Heap 0 size: 3072 MB\nMemory less than 4GB\n"},
        {{{0, {512 * MiB, kLocal}}, {1, {8192 * MiB, kLocal}}},
         2,
         "Heap 0 size: 512 MB\nHeap 1 size: 8192 MB\nMemory OK\n"},
        // Empty slots are skipped; every slot up to the last is looked at.
        {{{3, {256 * MiB, 0}}, {15, {4096 * MiB, kLocal}}}, 2, "Heap 3 size: 256 MB\nHeap 15 size: 4096 MB\nMemory OK\n"},
        {{{0, {MiB - 1, kLocal}}}, 0, "Heap 0 size: 0 MB\nError ! Memory is less than 2GB !\n"},
    };
    for (const auto& c : cases) {
        // Value-initialization zeroes every heap slot, so slots not listed in a case have size 0.
        VkPhysicalDeviceMemoryProperties memory{};
        memory.memoryHeapCount = 1;  // slots beyond the count still count
        // Slot 15 is the last of the sixteen memoryHeaps entries, which the fourteenth case uses
        // to show the scan reaches the end of the array.
        for (const auto& slotHeap : c.heaps) memory.memoryHeaps[slotHeap.first] = slotHeap.second;
        const VkMemoryFindings found = ClassifyVulkanMemory(memory);
        EXPECT_EQ(found.memoryClass, c.memoryClass) << c.lines;
        EXPECT_EQ(Text(VulkanMemoryLines(found)), c.lines);
    }
}

// A device whose extension list was read and whose structures were asked for.
VkDeviceAnswers FitDevice() {
    // Baseline that meets every requirement, so FirstMissingRequirement returns 0 for it.
    VkDeviceAnswers caps;
    caps.reached = VkStep::DeviceQueueFamilies;
    caps.extensionEnumeration.asked = caps.extensionEnumeration.listed = true;
    caps.extensionEnumeration.count = caps.extensionEnumeration.written = 2;
    // Requirement 1 is VK_KHR_swapchain, as the first drop below shows by removing only that name.
    caps.extensions = {"VK_KHR_swapchain", "VK_EXT_extended_dynamic_state"};
    caps.propertiesQueried = caps.extendedDynamicStateChained = true;
    // SAMPLE_ZERO is the depth resolve mode that is required. The first test below shows that
    // AVERAGE, MIN and MAX together still fail requirement 2.
    caps.vulkan12Properties.supportedDepthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    VkPhysicalDeviceFeatures& f = caps.features;
    // VkPhysicalDeviceFeatures holds only VkBool32 members from robustBufferAccess through
    // inheritedQueries, so stepping a pointer across that range turns on every core feature.
    for (VkBool32* b = &f.robustBufferAccess; b <= &f.inheritedQueries; ++b) *b = VK_TRUE;
    caps.vulkan11Features.multiview = caps.vulkan11Features.shaderDrawParameters = VK_TRUE;
    VkPhysicalDeviceVulkan12Features& v = caps.vulkan12Features;
    v.descriptorBindingPartiallyBound = v.descriptorBindingVariableDescriptorCount =
        v.descriptorBindingSampledImageUpdateAfterBind = v.separateDepthStencilLayouts =
            v.shaderSampledImageArrayNonUniformIndexing = v.descriptorIndexing = VK_TRUE;
    caps.extendedDynamicStateFeatures.extendedDynamicState = VK_TRUE;
    return caps;
}

// Each drop switches off one requirement, in the same order as kVkRequirements. Dropping entry i
// must make FirstMissingRequirement return the 1-based number i + 1, while 0 means nothing is
// missing.
TEST(FirstMissingRequirement, EachRequirementMissingAlone) {
    using Drop = std::function<void(VkDeviceAnswers&)>;
    const std::vector<Drop> drops = {
        [](VkDeviceAnswers& c) { c.extensions = {"VK_EXT_extended_dynamic_state"}; },
        [](VkDeviceAnswers& c) { c.vulkan12Properties.supportedDepthResolveModes = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.descriptorBindingPartiallyBound = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.descriptorBindingVariableDescriptorCount = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.descriptorBindingSampledImageUpdateAfterBind = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.separateDepthStencilLayouts = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.shaderSampledImageArrayNonUniformIndexing = 0; },
        [](VkDeviceAnswers& c) { c.vulkan12Features.descriptorIndexing = 0; },
        [](VkDeviceAnswers& c) { c.vulkan11Features.multiview = 0; },
        [](VkDeviceAnswers& c) { c.vulkan11Features.shaderDrawParameters = 0; },
        [](VkDeviceAnswers& c) { c.features.fillModeNonSolid = 0; },
        [](VkDeviceAnswers& c) { c.features.shaderFloat64 = 0; },
        [](VkDeviceAnswers& c) { c.features.logicOp = 0; },
        [](VkDeviceAnswers& c) { c.features.geometryShader = 0; },
        [](VkDeviceAnswers& c) { c.features.tessellationShader = 0; },
        [](VkDeviceAnswers& c) { c.features.shaderTessellationAndGeometryPointSize = 0; },
        [](VkDeviceAnswers& c) { c.features.shaderSampledImageArrayDynamicIndexing = 0; },
        [](VkDeviceAnswers& c) { c.features.imageCubeArray = 0; },
        [](VkDeviceAnswers& c) { c.features.sampleRateShading = 0; },
        [](VkDeviceAnswers& c) { c.features.samplerAnisotropy = 0; },
        [](VkDeviceAnswers& c) { c.features.fragmentStoresAndAtomics = 0; },
        [](VkDeviceAnswers& c) { c.features.dualSrcBlend = 0; },
        [](VkDeviceAnswers& c) { c.features.multiDrawIndirect = 0; },
        [](VkDeviceAnswers& c) { c.features.wideLines = 0; },
        [](VkDeviceAnswers& c) { c.features.independentBlend = 0; },
        [](VkDeviceAnswers& c) { c.features.vertexPipelineStoresAndAtomics = 0; },
        [](VkDeviceAnswers& c) { c.features.drawIndirectFirstInstance = 0; },
        [](VkDeviceAnswers& c) { c.extendedDynamicStateFeatures.extendedDynamicState = 0; },
    };
    // Keeps this list the same length as the requirement table, so the index-to-name pairing below
    // stays valid when requirements are added.
    ASSERT_EQ(drops.size(), kVkRequirementCount);
    EXPECT_EQ(FirstMissingRequirement(FitDevice()), 0u);
    EXPECT_TRUE(MissingRequirements(FitDevice()).empty());
    for (size_t i = 0; i < drops.size(); ++i) {
        VkDeviceAnswers caps = FitDevice();
        drops[i](caps);
        EXPECT_EQ(FirstMissingRequirement(caps), i + 1) << kVkRequirements[i].name;
        // Exactly one name must come back, which shows that no requirement depends on another one
        // being met.
        EXPECT_EQ(MissingRequirements(caps), std::vector<std::string>{kVkRequirements[i].name});
    }
}

// Every requirement a device lacks is named, in the order they are tested, not only the first.
TEST(MissingRequirements, NamesEveryOneThatDoesNotHold) {
    // Three requirements are dropped, and they come back in table order, with multiview before the
    // core features.
    VkDeviceAnswers caps = FitDevice();
    caps.features.samplerAnisotropy = caps.features.wideLines = 0;
    caps.vulkan11Features.multiview = 0;
    EXPECT_EQ(MissingRequirements(caps), (std::vector<std::string>{"multiview", "samplerAnisotropy", "wideLines"}));
    // Nothing read: every requirement is missing.
    EXPECT_EQ(MissingRequirements(VkDeviceAnswers{}).size(), kVkRequirementCount);

    // The device's findings carry them, and the verdict rests on them.
    caps.properties.vendorID = 0x10DE;
    const SettingsValues settings = DefaultSettingsValues();
    const std::vector<AdapterRecord> inventory;
    // The device findings copy the missing list, and capsOk is false because of it.
    const VkDeviceFindings found = DecideVulkanDevice(caps, VulkanRuleInputs{kVendorNvidia, settings, inventory});
    EXPECT_EQ(found.missingRequirements, MissingRequirements(caps));
    EXPECT_FALSE(found.findings.capsOk);
    EXPECT_EQ(found.permission.key, L"Allow VK NVIDIA");
    // The default settings allow NVIDIA, so the failure comes from the requirements, not from the
    // permission.
    EXPECT_TRUE(found.permission.allowed);
}

TEST(FirstMissingRequirement, OnlyTheRequiredMembersCount) {
    VkDeviceAnswers caps = FitDevice();
    caps.vulkan12Properties.supportedDepthResolveModes =
        VK_RESOLVE_MODE_AVERAGE_BIT | VK_RESOLVE_MODE_MIN_BIT | VK_RESOLVE_MODE_MAX_BIT;
    // Without SAMPLE_ZERO, the depth resolve requirement, number 2, is the first to fail.
    EXPECT_EQ(FirstMissingRequirement(caps), 2u);

    // Features nobody asked for may be off; any nonzero boolean counts as true.
    caps = FitDevice();
    caps.features.robustBufferAccess = caps.features.sparseBinding = caps.features.inheritedQueries = VK_FALSE;
    caps.vulkan12Features.bufferDeviceAddress = caps.vulkan11Features.protectedMemory = VK_FALSE;
    // A VkBool32 of 2 is treated as set, so the rule checks for nonzero rather than for exactly
    // VK_TRUE.
    caps.features.wideLines = 2;
    EXPECT_EQ(FirstMissingRequirement(caps), 0u);

    // A name in a list that could not be read counts for nothing.
    caps.extensionEnumeration.listResult = VK_INCOMPLETE;
    // With the list result VK_INCOMPLETE, even the swapchain name that is present is ignored, so
    // requirement 1 fails.
    EXPECT_EQ(FirstMissingRequirement(caps), 1u);

    // An empty answer fails at the very first requirement.
    EXPECT_EQ(FirstMissingRequirement(VkDeviceAnswers{}), 1u);
}

// A device that is not allowed gets the vendor-not-supported line and no bits, whatever else
// holds. Support needs capsOk, driverOk, a nonzero memory class and at least one queue family. A
// supported vendor sets its code shifted left by 8, and memory class 2 also sets the code shifted
// left by 24.
TEST(DeviceVerdict, TheFourRows) {
    const wchar_t* supported = L"* The device is supported\n";
    const wchar_t* notSupported = L"* The device is NOT supported\n";
    const wchar_t* vendorNot = L"error: The vendor is not supported\n\n";
    const wchar_t* update = L"* Driver update could help\n";
    const struct {
        DeviceFindings findings;  // capsOk, vendor, driverOk, memoryClass, queues, allowed
        std::vector<std::wstring> lines;
        uint32_t bits;
        bool update;
    } cases[] = {
        {{true, 1, true, 3, 1, false}, {vendorNot, notSupported}, 0, false},
        {{true, 4, false, 3, 1, false}, {vendorNot, notSupported}, 0, false},
        {{true, 1, true, 3, 1, true}, {supported}, 0x100, false},
        {{true, 1, true, 1, 2, true}, {supported}, 0x100, false},
        {{true, 1, true, 2, 1, true}, {supported}, 0x1000100, false},
        {{true, 2, true, 2, 1, true}, {supported}, 0x2000200, false},
        {{true, 4, true, 2, 1, true}, {supported}, 0x4000400, false},
        {{true, 2, true, 3, 1, true}, {supported}, 0x200, false},
        {{true, 1, true, 3, 0, true}, {notSupported}, 0, false},
        {{false, 1, true, 3, 1, true}, {notSupported}, 0, false},
        {{true, 1, false, 3, 1, true}, {notSupported, update}, 0, true},
        {{false, 1, false, 2, 1, true}, {notSupported, update}, 0, true},
        {{true, 1, false, 1, 0, true}, {notSupported, update}, 0, true},
        {{true, 1, false, 0, 1, true}, {notSupported}, 0, false},
        {{true, 1, true, 0, 1, true}, {notSupported}, 0, false},
    };
    for (const auto& c : cases) {
        const DeviceOutcome outcome = DeviceVerdict(c.findings);
        const std::vector<std::wstring> lines = DeviceVerdictLines(outcome);
        const DeviceFindings& f = c.findings;
        // Prints the six findings as integers so a failing row can be identified.
        const std::string label = ::testing::PrintToString(
            std::vector<int>{f.capsOk, int(f.vendor), f.driverOk, f.memoryClass, int(f.queueFamilyCount), f.allowed});
        EXPECT_EQ(lines, c.lines) << label;
        EXPECT_EQ(outcome.bits, c.bits) << label;
        EXPECT_EQ(outcome.updateCouldHelp, c.update) << label;
    }
}

TEST(DeviceWord, ClosingLinesAndUpdateBit) {
    // The update bit 0x1000 is added only when no vendor support bit in 0x700 is set. That is why
    // 0x2100 stays unchanged and 0x3000000 memory bits still get the update bit.
    EXPECT_EQ(FinishDeviceWord(0x2000, true), 0x3000u);
    EXPECT_EQ(FinishDeviceWord(0x2000, false), 0x2000u);
    EXPECT_EQ(FinishDeviceWord(0x2100, true), 0x2100u);
    EXPECT_EQ(FinishDeviceWord(0x3000000 | 0x2000, true), 0x3003000u);  // memory bits alone are no support

    const struct {
        uint32_t word;
        std::wstring line;
        std::wstring verdict;
    } cases[] = {
        {0x2100, L"\nSupportedVendors: 0x2100 ( NVIDIA )\n", L"\n* Vulkan is supported \n"},
        {0x1002100, L"\nSupportedVendors: 0x1002100 ( NVIDIA )\n", L"\n* Vulkan is supported \n"},
        {0, L"\nSupportedVendors: 0 ( )\n", L"\n* Vulkan is NOT supported !\n"},
        {0x3000, L"\nSupportedVendors: 0x3000 ( )\n", L"\n* Vulkan is NOT supported !\n"},
        {0x2000, L"\nSupportedVendors: 0x2000 ( )\n", L"\n* Vulkan is NOT supported !\n"},
        {0x2600, L"\nSupportedVendors: 0x2600 ( AMD INTEL )\n", L"\n* Vulkan is supported \n"},
        {0x7002700, L"\nSupportedVendors: 0x7002700 ( NVIDIA AMD INTEL )\n", L"\n* Vulkan is supported \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SupportedVendorsLine(c.word), c.line);
        EXPECT_EQ(std::wstring(VulkanVerdictLine(c.word)), c.verdict) << std::hex << c.word;
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Answers that get through every step before the devices, with one null-handle-free device.
VulkanAnswers InstanceThrough() {
    // Reaching DestroyInstance means every step was answered, so any outcome seen comes from the
    // values changed in a case, not from an unreached step.
    VulkanAnswers a;
    a.reached = VkStep::DestroyInstance;
    a.windowSystem = VulkanWindowSystem::Win32;
    a.libraryOpen = a.hasGetInstanceProcAddr = true;
    VkEntryPoints& e = a.entries;
    // Every entry point the loader is asked for is present. A case removes one to check which
    // outcome and missing name it gives.
    e.enumerateInstanceExtensionProperties = e.createInstance = e.destroyInstance = e.enumeratePhysicalDevices =
        e.enumerateDeviceExtensionProperties = e.getPhysicalDeviceProperties2 = e.getPhysicalDeviceFeatures2 =
            e.getPhysicalDeviceMemoryProperties = e.getPhysicalDeviceQueueFamilyProperties = true;
    a.instanceExtensions = {"VK_KHR_surface", "VK_KHR_win32_surface", "VK_EXT_debug_utils",
                            "VK_KHR_get_physical_device_properties2"};
    // The first three values answer the count call and the last three answer the list call. Four
    // were counted and four written, matching the four required extensions above.
    a.instanceExtensionEnumeration = {true, VK_SUCCESS, 4, true, VK_SUCCESS, 4};
    a.instanceCreated = true;
    // One device counted and one written, matching the single fit device below.
    a.deviceEnumeration = {true, VK_SUCCESS, 1, true, VK_SUCCESS, 1};
    a.devices = {FitDevice()};
    return a;
}

// Each way the steps before the devices end is a finding with its values, the same whichever
// step's answers the rules are asked about.
TEST(DecideVulkan, InstanceOutcomesAreFindings) {
    // Each row names the expected outcome and, where it applies, the missing entry point, the
    // failing VkResult, the incomplete flag and the indexes of null device handles. Defaults cover
    // the rows that leave them out.
    const struct {
        const char* name;
        std::function<void(VulkanAnswers&)> change;
        VkInstanceOutcome outcome;
        const char* missing;  // the entry point the loader lacked, or null
        VkResult result = VK_SUCCESS;
        bool incomplete = false;
        std::vector<uint32_t> nullDevices = {};
    } cases[] = {
        {"nothing asked yet", [](VulkanAnswers& a) { a = VulkanAnswers(); }, VkInstanceOutcome::NotReached, nullptr},
        {"no loader", [](VulkanAnswers& a) { a.libraryOpen = a.hasGetInstanceProcAddr = false; },
         VkInstanceOutcome::NoLoader, nullptr},
        {"no vkGetInstanceProcAddr", [](VulkanAnswers& a) { a.hasGetInstanceProcAddr = false; },
         VkInstanceOutcome::EntryPointMissing, "vkGetInstanceProcAddr"},
        {"an extension missing", [](VulkanAnswers& a) { a.instanceExtensions.pop_back(); },
         VkInstanceOutcome::ExtensionsMissing, nullptr},
        {"no extension query",
         [](VulkanAnswers& a) {
             // Clearing the enumeration answer and the names means that the missing entry point is
             // the only reason reported for the missing extensions.
             a.entries.enumerateInstanceExtensionProperties = false;
             a.instanceExtensionEnumeration = VkEnumerationAnswer();
             a.instanceExtensions.clear();
         },
         VkInstanceOutcome::ExtensionsMissing, "vkEnumerateInstanceExtensionProperties"},
        {"the instance refused", [](VulkanAnswers& a) { a.instanceCreated = false; },
         VkInstanceOutcome::InstanceRefused, nullptr},
        {"no vkCreateInstance",
         [](VulkanAnswers& a) {
             // A refused instance with the create entry point absent is still InstanceRefused, but
             // it also names vkCreateInstance.
             a.instanceCreated = false;
             a.entries.createInstance = false;
         },
         VkInstanceOutcome::InstanceRefused, "vkCreateInstance"},
        {"not yet counted", [](VulkanAnswers& a) { a.reached = VkStep::CreateInstance; },
         VkInstanceOutcome::NotEnumerated, nullptr},
        {"no count query",
         [](VulkanAnswers& a) {
             a.entries.enumeratePhysicalDevices = false;
             a.deviceEnumeration = VkEnumerationAnswer();
         },
         VkInstanceOutcome::EnumerationFailed, "vkEnumeratePhysicalDevices"},
        {"the count refused", [](VulkanAnswers& a) { a.deviceEnumeration.countResult = VK_ERROR_INITIALIZATION_FAILED; },
         VkInstanceOutcome::EnumerationFailed, nullptr, VK_ERROR_INITIALIZATION_FAILED},
        {"no device", [](VulkanAnswers& a) { a.deviceEnumeration = {true, VK_SUCCESS, 0, false, VK_SUCCESS, 0}; },
         VkInstanceOutcome::NoDevice, nullptr},
        {"counted, none listed",
         [](VulkanAnswers& a) {
             // A nonzero count with nothing written is also NoDevice.
             a.deviceEnumeration.written = 0;
             a.devices.clear();
         },
         VkInstanceOutcome::NoDevice, nullptr},
        {"the list refused", [](VulkanAnswers& a) { a.deviceEnumeration.listResult = VK_ERROR_OUT_OF_HOST_MEMORY; },
         VkInstanceOutcome::EnumerationFailed, nullptr, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"listed, incomplete", [](VulkanAnswers& a) { a.deviceEnumeration.listResult = VK_INCOMPLETE; },
         VkInstanceOutcome::DevicesListed, nullptr, VK_SUCCESS, true},
        {"listed", [](VulkanAnswers&) {}, VkInstanceOutcome::DevicesListed, nullptr},
        {"a null handle listed",
         [](VulkanAnswers& a) {
             // Two devices counted and written, with a null-handle device placed first. Its index
             // 0 is reported while the outcome stays DevicesListed.
             a.deviceEnumeration = {true, VK_SUCCESS, 2, true, VK_SUCCESS, 2};
             a.devices.insert(a.devices.begin(), VkDeviceAnswers());
             a.devices.front().nullHandle = true;
         },
         VkInstanceOutcome::DevicesListed, nullptr, VK_SUCCESS, false, {0}},
    };
    const SettingsValues settings = DefaultSettingsValues();
    const std::vector<AdapterRecord> inventory;
    // No OpenGL vendor and no adapters are given, since only the instance findings are checked.
    const VulkanRuleInputs inputs{kVendorNone, settings, inventory};
    for (const auto& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        VulkanAnswers answers = InstanceThrough();
        c.change(answers);
        const VkInstanceFindings found = DecideVulkan(answers, inputs).instance;
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_STREQ(found.missingEntryPoint, c.missing);
        EXPECT_EQ(found.result, c.result);
        EXPECT_EQ(found.enumerationIncomplete, c.incomplete);
        EXPECT_EQ(found.nullDevices, c.nullDevices);
        // The destroy entry point is present in every row, so no row should report it missing.
        EXPECT_FALSE(found.destroyMissing);
    }
    // A missing destroy entry point is reported on its own flag. This test does not check what
    // outcome it gives.
    VulkanAnswers noDestroy = InstanceThrough();
    noDestroy.entries.destroyInstance = false;
    EXPECT_TRUE(DecideVulkan(noDestroy, inputs).instance.destroyMissing);
}

}  // namespace
}  // namespace quorvel
