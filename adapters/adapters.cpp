// The adapter inventory: which controllers the machine has, which drive the desktop, and the
// checks the probes make on them. Decisions only; the machine is read through adapter_source.
#include <cwchar>

#include "adapters/adapters.h"
#include "adapters/inventory.h"
#include "report/report.h"
#include "common/text.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

constexpr size_t kMaxControllers = 10;
constexpr size_t kDeviceIdUnits = 128;
constexpr size_t kRegistryValueUnits = 100;
constexpr wchar_t kRegistryMachinePrefix[] = L"\\Registry\\Machine\\";
constexpr size_t kRegistryMachinePrefixLength = 18;

// A count of bytes written as text: only plain decimal digits (blanks around them allowed)
// within 32 bits count; anything else is no usable count.
uint32_t ByteCountFromText(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == L' ') ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    while (i < text.size() && text[i] == L' ') ++i;
    if (digits == 0 || i != text.size()) return 0;
    return static_cast<uint32_t>(value);
}

uint32_t AdapterRamBytes(const PropertyValue& value) {
    switch (value.kind) {
        case PropertyValue::Kind::Integer: return static_cast<uint32_t>(value.integer);
        case PropertyValue::Kind::Text: return ByteCountFromText(value.text);
        default: return 0;
    }
}

void WriteFailure(ControllerQuery::Failure failure) {
    switch (failure) {
        case ControllerQuery::Failure::Security: ReportPrint(L"Error security problem ! \n\n"); break;
        case ControllerQuery::Failure::Locator: ReportPrint(L"Error connecting to WMI ! \n\n"); break;
        case ControllerQuery::Failure::Connect: ReportPrint(L"Error connecting to service ! \n\n"); break;
        case ControllerQuery::Failure::Query: ReportPrint(L"Error query controller ! \n\n"); break;
        case ControllerQuery::Failure::Fetch: ReportPrint(L"Error enumerating devices ! \n\n"); break;
        case ControllerQuery::Failure::None: break;
    }
}

}  // namespace

std::vector<AdapterRecord>& AdapterInventory() {
    static std::vector<AdapterRecord> inventory;
    return inventory;
}

void ParseDriverVersionText(const wchar_t* text, int32_t parts[4]) {
    wchar_t work[256];
    CopyTruncated(work, 256, text);
    for (wchar_t* p = work; *p != L'\0'; ++p) {
        if (*p == L'-') *p = L'.';
    }
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int filled = 0;
    wchar_t* p = work;
    while (*p != L'\0' && filled < 4) {
        if (*p == L'.') {
            ++p;
            continue;
        }
        wchar_t* end = p;
        while (*end != L'\0' && *end != L'.') ++end;
        const bool last = *end == L'\0';
        *end = L'\0';
        parts[filled++] = ParseDecimal(p);
        p = last ? end : end + 1;
    }
}

void NormalizeNvidiaVersion(AdapterRecord& record) {
    const uint32_t minor = static_cast<uint32_t>(record.driverVersion[2]);
    const uint32_t build = static_cast<uint32_t>(record.driverVersion[3]);
    record.driverVersion[0] = static_cast<int32_t>((minor % 10) * 100 + build / 100);
    record.driverVersion[1] = static_cast<int32_t>(build % 100);
    record.driverVersion[2] = 0;
    record.driverVersion[3] = 0;
}

uint32_t DriverDateFromText(const wchar_t* text) {
    wchar_t date[9] = {};
    size_t copied = 0;
    if (text != nullptr) {
        for (; copied < 8 && text[copied] != L'\0'; ++copied) date[copied] = text[copied];
    }
    if (copied != 8) return 0;
    return static_cast<uint32_t>(ParseDecimal(date));
}

int32_t LookupDisplayDriver(AdapterRecord& record) {
    const DisplayDeviceList list = adapter_source::EnumerateDisplayDevices();
    if (list.status == DisplayDeviceList::Status::ModuleMissing) {
        ReportPrint(L"dll not found !\n\n");
        return 0;
    }
    if (list.status == DisplayDeviceList::Status::EntryMissing) {
        ReportPrint(L"EnumDisplayDevicesW not found !\n\n");
        return 0;
    }
    for (const DisplayDevice& device : list.devices) {
        if ((device.stateFlags & kDisplayAttachedToDesktop) == 0) continue;
        if ((device.stateFlags & kDisplayMirroringDriver) != 0) continue;
        wchar_t deviceId[kDeviceIdUnits];
        CopyTruncated(deviceId, kDeviceIdUnits, device.deviceId.c_str());
        LowerAscii(deviceId);
        if (std::wcsstr(record.pnpDeviceId, deviceId) == nullptr) continue;

        record.active = 1;
        wchar_t key[kDeviceIdUnits];
        CopyTruncated(key, kDeviceIdUnits, device.deviceKey.c_str());
        if (key[0] == L'\0') return 1;
        const wchar_t* subKey = key;
        if (std::wcsncmp(key, kRegistryMachinePrefix, kRegistryMachinePrefixLength) == 0) {
            subKey = key + kRegistryMachinePrefixLength;
        }
        const DriverRegistryValues values = adapter_source::ReadDriverRegistry(subKey);
        if (!values.opened) return 2;
        // The values are read as into a 100-unit buffer: a longer text is cut, never overrun.
        wchar_t version[kRegistryValueUnits];
        CopyTruncated(version, kRegistryValueUnits, values.driverVersion.c_str());
        if (version[0] == L'\0') CopyTruncated(version, kRegistryValueUnits, values.releaseVersion.c_str());
        if (version[0] == L'\0') return 2;
        ParseDriverVersionText(version, record.driverVersion);
        return 2;
    }
    return 0;
}

int32_t QueryVideoControllers() {
    std::vector<AdapterRecord>& inventory = AdapterInventory();
    inventory.clear();

    const ControllerQuery query = adapter_source::QueryControllers();
    for (const std::wstring& notice : query.notices) ReportPrint(L"%s", notice);
    if (query.failure != ControllerQuery::Failure::None) {
        WriteFailure(query.failure);
        return -1;
    }

    int32_t activeCount = 0;
    int32_t failureMark = 0;
    const size_t count = query.controllers.size() < kMaxControllers ? query.controllers.size() : kMaxControllers;
    for (size_t i = 0; i < count; ++i) {
        const ControllerProperties& controller = query.controllers[i];
        AdapterRecord record;

        // A device the device manager reports a problem with is left out entirely; a code that
        // is not an integer says nothing about a problem.
        const PropertyValue& errorCode = controller.configManagerErrorCode;
        if (errorCode.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get ConfigManagerErrorCode ! \n\n");
            failureMark = -1;
        } else if (errorCode.kind == PropertyValue::Kind::Integer && errorCode.integer != 0) {
            continue;
        }

        if (controller.caption.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get caption ! \n\n");
            failureMark = -1;
        } else if (controller.caption.kind == PropertyValue::Kind::Text) {
            CopyTruncated(record.caption, 256, controller.caption.text.c_str());
            record.vendor = ClassifyVendor(record.caption);
        }

        if (controller.adapterRam.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get adapter RAM ! \n\n");
            failureMark = -1;
        } else {
            record.memoryMb = AdapterRamBytes(controller.adapterRam) >> 20;
        }

        if (controller.driverDate.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get driver date ! \n\n");
            failureMark = -1;
        } else if (controller.driverDate.kind == PropertyValue::Kind::Text) {
            record.driverDate = DriverDateFromText(controller.driverDate.text.c_str());
        }

        if (controller.driverVersion.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get driver version !\n\n");
            failureMark = -1;
        } else if (controller.driverVersion.kind == PropertyValue::Kind::Text) {
            ParseDriverVersionText(controller.driverVersion.text.c_str(), record.driverVersion);
        }

        if (controller.pnpDeviceId.kind == PropertyValue::Kind::ReadFailed) {
            ReportPrint(L"Error get device ID ! \n\n");
            failureMark = -1;
        } else if (controller.pnpDeviceId.kind == PropertyValue::Kind::Text) {
            CopyTruncated(record.pnpDeviceId, 256, controller.pnpDeviceId.text.c_str());
            LowerAscii(record.pnpDeviceId);
        }

        if (LookupDisplayDriver(record) != 0) {
            if (record.vendor == kVendorNvidia && query.windowsDriverVersions) NormalizeNvidiaVersion(record);
            ++activeCount;
        }
        inventory.push_back(record);
    }
    return activeCount != 0 ? activeCount : failureMark;
}

uint32_t ReportAdapters() {
    const int32_t activeCount = QueryVideoControllers();
    ReportPrint(L"%d active video adapters were found.\n", activeCount);
    bool intelActive = false;
    for (const AdapterRecord& record : AdapterInventory()) {
        if (record.active != 1) continue;
        ReportPrint(L"caption: %s \n", record.caption);
        if (record.vendor == kVendorIntel) intelActive = true;
    }
    return intelActive ? 0 : 1;
}

const AdapterRecord* FindAdapterByVendor(const std::vector<AdapterRecord>& inventory, VendorCode vendor) {
    for (const AdapterRecord& record : inventory) {
        if (record.vendor == vendor) return &record;
    }
    return nullptr;
}

const AdapterRecord* FindAdapterByVendor(VendorCode vendor) { return FindAdapterByVendor(AdapterInventory(), vendor); }

int32_t CheckAdapterMemory(VendorCode vendor) {
    const AdapterRecord* record = FindAdapterByVendor(vendor);
    if (record == nullptr) return 0;
    ReportPrint(L"Memory size on %s is : %d MB", record->caption, static_cast<int32_t>(record->memoryMb));
    if (record->memoryMb > 4094) ReportPrint(L" or more");
    ReportPrint(L"\n");
    // An integrated adapter shares system memory: its figure is shown but says nothing.
    if (vendor == kVendorIntel) return 2;
    if (record->memoryMb < 2000) {
        ReportPrint(L"Error! The memory is less than 2 GB !\n");
        return 0;
    }
    if (record->memoryMb < 4000) {
        ReportPrint(L"Warning! The memory is less than 4 GB !\n");
        return 1;
    }
    return 2;
}

bool CheckOpenGlDriverDate(VendorCode vendor, const SettingsValues& settings) {
    const AdapterRecord* record = FindAdapterByVendor(vendor);
    if (record == nullptr) return false;
    ReportPrint(L"Check %s (%s) \ndriver version: %d.%d.%d.%d\n", record->caption, record->pnpDeviceId,
                record->driverVersion[0], record->driverVersion[1], record->driverVersion[2],
                record->driverVersion[3]);
    uint32_t required = 0;
    if (!RequiredGlDriverDate(vendor, settings, required)) return false;
    return CheckDriverDate(record->driverDate, required);
}

}  // namespace quorvel
