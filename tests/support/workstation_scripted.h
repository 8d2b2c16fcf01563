// The typical workstation on the scripted machines: an Intel UHD Graphics 630 and an NVIDIA
// adapter, both driving the desktop, with the NVIDIA OpenGL context and the two Vulkan
// devices a run finds there. Tests that need another card of the same kind change its
// description before scripting it.
#pragma once

#include <cstdint>
#include <string>

#include "opengl/opengl_probe.h"

namespace quorvel::scripted {

// One adapter as its controller describes it.
struct WorkstationAdapter {
    std::wstring caption;
    std::wstring pnpDeviceId;  // the hardware identifier, then the instance after a backslash
    uint32_t adapterRamBytes = 0;
    std::wstring driverDate;     // as the controller gives it: "yyyymmdd000000.000000-000"
    std::wstring driverVersion;  // as the controller gives it
    // The driver version the registry key of its display device holds; empty: the key names
    // nothing that opens, and the controller's version stands.
    std::wstring registryDriverVersion;
};

struct Workstation {
    WorkstationAdapter intel{L"Intel(R) UHD Graphics 630",
                             L"PCI\\VEN_8086&DEV_3E92&SUBSYS_85D41043&REV_00\\3&11583659&0&10",
                             1073741824u,
                             L"20230315000000.000000-000",
                             L"31.0.101.4255",
                             L""};
    WorkstationAdapter nvidia{L"NVIDIA GeForce RTX 3060",
                              L"PCI\\VEN_10DE&DEV_2504&SUBSYS_88661043&REV_A1\\4&1F5B7A2&0&0008",
                              0xFFF00000u,
                              L"20230518000000.000000-000",
                              L"31.0.15.3623",
                              L"31.0.15.3623"};
};

// The adapter machine: the Intel controller, then the NVIDIA one; one display device on the
// desktop for each (the NVIDIA one primary), with registry keys {A} and {B}.
void ScriptWorkstationAdapters(const Workstation& workstation = Workstation());

// An NVIDIA OpenGL 4.6 context rendering on the workstation's NVIDIA adapter.
GlContextAnswers WorkstationGlContext(const Workstation& workstation = Workstation());

// A Vulkan loader with an NVIDIA device (driver 536.23, 8 GiB) and an Intel one (4 GiB), named
// as the adapters are.
void ScriptWorkstationVulkan(const Workstation& workstation = Workstation());

// All of it: adapters, OpenGL context and Vulkan loader.
void ScriptTypicalWorkstation(const Workstation& workstation = Workstation());

}  // namespace quorvel::scripted
