// The inventory's decision logic and the narrow seam it reads the machine through.
// The platform hands over raw answers (property values as the management service types them,
// display devices, registry texts); everything that decides lives in adapters.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/adapters.h"

namespace quorvel {

// One property of a video controller as the service returned it.
struct PropertyValue {
    enum class Kind {
        ReadFailed,  // the read itself failed
        Null,        // read, but no value
        Text,
        Integer,     // 32 bits; unsigned properties arrive bit for bit
        Other,       // a value of a type that is neither text nor convertible to an integer
    };
    Kind kind = Kind::Null;
    std::wstring text;
    int32_t integer = 0;

    static PropertyValue Failed() { return PropertyValue{Kind::ReadFailed, {}, 0}; }
    static PropertyValue OfText(std::wstring t) { return PropertyValue{Kind::Text, std::move(t), 0}; }
    static PropertyValue OfInteger(int32_t v) { return PropertyValue{Kind::Integer, {}, v}; }
};

// The six properties in the order they are read.
struct ControllerProperties {
    PropertyValue configManagerErrorCode;
    PropertyValue caption;
    PropertyValue adapterRam;
    PropertyValue driverDate;
    PropertyValue driverVersion;
    PropertyValue pnpDeviceId;
};

struct ControllerQuery {
    enum class Failure { None, Security, Locator, Connect, Query, Fetch };
    Failure failure = Failure::None;
    // As delivered; only the first 10 are considered.
    std::vector<ControllerProperties> controllers;
    // Driver versions in the Windows four-part form, which the NVIDIA renumbering applies to.
    // Linux hands out the vendors' own release numbers instead.
    bool windowsDriverVersions = true;
    // Lines the source wants in the report ahead of the controllers (complete, with line ends).
    std::vector<std::wstring> notices;
};

constexpr uint32_t kDisplayAttachedToDesktop = 0x1;
constexpr uint32_t kDisplayMirroringDriver = 0x8;

struct DisplayDevice {
    uint32_t stateFlags = 0;
    std::wstring deviceId;   // hardware identifier, any case
    std::wstring deviceKey;  // registry path of the device's settings; empty when it has none
};

struct DisplayDeviceList {
    enum class Status { Ok, ModuleMissing, EntryMissing };
    Status status = Status::Ok;
    std::vector<DisplayDevice> devices;  // in enumeration order
};

struct DriverRegistryValues {
    bool opened = false;
    std::wstring driverVersion;   // "DriverVersion", empty when missing
    std::wstring releaseVersion;  // "ReleaseVersion", empty when missing
};

// The machine as each platform sees it (adapters_win32.cpp, adapters_linux.cpp,
// adapters_scripted.cpp), chosen at link time.
namespace adapter_source {
ControllerQuery QueryControllers();
DisplayDeviceList EnumerateDisplayDevices();
// subKey is relative to the local machine's root key.
DriverRegistryValues ReadDriverRegistry(const std::wstring& subKey);
}  // namespace adapter_source

// Fills AdapterInventory (emptied first); the number of active adapters when there are any,
// else 0, or -1 when any step or property read failed. Writes only error lines.
int32_t QueryVideoControllers();

// Marks the record active when a display device of the desktop belongs to it and takes the
// driver version from that device's registry entry. 0: no such device (or no enumeration),
// 1: matched without a registry key, 2: matched with one.
int32_t LookupDisplayDriver(AdapterRecord& record);

// "31.0.15.3623", "21.19.519-2": up to four decimal parts; missing parts are 0.
void ParseDriverVersionText(const wchar_t* text, int32_t parts[4]);

// NVIDIA's Windows driver version to its release number: 31.0.15.3623 becomes 536.23.0.0.
void NormalizeNvidiaVersion(AdapterRecord& record);

// The value of a DriverDate text: its first eight characters as a decimal number, 0 when
// the text is shorter.
uint32_t DriverDateFromText(const wchar_t* text);

}  // namespace quorvel
