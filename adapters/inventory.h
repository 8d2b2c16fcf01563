// The pieces of the inventory's rules that tests reach into, and the narrow seam the machine
// is read through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/adapters.h"
#include "adapters/answers.h"

namespace quorvel {

// The machine as each platform sees it (adapters_win32.cpp, adapters_linux.cpp,
// adapters_scripted.cpp), chosen at link time.
namespace adapter_source {
// nvidiaMemory is asked (Linux only) for the functions whose memory only NVML can tell.
ControllerQuery QueryControllers(const NvidiaMemoryQuery& nvidiaMemory);
// Those functions, from the machine's own tree; none on Windows.
std::vector<std::string> NvidiaMemoryAddresses();
// Asks NVML itself: the driver call that a probe child makes. NotAsked on Windows.
NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>& pciAddresses);
DisplayDeviceList EnumerateDisplayDevices();
// subKey is relative to the local machine's root key.
DriverRegistryValues ReadDriverRegistry(const std::wstring& subKey);
}  // namespace adapter_source

// The registry sub-key of a display device's settings (its DeviceKey without the
// "\Registry\Machine\" prefix); empty when the device has none.
std::wstring DisplayRegistrySubKey(const DisplayDevice& device);
// Whether a display device drives the desktop itself (attached, and no mirroring driver).
bool DrivesDesktop(const DisplayDevice& device);

// Marks the record active when a display device of the desktop belongs to it and takes the
// driver version from that device's registry entry. 0: no such device (or no enumeration),
// 1: matched without a registry key, 2: matched with one. An enumeration that is not
// available adds its message.
int32_t LookupDisplayDriver(AdapterRecord& record, const AdapterAnswers& answers,
                            std::vector<AdapterMessage>& messages);

// "31.0.15.3623", "21.19.519-2": up to four decimal parts; missing parts are 0.
void ParseDriverVersionText(const wchar_t* text, int32_t parts[4]);

// NVIDIA's Windows driver version to its release number: 31.0.15.3623 becomes 536.23.0.0.
void NormalizeNvidiaVersion(AdapterRecord& record);

// The value of a DriverDate text: its first eight characters as a decimal number, 0 when
// the text is shorter.
uint32_t DriverDateFromText(const wchar_t* text);

}  // namespace quorvel
