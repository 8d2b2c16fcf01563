/*
 * Builds a fake system root that mirrors how Linux exposes display adapters. For each adapter it
 * writes a PCI device folder under sys/devices with its ID files, a driver link, and DRM card and
 * connector entries. It adds sys/bus and sys/class links back to that folder, plus kernel version
 * files, and NVIDIA module version files when an adapter uses that driver. Every step runs even
 * after one fails; the result is true only if all succeeded.
 */
#include "tests/support/machine_tree.h"

#include "tests/support/files.h"

namespace quorvel::test_support {

bool BuildMachineTree(const std::string& root, const MachineTree& machine) {
    bool ok = MakeDirs(root);
    ok &= WriteFile(root + "/proc/sys/kernel/osrelease", machine.kernelRelease + "\n");
    ok &= WriteFile(root + "/proc/sys/kernel/version",
                    "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (" + machine.kernelBuildDate + ")\n");
    if (!machine.pciIds.empty()) ok &= WriteFile(root + "/usr/share/misc/pci.ids", machine.pciIds);

    for (size_t i = 0; i < machine.adapters.size(); ++i) {
        const PciAdapter& a = machine.adapters[i];
        // With two adapters and no bus IDs given, they sit at 0000:01:00.0 and 0000:02:00.0.
        const std::string address = a.busId.empty() ? "0000:0" + std::to_string(i + 1) + ":00.0" : a.busId;
        const std::string dir = root + "/sys/devices/pci0000:00/" + address;
        // Every adapter gets the same class value, whatever its vendor.
        ok &= WriteFile(dir + "/class", "0x030000\n");
        ok &= WriteFile(dir + "/vendor", a.vendor + "\n");
        ok &= WriteFile(dir + "/device", a.device + "\n");
        ok &= WriteFile(dir + "/subsystem_vendor", a.subsystemVendor + "\n");
        ok &= WriteFile(dir + "/subsystem_device", a.subsystemDevice + "\n");
        ok &= WriteFile(dir + "/revision", a.revision + "\n");
        if (!a.vramBytes.empty()) ok &= WriteFile(dir + "/mem_info_vram_total", a.vramBytes + "\n");
        // The empty bind file makes the driver's folder exist, so the driver link below resolves.
        ok &= WriteFile(root + "/sys/bus/pci/drivers/" + a.driver + "/bind", "");
        // From sys/devices/pci0000:00/<address>, three levels up is sys, so the relative links
        // resolve wherever root lies.
        ok &= MakeLink("../../../bus/pci/drivers/" + a.driver, dir + "/driver");
        ok &= MakeLink("../../../devices/pci0000:00/" + address, root + "/sys/bus/pci/devices/" + address);

        // card<n> follows the adapter's position in the list, not its bus address.
        const std::string card = "card" + std::to_string(i);
        const std::string connector = card + "-" + a.connector;
        ok &= WriteFile(dir + "/drm/" + card + "/" + connector + "/status", a.monitor ? "connected\n" : "disconnected\n");
        ok &= WriteFile(dir + "/drm/" + card + "/" + connector + "/enabled", a.monitor ? "enabled\n" : "disabled\n");
        ok &= MakeLink("../../../" + address, dir + "/drm/" + card + "/device");
        ok &= MakeLink("../../devices/pci0000:00/" + address + "/drm/" + card, root + "/sys/class/drm/" + card);
        ok &= MakeLink("../../devices/pci0000:00/" + address + "/drm/" + card + "/" + connector,
                       root + "/sys/class/drm/" + connector);

        // With several NVIDIA adapters these files are written once each, always with the same
        // text.
        if (a.driver == "nvidia") {
            ok &= WriteFile(root + "/sys/module/nvidia/version", machine.nvidiaVersion + "\n");
            ok &= WriteFile(root + "/proc/driver/nvidia/version", "NVRM version: NVIDIA UNIX x86_64 Kernel Module  " +
                                                                      machine.nvidiaVersion + "  " + machine.nvidiaDate +
                                                                      "\n");
        }
    }
    return ok;
}

}  // namespace quorvel::test_support
