// The Linux machine as Linux describes it, read from a tree laid out like sysfs and procfs
// ("/" on a real machine, a fixture folder in tests), and the one place where those facts are
// shaped into the answers the Windows management service gives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapters/answers.h"

namespace quorvel::linux_adapters {

// A fact that may be absent (the system does not tell it) or unreadable (it should, but the
// read failed): the two are kept apart.
enum class FactState { Absent, Failed, Known };

// One display-class PCI function.
struct AdapterFacts {
    std::string pciAddress;  // "0000:01:00.0"
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemDeviceId = 0;
    uint8_t revision = 0;
    bool driverBound = false;
    std::string driver;  // the bound kernel driver's name; empty when none is bound or it has none
    FactState memory = FactState::Absent;
    uint64_t memoryBytes = 0;
    FactState driverVersion = FactState::Absent;
    std::string driverVersionText;  // the module's own version, else the kernel release
    std::string driverDateText;     // "yyyymmdd" of the driver's build; empty when unknown
    // A connector of this very function is connected and enabled.
    bool drivesMonitor = false;
};

// The display functions in address order, at most 10.
struct AdapterScan {
    std::vector<AdapterFacts> functions;
};

AdapterScan ReadAdapterFacts(const std::string& root);

using ::quorvel::NvidiaMemoryAnswers;

// The functions whose memory only NVML can tell: bound to "nvidia", with no figure in sysfs.
std::vector<std::string> NvidiaMemoryAddresses(const AdapterScan& scan);
// The same, read from the tree under root; without NVIDIA's driver registered there, no
// function can be bound to it, and nothing is scanned.
std::vector<std::string> NvidiaMemoryAddressesUnder(const std::string& root);
// The scan with NVML's figures filled in where sysfs had none; a figure sysfs gave, or failed
// to give, stays as it is.
AdapterScan MergeNvidiaMemory(AdapterScan scan, const NvidiaMemoryAnswers& nvidia);

struct PciName {
    // "<vendor> <device>" in UTF-8; empty when the database has no name for the pair.
    std::string name;
    // When the database could not be consulted at all: why.
    bool unavailable = false;
    SourceNotice unavailableNotice = SourceNotice::PciListUnreadable;
};
using PciNameLookup = std::function<PciName(uint16_t vendor, uint16_t device)>;

// The facts as the management service would give them, so that one set of rules serves both
// systems. When a caption had to fall back to "PCI device vvvv:dddd" because the database was
// unavailable, its notice is given once.
ControllerQuery ShapeControllers(const AdapterScan& scan, const PciNameLookup& names);
// One display device per function, identified by its hardware id and its own PCI address,
// attached to the desktop when it drives a monitor.
DisplayDeviceList ShapeDisplayDevices(const AdapterScan& scan);

// A build date in a kernel's or driver's version text, as "yyyymmdd"; empty when there is
// none. Knows "(2024-02-01)" and "Sat Aug 19 01:15:15 UTC 2023" / "Sat, 03 Feb 2024".
std::string BuildDateText(const std::string& versionText);

// "PCI\VEN_10DE&DEV_2504&SUBSYS_88661043&REV_A1" of a function.
std::wstring HardwareId(const AdapterFacts& facts);

}  // namespace quorvel::linux_adapters
