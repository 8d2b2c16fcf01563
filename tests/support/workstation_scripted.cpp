/*
 * Scripts the adapter, OpenGL and Vulkan machines from one Workstation description, so every phase
 * of a run sees the same two cards. ScriptWorkstationAdapters rebuilds controllers, display
 * devices and registry values from empty, ScriptWorkstationVulkan replaces the loader's device
 * list, and WorkstationGlContext only builds answers that ScriptTypicalWorkstation then stores.
 * These machines are shared, so each call overwrites what an earlier one set there.
 */
#include "tests/support/workstation_scripted.h"

#include "tests/scripted/adapters_scripted.h"
#include "common/text.h"
#include "tests/scripted/opengl_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::scripted {
namespace {

// DISPLAY_DEVICE_PRIMARY_DEVICE: the matching ignores it, as a real desktop has it on one device.
constexpr uint32_t kDisplayPrimaryDevice = 0x4;
const std::wstring kVideoKeys = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\";

// The display device of an adapter: its hardware identifier without the instance part.
DisplayDevice DisplayOf(const WorkstationAdapter& adapter, uint32_t flags, const std::wstring& key) {
    // Cut at the last backslash, so ending "\3&11583659&0&10" drops the instance part; an
    // identifier with no backslash gives npos and stays whole.
    return DisplayDevice{flags, adapter.pnpDeviceId.substr(0, adapter.pnpDeviceId.rfind(L'\\')), key};
}

}  // namespace

void ScriptWorkstationAdapters(const Workstation& workstation) {
    AdapterMachine& machine = Adapters();
    // Emptied first, so a second call replaces the machine's contents instead of adding to them.
    machine.controllers.controllers.clear();
    machine.displays.devices.clear();
    machine.registry.clear();
    // Intel comes first here, which sets the order of both the controller list and the display
    // device list.
    const struct {
        const WorkstationAdapter& adapter;
        uint32_t flags;
        std::wstring key;
    } adapters[] = {
        {workstation.intel, kDisplayAttachedToDesktop, kVideoKeys + L"{A}\\0000"},
        {workstation.nvidia, kDisplayAttachedToDesktop | kDisplayPrimaryDevice, kVideoKeys + L"{B}\\0000"},
    };
    for (const auto& a : adapters) {
        machine.controllers.controllers.push_back(Controller(a.adapter.caption, a.adapter.pnpDeviceId,
                                                             a.adapter.adapterRamBytes, a.adapter.driverDate,
                                                             a.adapter.driverVersion));
        const DisplayDevice display = DisplayOf(a.adapter, a.flags, a.key);
        machine.displays.devices.push_back(display);
        // An empty registry version leaves the display's key with no entry, so the controller's
        // own version stands.
        if (!a.adapter.registryDriverVersion.empty()) {
            machine.registry[DisplayRegistrySubKey(display)] =
                DriverRegistryValues{true, a.adapter.registryDriverVersion, L""};
        }
    }
}

GlContextAnswers WorkstationGlContext(const Workstation& workstation) {
    GlContextAnswers answers;
    answers.step = GlStep::Done;
    answers.vendor = "NVIDIA Corporation";
    // Built from the NVIDIA caption, so the renderer names the same card the adapter list shows.
    answers.renderer = NarrowUtf8(workstation.nvidia.caption) + "/PCIe/SSE2";
    answers.version = "4.6.0 NVIDIA 536.23";
    answers.shadingLanguage = "4.60 NVIDIA";
    return answers;
}

void ScriptWorkstationVulkan(const Workstation& workstation) {
    VulkanMachine& vulkan = Vulkan();
    vulkan.libraryOpen = true;
    ScriptedDevice nvidia;
    nvidia.name = NarrowUtf8(workstation.nvidia.caption);
    // Major and minor packed at bits 22 and 14: 536 and 23 give 0x86000000 | 0x5C000 = 0x8605C000.
    nvidia.driverVersion = (536u << 22) | (23u << 14);
    nvidia.heaps = {{8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
    ScriptedDevice intel;
    intel.name = NarrowUtf8(workstation.intel.caption);
    intel.vendorID = 0x8086;
    intel.driverVersion = 0x194000;
    intel.heaps = {{4ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
    // NVIDIA is listed first, so a run enumerates it as device 0; fields not set here keep
    // ScriptedDevice's defaults.
    vulkan.devices = {nvidia, intel};
}

void ScriptTypicalWorkstation(const Workstation& workstation) {
    ScriptWorkstationAdapters(workstation);
    // Storing the answers happens here; WorkstationGlContext on its own changes no machine.
    OpenGl().answers = WorkstationGlContext(workstation);
    ScriptWorkstationVulkan(workstation);
}

}  // namespace quorvel::scripted
