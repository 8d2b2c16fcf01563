// The Linux machine as the inventory sees it, read from a tree laid out like sysfs and procfs
// ("/" on a real machine, a fixture folder in tests). Answers take the form the Windows
// management service gives, so the same decisions apply unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "adapters/inventory.h"

namespace quorvel::linux_adapters {

struct PciName {
    // "<vendor> <device>" in UTF-8; empty when the database has no name for the pair.
    std::string name;
    // When the database could not be consulted at all: the report line that says why.
    std::wstring unavailableNotice;
};

// What the tree alone cannot tell: device names and NVIDIA's memory.
struct NameAndMemorySources {
    std::function<PciName(uint16_t vendor, uint16_t device)> pciName;
    // Dedicated memory in bytes of an NVIDIA function by its bus id ("0000:01:00.0").
    std::function<bool(const std::string& busId, uint64_t& bytes)> nvidiaMemory;
};

// The display-class PCI functions in address order, at most 10. When a caption had to fall
// back to "PCI device vvvv:dddd" because the database was unavailable, its notice is given once.
ControllerQuery ReadControllers(const std::string& root, const NameAndMemorySources& sources);

// The DRM cards that sit on a PCI function, in card order.
DisplayDeviceList ReadDisplayDevices(const std::string& root);

// A build date in a kernel's or driver's version text, as "yyyymmdd"; empty when there is
// none. Knows "(2024-02-01)" and "Sat Aug 19 01:15:15 UTC 2023" / "Sat, 03 Feb 2024".
std::string BuildDateText(const std::string& versionText);

// "PCI\VEN_10DE&DEV_2504&SUBSYS_88661043&REV_A1" for a function's folder.
std::wstring HardwareId(const std::string& functionDir);

}  // namespace quorvel::linux_adapters
