// The inventory's machine on Windows: Win32_VideoController through WMI, the display
// devices of user32 (looked up at run time), and the drivers' registry keys.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cwchar>
#include <vector>

#include "adapters/inventory.h"

namespace quorvel {
namespace {

// Every COM pointer and string of the query goes away on every path.
template <typename T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p != nullptr) p->Release();
    }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const wchar_t* text) : s(SysAllocString(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
};

struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// A management service that hangs must not hold the run (and the installer waiting on it).
constexpr long kFetchTimeoutMs = 20000;

PropertyValue ReadProperty(IWbemClassObject* object, const wchar_t* name) {
    Variant value;
    if (FAILED(object->Get(name, 0, &value.v, nullptr, nullptr))) return PropertyValue::Failed();
    switch (V_VT(&value.v)) {
        case VT_EMPTY:
        case VT_NULL: return PropertyValue{};
        case VT_BSTR: {
            const BSTR text = V_BSTR(&value.v);
            if (text == nullptr) return PropertyValue::OfText(std::wstring());
            // A string with an embedded zero ends there, as every reader of it would see it.
            return PropertyValue::OfText(std::wstring(text, wcsnlen(text, SysStringLen(text))));
        }
        case VT_I4: return PropertyValue::OfInteger(static_cast<int32_t>(V_I4(&value.v)));
        case VT_UI4: return PropertyValue::OfInteger(static_cast<int32_t>(V_UI4(&value.v)));
        default: {
            Variant converted;
            if (FAILED(VariantChangeType(&converted.v, &value.v, 0, VT_UI4))) {
                return PropertyValue{PropertyValue::Kind::Other, {}, 0};
            }
            return PropertyValue::OfInteger(static_cast<int32_t>(V_UI4(&converted.v)));
        }
    }
}

ControllerProperties ReadController(IWbemClassObject* object) {
    ControllerProperties controller;
    controller.configManagerErrorCode = ReadProperty(object, L"ConfigManagerErrorCode");
    controller.caption = ReadProperty(object, L"Caption");
    controller.adapterRam = ReadProperty(object, L"AdapterRAM");
    controller.driverDate = ReadProperty(object, L"DriverDate");
    controller.driverVersion = ReadProperty(object, L"DriverVersion");
    controller.pnpDeviceId = ReadProperty(object, L"PNPDeviceID");
    return controller;
}

ControllerQuery QueryWmi() {
    ControllerQuery query;
    if (FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr))) {
        query.failure = ControllerQuery::Failure::Security;
        return query;
    }
    ComRef<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator.p))) ||
        locator.p == nullptr) {
        query.failure = ControllerQuery::Failure::Locator;
        return query;
    }
    ComRef<IWbemServices> services;
    {
        Bstr nameSpace(L"root\\cimv2");
        if (nameSpace.s == nullptr ||
            FAILED(locator.p->ConnectServer(nameSpace.s, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                            nullptr, nullptr, &services.p)) ||
            services.p == nullptr) {
            query.failure = ControllerQuery::Failure::Connect;
            return query;
        }
    }
    ComRef<IEnumWbemClassObject> results;
    {
        Bstr language(L"WQL");
        Bstr text(L"SELECT * FROM Win32_VideoController");
        if (language.s == nullptr || text.s == nullptr ||
            FAILED(services.p->ExecQuery(language.s, text.s, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, &results.p)) ||
            results.p == nullptr) {
            query.failure = ControllerQuery::Failure::Query;
            return query;
        }
    }
    IWbemClassObject* objects[10] = {};
    ULONG returned = 0;
    const HRESULT fetched = results.p->Next(kFetchTimeoutMs, 10, objects, &returned);
    if (returned > 10) returned = 10;
    // A service that has not delivered in time is as good as none: what arrived until then
    // may be only some of the controllers.
    if (FAILED(fetched) || fetched == WBEM_S_TIMEDOUT || returned == 0) {
        for (ULONG i = 0; i < returned; ++i) {
            if (objects[i] != nullptr) objects[i]->Release();
        }
        query.failure = ControllerQuery::Failure::Fetch;
        return query;
    }
    for (ULONG i = 0; i < returned; ++i) {
        if (objects[i] == nullptr) continue;
        query.controllers.push_back(ReadController(objects[i]));
        objects[i]->Release();
    }
    return query;
}

using EnumDisplayDevicesFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PDISPLAY_DEVICEW, DWORD);

// Far beyond any real machine; only a misbehaving enumeration gets here.
constexpr DWORD kMaxDisplayDevices = 4096;

std::wstring FixedText(const wchar_t* text, size_t capacity) { return std::wstring(text, wcsnlen(text, capacity)); }

}  // namespace

namespace adapter_source {

// Windows reads video memory from the management service: NVML is never asked.
std::vector<std::string> NvidiaMemoryAddresses() { return {}; }
NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>&) { return NvidiaMemoryAnswers{}; }

ControllerQuery QueryControllers(const NvidiaMemoryQuery&) {
    // Whether this thread was already in an apartment does not matter to the query.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ControllerQuery query = QueryWmi();
    if (SUCCEEDED(initialised)) CoUninitialize();
    return query;
}

DisplayDeviceList EnumerateDisplayDevices() {
    DisplayDeviceList list;
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) {
        list.status = DisplayDeviceList::Status::ModuleMissing;
        return list;
    }
    const auto enumerate =
        reinterpret_cast<EnumDisplayDevicesFn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnumDisplayDevicesW")));
    if (enumerate == nullptr) {
        list.status = DisplayDeviceList::Status::EntryMissing;
        FreeLibrary(user32);
        return list;
    }
    for (DWORD index = 0; index < kMaxDisplayDevices; ++index) {
        DISPLAY_DEVICEW device;
        ZeroMemory(&device, sizeof device);
        device.cb = sizeof device;
        if (!enumerate(nullptr, index, &device, 0)) break;
        DisplayDevice entry;
        entry.stateFlags = device.StateFlags;
        entry.deviceId = FixedText(device.DeviceID, sizeof device.DeviceID / sizeof device.DeviceID[0]);
        entry.deviceKey = FixedText(device.DeviceKey, sizeof device.DeviceKey / sizeof device.DeviceKey[0]);
        list.devices.push_back(entry);
    }
    FreeLibrary(user32);
    return list;
}

namespace {

// The value's bytes read as UTF-16 text up to its first zero, whatever type the registry
// gives it. A value too long for a fixed buffer is read whole; the caller decides the cut.
std::wstring ReadValueText(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return {};
    if (size > 64 * 1024) size = 64 * 1024;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
        ERROR_SUCCESS) {
        return {};
    }
    const size_t units = got / sizeof(wchar_t);
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), units < buffer.size() ? units : buffer.size()));
}

}  // namespace

DriverRegistryValues ReadDriverRegistry(const std::wstring& subKey) {
    DriverRegistryValues values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return values;
    values.opened = true;
    values.driverVersion = ReadValueText(key, L"DriverVersion");
    if (values.driverVersion.empty()) values.releaseVersion = ReadValueText(key, L"ReleaseVersion");
    RegCloseKey(key);
    return values;
}

}  // namespace adapter_source
}  // namespace quorvel
