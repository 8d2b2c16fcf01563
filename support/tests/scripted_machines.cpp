// The scripted machines the support tests share: the typical workstation, and the variants of it
// that reach every line of the report, each with what its report must show.
#include "support/tests/scripted_machines.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "tests/scripted/opengl_scripted.h"
#include "tests/support/files.h"
#include "tests/support/workstation_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {

using scripted::Controller;

// A workstation with an Intel and an NVIDIA adapter driving the desktop, an NVIDIA OpenGL
// context, and an NVIDIA and an Intel Vulkan device.
void TypicalWorkstation() { scripted::ScriptTypicalWorkstation(); }

// Resets the scripted state before setting the executable path, because the reset would otherwise
// clear it. The path points into the test's own folder, so the settings file is looked up beside
// it. Removing quorvel.ini stops a settings file written by an earlier variant from carrying into
// the next test.
void ScriptedMachineTest::Fresh() {
    scripted::ResetAll();
    scripted::Current().executablePath = std::filesystem::path(dir_.File("quorvel.exe")).wstring();
    std::filesystem::remove(dir_.File("quorvel.ini"));
}

// The list is a function-local static, built once on first call and then returned by reference.
// Each variant's machine lambda changes the freshly scripted typical workstation, and its check
// then reads the report. Only the last variant uses the settings folder it is given.
const std::vector<MachineVariant>& MachineVariants() {
    static const std::vector<MachineVariant> variants = {
        {"typical workstation", [](const std::string&) {},
         [](const Report& r) {
             // The typical machine lists 13 settings keys in a fixed order, and the Vulkan Intel
             // driver-date key comes last.
             EXPECT_EQ(r.settings.keys.size(), 13u);
             EXPECT_EQ(r.settings.keys.back().name, "VK Intel driver date");
             EXPECT_EQ(r.settings.keys.back().text, "20220601");
             // Adapter captions are reported in lowercase, in controller order. The Intel adapter
             // is at index 0 and the NVIDIA adapter at index 1, which is why later variants edit
             // controllers[1] to change the NVIDIA adapter.
             EXPECT_EQ(r.adapters.activeCount, 2);
             EXPECT_EQ(r.adapters.captions, (std::vector<std::string>{"intel(r) uhd graphics 630", "nvidia geforce rtx 3060"}));
             // The assert stops the test before memory is dereferenced when the optional is empty.
             ASSERT_TRUE(r.openGl.memory);
             EXPECT_EQ(r.openGl.memory->caption, "nvidia geforce rtx 3060");
             // The figure is 4095 with orMore set, so the report shows this memory size as a lower
             // bound and not an exact amount.
             EXPECT_EQ(r.openGl.memory->megabytes, 4095);
             EXPECT_TRUE(r.openGl.memory->orMore);
             EXPECT_EQ(r.openGl.vendor, "NVIDIA Corporation");
             EXPECT_EQ(r.openGl.renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
             EXPECT_EQ(r.openGl.version, "4.6.0 NVIDIA 536.23");
             EXPECT_EQ(r.openGl.shadingLanguage, std::optional<std::string>("4.60 NVIDIA"));
             ASSERT_TRUE(r.openGl.adapter);
             EXPECT_EQ(r.openGl.adapter->caption, "nvidia geforce rtx 3060");
             EXPECT_EQ(r.openGl.adapter->deviceId, "pci\\ven_10de&dev_2504&subsys_88661043&rev_a1\\4&1f5b7a2&0&0008");
             EXPECT_EQ(r.openGl.adapter->driverVersion, "536.23.0.0");
             // The assert guards the dereferences below. ok holds here because the actual driver
             // date is not below the required one.
             ASSERT_TRUE(r.openGl.driverDate);
             EXPECT_EQ(r.openGl.driverDate->actual, 20230518);
             EXPECT_EQ(r.openGl.driverDate->required, 20211026);
             EXPECT_TRUE(r.openGl.driverDate->ok);
             EXPECT_TRUE(r.openGl.switchable);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(true));
             // The assert stops the test before devices[1] is read past the end when fewer than
             // two devices are reported.
             ASSERT_EQ(r.vulkan.devices.size(), 2u);
             EXPECT_EQ(r.vulkan.enumerated, std::optional<int32_t>(2));
             EXPECT_EQ(r.vulkan.devices[0].name, std::optional<std::string>("NVIDIA GeForce RTX 3060"));
             EXPECT_EQ(r.vulkan.devices[0].apiVersion, "1.3.250");
             EXPECT_EQ(r.vulkan.devices[0].heaps.size(), 1u);
             // The NVIDIA device has a single 8192 MB heap, which gives "Memory OK".
             EXPECT_EQ(r.vulkan.devices[0].heaps[0].megabytes, 8192);
             EXPECT_EQ(r.vulkan.devices[0].memoryVerdict, "Memory OK");
             // Device 0 is NVIDIA and is supported. The Intel device at index 1 is refused by
             // vendor, which leaves NVIDIA as the only supported vendor.
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[0]), "supported");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[1]), "vendor not supported");
             EXPECT_EQ(r.vulkan.supportedVendors, std::vector<std::string>{"NVIDIA"});
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(true));
             EXPECT_EQ(r.word, 0x1002121u);
         }},
        {"remote session, OpenGL vendor not allowed",
         [](const std::string&) {
             // The remote flag and a disallowed OpenGL vendor are set together. Only the vendor
             // change is needed to turn OpenGL support to false.
             scripted::Current().remote = true;
             scripted::OpenGl().answers.vendor = "Intel";
         },
         [](const Report& r) {
             EXPECT_TRUE(r.adapters.remoteSession);
             EXPECT_TRUE(r.openGl.vendorNotSupported);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(false));
         }},
        {"OpenGL driver too old, 3 GB",
         [](const std::string&) {
             // Index 1 is the NVIDIA controller. Its driver date is set below the required date,
             // so ok becomes false. The report then warns about memory under 4 GB, and Vulkan
             // device 0 gets "driver update could help", which ties the adapter's driver date to
             // the Vulkan verdict.
             auto& nvidia = scripted::Adapters().controllers.controllers[1];
             nvidia.driverDate = PropertyValue::OfText(L"20200101");
             nvidia.adapterRam = PropertyValue::OfInteger(3 << 30);
         },
         [](const Report& r) {
             ASSERT_TRUE(r.openGl.driverDate);
             EXPECT_FALSE(r.openGl.driverDate->ok);
             EXPECT_EQ(r.openGl.memory->remark, "Warning! The memory is less than 4 GB !");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[0]), "driver update could help");
             EXPECT_EQ(r.word & 0x1010u, 0x1010u);
         }},
        {"OpenGL memory under 2 GB",
         [](const std::string&) { scripted::Adapters().controllers.controllers[1].adapterRam = PropertyValue::OfInteger(1 << 30); },
         [](const Report& r) {
             // With 1 << 30 bytes (1 GB) the remark becomes the 2 GB error. In that case the
             // driver date is left unchecked and no shading-language string is reported.
             EXPECT_EQ(r.openGl.memory->remark, "Error! The memory is less than 2 GB !");
             EXPECT_FALSE(r.openGl.driverDateChecked);
             // EXPECT_FALSE on an optional tests has_value, so this checks that the value is
             // absent, not that it is false.
             EXPECT_FALSE(r.openGl.shadingLanguage);
         }},
        {"OpenGL version too old", [](const std::string&) { scripted::OpenGl().answers.version = "3.3.0"; },
         [](const Report& r) { EXPECT_TRUE(r.openGl.versionTooOld); }},
        {"OpenGL strings missing, vendor unknown",
         [](const std::string&) {
             // An unknown vendor string with no renderer and no shading language. The missing
             // renderer is reported as the text "(null)", and no memory entry is produced.
             auto& gl = scripted::OpenGl().answers;
             gl.vendor = "VMware, Inc.";
             gl.renderer.reset();
             gl.shadingLanguage.reset();
         },
         [](const Report& r) {
             EXPECT_FALSE(r.openGl.memory);
             EXPECT_EQ(r.openGl.renderer, "(null)");
             EXPECT_TRUE(r.openGl.vendorNotSupported);
         }},
        {"no window", [](const std::string&) { scripted::OpenGl().answers.step = GlStep::NoWindow; },
         [](const Report& r) {
             // Each scripted failure step of the OpenGL context setup maps to its own error line.
             EXPECT_EQ(r.openGl.contextError, "error : Can't create window !");
             EXPECT_FALSE(r.openGl.hasContext);
         }},
        {"no pixel format", [](const std::string&) { scripted::OpenGl().answers.step = GlStep::NoPixelFormat; },
         [](const Report& r) { EXPECT_EQ(r.openGl.contextError, "error : ChoosePixelFormat fails !"); }},
        {"format not set", [](const std::string&) { scripted::OpenGl().answers.step = GlStep::FormatNotSet; },
         [](const Report& r) { EXPECT_EQ(r.openGl.contextError, "error : SetPixelFormat fails !"); }},
        {"no context, no line", [](const std::string&) { scripted::OpenGl().answers.step = GlStep::NoContext; },
         [](const Report& r) {
             // A context that fails to be created writes no error line; only hasContext shows the
             // failure.
             EXPECT_TRUE(r.openGl.contextError.empty());
             EXPECT_FALSE(r.openGl.hasContext);
         }},
        {"no Vulkan loader", [](const std::string&) { scripted::Vulkan().libraryOpen = false; },
         [](const Report& r) {
             // When the loader cannot be opened, exactly one error is reported. supported is left
             // without a value, unlike the enumeration failure below, where it is false.
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: invalid dynamic loader!"});
             EXPECT_FALSE(r.vulkan.supported);
         }},
        {"no vkGetInstanceProcAddr", [](const std::string&) { scripted::Vulkan().hasGetInstanceProcAddr = false; },
         [](const Report& r) { EXPECT_EQ(r.vulkan.errors.size(), 1u); }},
        {"instance extension missing", [](const std::string&) { scripted::Vulkan().instanceExtensions.pop_back(); },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: instance extension not supported !"});
         }},
        {"vkCreateInstance missing", [](const std::string&) { scripted::Vulkan().missingEntryPoints = {"vkCreateInstance"}; },
         [](const Report& r) {
             // A missing vkCreateInstance entry point gives two errors, in this order: the null
             // entry point, then the failed instance creation.
             EXPECT_EQ(r.vulkan.errors,
                       (std::vector<std::string>{"error: vkCreateInstance is nullptr !", "error: createInstance failed!"}));
         }},
        {"instance not created", [](const std::string&) { scripted::Vulkan().createResult = VK_ERROR_INITIALIZATION_FAILED; },
         [](const Report& r) { EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: createInstance failed!"}); }},
        {"enumeration fails", [](const std::string&) { scripted::Vulkan().deviceCountResult = VK_ERROR_INITIALIZATION_FAILED; },
         [](const Report& r) {
             // enumerated has no value when counting the devices fails, while supported is set to
             // false.
             EXPECT_FALSE(r.vulkan.enumerated);
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(false));
         }},
        {"no devices", [](const std::string&) { scripted::Vulkan().devices.clear(); },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: No physical devices found !"});
         }},
        {"enumeration incomplete twice", [](const std::string&) {
             // Both enumeration calls return VK_INCOMPLETE. Each one adds an error, yet both
             // devices are still reported.
             scripted::Vulkan().deviceCountResult = VK_INCOMPLETE;
             scripted::Vulkan().deviceListResult = VK_INCOMPLETE;
         },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors.size(), 2u);
             EXPECT_EQ(r.vulkan.devices.size(), 2u);
         }},
        {"second enumeration gives no handles", [](const std::string&) { scripted::Vulkan().devicesWritten = 0u; },
         [](const Report& r) {
             // With no handles written, no devices are reported. supportedVendorsWord then holds 0
             // rather than having no value.
             EXPECT_TRUE(r.vulkan.devices.empty());
             EXPECT_EQ(r.vulkan.supportedVendorsWord, std::optional<uint32_t>(0));
         }},
        {"null device handles", [](const std::string&) { scripted::Vulkan().nullDeviceHandles = true; },
         [](const Report& r) {
             // Null handles are dropped from the device list, and two errors are recorded.
             EXPECT_TRUE(r.vulkan.devices.empty());
             EXPECT_EQ(r.vulkan.errors.size(), 2u);
         }},
        {"device extensions unreadable, unknown vendor, tiny heap, no queue",
         [](const std::string&) {
             // Device 0 fails to count its extensions, which leaves its name without a value.
             // Device 1 gets an unknown vendor, no queue families, and a 1 GB device-local heap
             // next to a 32 GB heap without that bit.
             auto& device = scripted::Vulkan().devices[0];
             device.extensionCountResult = VK_ERROR_INITIALIZATION_FAILED;
             auto& other = scripted::Vulkan().devices[1];
             other.vendorID = 0x1234;
             other.heaps = {{1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {32ull << 30, 0}};
             other.queueFamilyCount = 0;
         },
         [](const Report& r) {
             ASSERT_EQ(r.vulkan.devices.size(), 2u);
             EXPECT_FALSE(r.vulkan.devices[0].name);
             EXPECT_EQ(r.vulkan.devices[1].errors,
                       (std::vector<std::string>{"error: Adapter info not found !", "error: QueueFamily count is 0 !"}));
             // Both heaps are listed, but the verdict is still "less than 2GB". Only the 1 GB
             // device-local heap counts; the 32 GB heap would otherwise pass.
             EXPECT_EQ(r.vulkan.devices[1].heaps.size(), 2u);
             EXPECT_EQ(r.vulkan.devices[1].memoryVerdict, "Error ! Memory is less than 2GB !");
         }},
        {"memory properties entry missing",
         [](const std::string&) { scripted::Vulkan().missingEntryPoints = {"vkGetPhysicalDeviceMemoryProperties"}; },
         [](const Report& r) {
             // A missing memory-properties entry point is recorded as a device error and leaves
             // the memory verdict empty.
             EXPECT_EQ(r.vulkan.devices[0].errors,
                       std::vector<std::string>{"error: vkGetPhysicalDeviceMemoryProperties is nullptr !"});
             EXPECT_TRUE(r.vulkan.devices[0].memoryVerdict.empty());
         }},
        {"AMD driver too old, vendor differs from OpenGL's",
         [](const std::string&) {
             // Device 1 gets a new vendor ID and an old driver version. Adapter 0 and the OpenGL
             // vendor are changed to match it, so the NVIDIA device 0 now differs from the OpenGL
             // vendor.
             auto& amd = scripted::Vulkan().devices[1];
             amd.vendorID = 0x1002;
             amd.driverVersion = 0x8000D6;
             scripted::Adapters().controllers.controllers[0].caption = PropertyValue::OfText(L"AMD Radeon RX 580");
             scripted::OpenGl().answers.vendor = "ATI Technologies Inc.";
         },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.devices[0].errors,
                       std::vector<std::string>{"error: Vendor must be the same as for OpenGL !"});
             EXPECT_EQ(r.vulkan.devices[1].errors, std::vector<std::string>{"error: wrong driver version !"});
         }},
        {"adapter query fails", [](const std::string&) { scripted::Adapters().controllers.failure = ControllerQuery::Failure::Fetch; },
         [](const Report& r) {
             // A failed controller fetch gives a single error line, an active count of -1 and no
             // captions.
             EXPECT_EQ(r.adapters.errors, std::vector<std::string>{"Error enumerating devices ! "});
             EXPECT_EQ(r.adapters.activeCount, -1);
             EXPECT_TRUE(r.adapters.captions.empty());
         }},
        {"property reads fail, notices, no display enumeration",
         [](const std::string&) {
             // A failed property read writes its own error line, followed by "dll not found !"
             // when the display module is missing. Errors follow controller order, and the active
             // count is -1.
             auto& adapters = scripted::Adapters();
             adapters.controllers.notices = {SourceNotice::PciListUnreadable};
             adapters.controllers.controllers[0].caption = PropertyValue::Failed();
             adapters.controllers.controllers[1].driverVersion = PropertyValue::Failed();
             adapters.displays.status = DisplayDeviceList::Status::ModuleMissing;
         },
         [](const Report& r) {
             EXPECT_EQ(r.adapters.notices.size(), 1u);
             EXPECT_EQ(r.adapters.errors,
                       (std::vector<std::string>{"Error get caption ! ", "dll not found !", "Error get driver version !",
                                                 "dll not found !"}));
             EXPECT_EQ(r.adapters.activeCount, -1);
         }},
        {"texts beyond ASCII",
         [](const std::string&) {
             // The caption keeps é as UTF-8 while 中 becomes "?", and the caption is lowercased.
             // The renderer's bytes are read one by one: 0xe9 and 0xff become é and ÿ in UTF-8,
             // while the controls 0x01 and 0x7f become "?".
             scripted::Adapters().controllers.controllers[1].caption = PropertyValue::OfText(L"NVIDIA Caf\u00e9 \u4e2d");
             scripted::OpenGl().answers.renderer = "R\xe9nderer \x01\x7f\xff";
         },
         [](const Report& r) {
             EXPECT_EQ(r.adapters.captions[1], "nvidia caf\xc3\xa9 ?");
             EXPECT_EQ(r.openGl.renderer, "R\xc3\xa9nderer ??\xc3\xbf");
         }},
        {"settings of another version",
         [](const std::string& dir) { test_support::WriteFile(dir + "/quorvel.ini", "[quorvel]\nversion=2\n"); },
         [](const Report& r) {
             // A settings file of version 2, against the expected 3, is flagged as the wrong
             // version. Its report lists 1 key instead of 13.
             EXPECT_TRUE(r.settings.wrongVersion);
             EXPECT_EQ(r.settings.expectedVersion, 3);
             EXPECT_EQ(r.settings.fileVersion, 2);
             EXPECT_EQ(r.settings.keys.size(), 1u);
         }},
    };
    return variants;
}

}  // namespace quorvel::support
