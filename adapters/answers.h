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

#include "common/fields.h"

namespace quorvel {

// The bounds of what a source can hand over: far above what a machine gives, far below what
// would hurt a reader of a record or a capture.
inline constexpr size_t kMaxSourceText = 1u << 16;  // code units or bytes
inline constexpr size_t kMaxSourceList = 1024;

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
inline fields::Names FieldNames(PropertyValue::Kind) {
    static const char* const names[] = {"read failed", "null", "text", "integer", "other"};
    return names;
}
// A text or an integer is written out only where it says something.
template <typename V, typename S, fields::Of<S, PropertyValue> = 0>
void Fields(V& visit, S& p) {
    visit("kind", p.kind);
    visit("text", p.text, fields::Most(kMaxSourceText).CapturedOnlyWhen(p.kind == PropertyValue::Kind::Text || !p.text.empty()));
    visit("integer", p.integer, fields::Spec().CapturedOnlyWhen(p.kind == PropertyValue::Kind::Integer || p.integer != 0));
}

// The six properties in the order they are read.
struct ControllerProperties {
    PropertyValue configManagerErrorCode;
    PropertyValue caption;
    PropertyValue adapterRam;
    PropertyValue driverDate;
    PropertyValue driverVersion;
    PropertyValue pnpDeviceId;
};
template <typename V, typename S, fields::Of<S, ControllerProperties> = 0>
void Fields(V& visit, S& c) {
    visit("configManagerErrorCode", c.configManagerErrorCode);
    visit("caption", c.caption);
    visit("adapterRam", c.adapterRam);
    visit("driverDate", c.driverDate);
    visit("driverVersion", c.driverVersion);
    visit("pnpDeviceId", c.pnpDeviceId);
}

// Something a source has to tell ahead of the controllers.
enum class SourceNotice {
    PciLibraryMissing,  // device names: libpci is not there
    PciListUnreadable,  // device names: libpci is there, its ID list is not usable
};
inline fields::Names FieldNames(SourceNotice) {
    static const char* const names[] = {"pci library missing", "pci list unreadable"};
    return names;
}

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
// More functions than a machine holds, and a PCI address ("0000:01:00.0") with room to spare.
inline constexpr size_t kMaxNvidiaFunctions = 64;
inline constexpr size_t kMaxPciAddress = 64;
inline fields::Names FieldNames(NvidiaMemoryAnswers::Status) {
    static const char* const names[] = {"not asked", "library missing", "init failed", "answered"};
    return names;
}
template <typename V, typename S, fields::Of<S, NvidiaMemoryAnswers::Device> = 0>
void Fields(V& visit, S& d) {
    visit("pciAddress", d.pciAddress, fields::Most(kMaxPciAddress));
    visit("known", d.known);
    visit("totalBytes", d.totalBytes);
}
template <typename V, typename S, fields::Of<S, NvidiaMemoryAnswers> = 0>
void Fields(V& visit, S& a) {
    visit("status", a.status);
    visit("devices", a.devices, fields::Most(kMaxNvidiaFunctions));
}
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
inline fields::Names FieldNames(ControllerQuery::Failure) {
    static const char* const names[] = {"none", "security", "locator", "connect", "query", "fetch"};
    return names;
}
template <typename V, typename S, fields::Of<S, ControllerQuery> = 0>
void Fields(V& visit, S& q) {
    visit("failure", q.failure);
    visit("windowsDriverVersions", q.windowsDriverVersions);
    visit("notices", q.notices, fields::Most(16));
    visit("controllers", q.controllers, fields::Most(kMaxSourceList));
}

constexpr uint32_t kDisplayAttachedToDesktop = 0x1;
constexpr uint32_t kDisplayMirroringDriver = 0x8;

struct DisplayDevice {
    uint32_t stateFlags = 0;
    std::wstring deviceId;   // hardware identifier, any case
    std::wstring deviceKey;  // registry path of the device's settings; empty when it has none
};
template <typename V, typename S, fields::Of<S, DisplayDevice> = 0>
void Fields(V& visit, S& d) {
    visit("stateFlags", d.stateFlags);
    visit("deviceId", d.deviceId, fields::Most(kMaxSourceText));
    visit("deviceKey", d.deviceKey, fields::Most(kMaxSourceText));
}

struct DisplayDeviceList {
    enum class Status { Ok, ModuleMissing, EntryMissing };
    Status status = Status::Ok;
    std::vector<DisplayDevice> devices;  // in enumeration order
};
inline fields::Names FieldNames(DisplayDeviceList::Status) {
    static const char* const names[] = {"ok", "module missing", "entry missing"};
    return names;
}
template <typename V, typename S, fields::Of<S, DisplayDeviceList> = 0>
void Fields(V& visit, S& l) {
    visit("status", l.status);
    visit("devices", l.devices, fields::Most(kMaxSourceList));
}

struct DriverRegistryValues {
    bool opened = false;
    std::wstring driverVersion;   // "DriverVersion", empty when missing
    std::wstring releaseVersion;  // "ReleaseVersion", empty when missing
};
template <typename V, typename S, fields::Of<S, DriverRegistryValues> = 0>
void Fields(V& visit, S& r) {
    visit("opened", r.opened);
    visit("driverVersion", r.driverVersion, fields::Most(kMaxSourceText));
    visit("releaseVersion", r.releaseVersion, fields::Most(kMaxSourceText));
}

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
template <typename V, typename S, fields::Of<S, AdapterAnswers> = 0>
void Fields(V& visit, S& a) {
    visit("controllerQuery", a.controllers);
    visit("displaysRead", a.displaysRead);
    visit("displayDevices", a.displays);
    visit("registry", a.registry, fields::Most(kMaxSourceList).Each(kMaxSourceText));
}

}  // namespace quorvel
