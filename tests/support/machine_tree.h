// A Linux machine's display adapters laid out as sysfs and procfs show them, under a folder
// that quorvel_rooted takes as its system root.
#pragma once

#include <string>
#include <vector>

namespace quorvel::test_support {

struct PciAdapter {
    std::string vendor;     // "0x10de"
    std::string device;     // "0x2504"
    std::string driver;     // the kernel driver bound to it: "nvidia", "amdgpu", "i915"
    std::string vramBytes{};  // mem_info_vram_total; empty: the driver tells no memory size
    std::string busId{};      // empty: "0000:0<n>:00.0", n counting the adapters from 1
    std::string subsystemVendor = "0x1043";
    std::string subsystemDevice = "0x8866";
    std::string revision = "0xa1";
    std::string connector = "DP-1";  // the card's one connector, after "card<n>-"
    bool monitor = true;             // a monitor is connected and enabled there
};

struct MachineTree {
    std::vector<PciAdapter> adapters;  // card<n> in this order, n from 0
    // Drivers other than NVIDIA's are dated by the kernel's build.
    std::string kernelRelease = "6.1.0-18-amd64";
    std::string kernelBuildDate = "2024-02-01";
    // NVIDIA's module, when one of the adapters is bound to it.
    std::string nvidiaVersion = "535.104.05";
    std::string nvidiaDate = "Sat Aug 19 01:15:15 UTC 2023";
    std::string pciIds;  // the contents of usr/share/misc/pci.ids; empty: no such file
};

// Lays the machine out under root (made when missing); false when a part cannot be written.
bool BuildMachineTree(const std::string& root, const MachineTree& machine);

}  // namespace quorvel::test_support
