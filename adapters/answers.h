// What the machine said about its video adapters, as plain values and nothing decided: the
// controllers with their property values as the management service types them, the desktop's
// display devices, and the drivers' registry texts. Each platform fills them (adapters_win32.cpp,
// adapters_linux.cpp, adapters_scripted.cpp); the rules in adapters.cpp read only these.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Something a source has to tell ahead of the controllers.
enum class SourceNotice {
    PciLibraryMissing,  // device names: libpci is not there
    PciListUnreadable,  // device names: libpci is there, its ID list is not usable
};

// What NVIDIA's management library (NVML, on Linux) said of the dedicated memory of NVIDIA
// functions, by PCI address ("0000:01:00.0"). Asking it is a call into the graphics driver, so
// it is made wherever the other driver calls are made; Windows never asks.
struct NvidiaMemoryAnswers {
    enum class Status { NotAsked, LibraryMissing, InitFailed, Answered };
    Status status = Status::NotAsked;
    struct Device {
        std::string pciAddress;
        bool known = false;  // false: NVML had no handle or no memory figure for it
        uint64_t totalBytes = 0;
    };
    std::vector<Device> devices;
};
// Asks NVML about these functions (see ProbeSource::NvidiaMemory).
using NvidiaMemoryQuery = std::function<NvidiaMemoryAnswers(const std::vector<std::string>& pciAddresses)>;

struct ControllerQuery {
    // The step the query stopped at; None when the controllers were fetched.
    enum class Failure { None, Security, Locator, Connect, Query, Fetch };
    Failure failure = Failure::None;
    // As delivered; only the first 10 are considered.
    std::vector<ControllerProperties> controllers;
    // Driver versions in the Windows four-part form, which the NVIDIA renumbering applies to.
    // Linux hands out the vendors' own release numbers instead.
    bool windowsDriverVersions = true;
    std::vector<SourceNotice> notices;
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

// Everything the adapter listing reads, gathered in one pass. Gathering may stop after any
// step (the controllers failed, none was left to look up, or the gatherer went away): what
// was not gathered reads as absent, never as an error of its own.
struct AdapterAnswers {
    ControllerQuery controllers;
    bool displaysRead = false;
    DisplayDeviceList displays;
    // By sub-key below the local machine's root key; a key not here did not open.
    std::map<std::wstring, DriverRegistryValues> registry;
};

}  // namespace quorvel
