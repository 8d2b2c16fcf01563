// The adapter inventory: which controllers the machine has, which drive the desktop, and the
// checks the probes make on them. Gathering asks the machine through adapter_source; the rules
// decide over those answers alone; the *Text functions turn findings into report lines.
#include <cwchar>

#include "adapters/adapters.h"

#include "report/report_lines.h"
#include "adapters/inventory.h"
#include "report/report.h"
#include "common/text.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

// Gathering and listing both stop after this many controllers, so an eleventh one is neither
// looked up nor listed.
constexpr size_t kMaxControllers = 10;
// Device ids and device keys are compared and stripped within this many units; a longer one is
// cut.
constexpr size_t kDeviceIdUnits = 128;
constexpr size_t kRegistryValueUnits = 100;
// Display devices give their keys under this prefix; stripping it, whose 18 units the next
// constant counts, leaves a path below HKEY_LOCAL_MACHINE, the root that ReadDriverRegistry opens
// on Windows.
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
        // Accumulated in 64 bits and checked after every digit, so the 32-bit bound is caught
        // before any wrap: "4294967295" gives 4294967295, "4294967296" gives 0.
        if (value > 0xFFFFFFFFull) return 0;
    }
    while (i < text.size() && text[i] == L' ') ++i;
    // Only spaces count as blanks; a sign, a tab or a unit suffix leaves characters over, so " 512
    // " gives 512 while "-5" and "512MB" give 0.
    if (digits == 0 || i != text.size()) return 0;
    return static_cast<uint32_t>(value);
}

// An integer keeps its 32 bits as unsigned, so a count above 2^31 stored as a negative int32 comes
// back whole (-1 gives 4294967295); empty, failed and other kinds give 0.
uint32_t AdapterRamBytes(const PropertyValue& value) {
    switch (value.kind) {
        case PropertyValue::Kind::Integer: return static_cast<uint32_t>(value.integer);
        case PropertyValue::Kind::Text: return ByteCountFromText(value.text);
        default: return 0;
    }
}

// Fetch and None share the fallback; the listing calls this only when the failure is not None.
AdapterMessage FailureMessage(ControllerQuery::Failure failure) {
    switch (failure) {
        case ControllerQuery::Failure::Security: return AdapterMessage::SecurityFailed;
        case ControllerQuery::Failure::Locator: return AdapterMessage::LocatorFailed;
        case ControllerQuery::Failure::Connect: return AdapterMessage::ConnectFailed;
        case ControllerQuery::Failure::Query: return AdapterMessage::QueryFailed;
        case ControllerQuery::Failure::Fetch:
        case ControllerQuery::Failure::None: break;
    }
    return AdapterMessage::FetchFailed;
}

// Every notice other than a missing library reads as an unreadable ID list.
AdapterMessage NoticeMessage(SourceNotice notice) {
    return notice == SourceNotice::PciLibraryMissing ? AdapterMessage::PciLibraryMissing
                                                     : AdapterMessage::PciListUnreadable;
}


// A controller the device manager reports a problem with is left out entirely; a code that
// is not an integer says nothing about a problem.
bool SkippedForItsProblem(const ControllerProperties& controller) {
    // A failed read, an empty value or a text code keeps the controller in.
    const PropertyValue& code = controller.configManagerErrorCode;
    return code.kind == PropertyValue::Kind::Integer && code.integer != 0;
}

// The smaller of the count delivered and 10; gathering and listing share it, so both walk the same
// controllers.
size_t ConsideredControllers(const ControllerQuery& query) {
    return query.controllers.size() < kMaxControllers ? query.controllers.size() : kMaxControllers;
}

}  // namespace

// Dashes count as dots, empty parts between dots are skipped and parts past the fourth are
// ignored: "31.0.15.3179" fills {31,0,15,3179}, "1-2..3" fills {1,2,3,0}; unfilled parts stay 0.
void ParseDriverVersionText(const wchar_t* text, int32_t parts[4]) {
    wchar_t work[256];
    // Parsing writes terminators into the text, so it works on a copy cut to 256 units and leaves
    // the caller's string as it was.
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
        // Whether this part ends the text has to be known before its end is overwritten with a
        // terminator; the next part then starts after the dot, or stays at the end.
        const bool last = *end == L'\0';
        *end = L'\0';
        parts[filled++] = ParseDecimal(p);
        p = last ? end : end + 1;
    }
}

// The last digit of the third part and the whole fourth part make NVIDIA's own number:
// 31.0.15.3179 has minor 15 and build 3179, so 5*100 + 31 and 79 give 531.79.0.0.
void NormalizeNvidiaVersion(AdapterRecord& record) {
    const uint32_t minor = static_cast<uint32_t>(record.driverVersion[2]);
    const uint32_t build = static_cast<uint32_t>(record.driverVersion[3]);
    record.driverVersion[0] = static_cast<int32_t>((minor % 10) * 100 + build / 100);
    record.driverVersion[1] = static_cast<int32_t>(build % 100);
    record.driverVersion[2] = 0;
    record.driverVersion[3] = 0;
}

// Only the first 8 characters are parsed, the yyyymmdd part of the property; a null text or one
// shorter than 8 gives 0.
uint32_t DriverDateFromText(const wchar_t* text) {
    wchar_t date[9] = {};
    size_t copied = 0;
    if (text != nullptr) {
        for (; copied < 8 && text[copied] != L'\0'; ++copied) date[copied] = text[copied];
    }
    if (copied != 8) return 0;
    return static_cast<uint32_t>(ParseDecimal(date));
}

// Gathering and lookup both key the registry answers by this result, so the two derive it the same
// way.
std::wstring DisplayRegistrySubKey(const DisplayDevice& device) {
    // The key is read as into a 128-unit field: a longer path is cut, never overrun.
    wchar_t key[kDeviceIdUnits];
    CopyTruncated(key, kDeviceIdUnits, device.deviceKey.c_str());
    // Only a key starting with the whole prefix is stripped; any other path is returned as cut.
    if (std::wcsncmp(key, kRegistryMachinePrefix, kRegistryMachinePrefixLength) == 0) {
        return key + kRegistryMachinePrefixLength;
    }
    return key;
}

// A device counts only when it is attached to the desktop and is not a mirroring driver.
bool DrivesDesktop(const DisplayDevice& device) {
    return (device.stateFlags & kDisplayAttachedToDesktop) != 0 && (device.stateFlags & kDisplayMirroringDriver) == 0;
}

// Asks in the order BuildAdapterListing reads: controllers first, display devices only when some
// controller will be looked up, and registry values only for desktop devices with a key.
AdapterAnswers GatherAdapterAnswers(const NvidiaMemoryQuery& nvidiaMemory) {
    AdapterAnswers answers;
    answers.controllers = adapter_source::QueryControllers(nvidiaMemory);
    // On a failed query nothing else is asked; the listing reports only the failure.
    if (answers.controllers.failure != ControllerQuery::Failure::None) return answers;
    // Skipped controllers are never looked up, so with none left the display devices are not
    // enumerated and displaysRead stays false.
    bool anyLookedUp = false;
    for (size_t i = 0; i < ConsideredControllers(answers.controllers); ++i) {
        if (!SkippedForItsProblem(answers.controllers.controllers[i])) anyLookedUp = true;
    }
    if (!anyLookedUp) return answers;
    answers.displays = adapter_source::EnumerateDisplayDevices();
    // Set even when the enumeration failed, so that LookupDisplayDriver can report the missing
    // module or entry.
    answers.displaysRead = true;
    if (answers.displays.status != DisplayDeviceList::Status::Ok) return answers;
    for (const DisplayDevice& device : answers.displays.devices) {
        if (!DrivesDesktop(device)) continue;
        // A key that is empty or starts with a zero unit reads as no key, the same test
        // LookupDisplayDriver makes.
        if (device.deviceKey.empty() || device.deviceKey[0] == L'\0') continue;
        const std::wstring subKey = DisplayRegistrySubKey(device);
        // Devices sharing one sub-key cause a single registry read.
        if (answers.registry.count(subKey) != 0) continue;
        answers.registry[subKey] = adapter_source::ReadDriverRegistry(subKey);
    }
    return answers;
}

// Returns 0 when nothing was enumerated or no desktop device matches, 1 when one matches without a
// key, and 2 when one matches with a key, whatever its registry gave; the first match wins.
int32_t LookupDisplayDriver(AdapterRecord& record, const AdapterAnswers& answers,
                            std::vector<AdapterMessage>& messages) {
    if (!answers.displaysRead) return 0;
    const DisplayDeviceList& list = answers.displays;
    // Called once per kept controller, so a failed enumeration adds its message once for each of
    // them.
    if (list.status == DisplayDeviceList::Status::ModuleMissing) {
        messages.push_back(AdapterMessage::DisplayModuleMissing);
        return 0;
    }
    if (list.status == DisplayDeviceList::Status::EntryMissing) {
        messages.push_back(AdapterMessage::DisplayEntryMissing);
        return 0;
    }
    for (const DisplayDevice& device : list.devices) {
        if (!DrivesDesktop(device)) continue;
        // The device id is cut to 128 units and lowered, then searched for anywhere inside the
        // record's lowered PnP id, so a shorter id matches any PnP id containing it.
        wchar_t deviceId[kDeviceIdUnits];
        CopyTruncated(deviceId, kDeviceIdUnits, device.deviceId.c_str());
        LowerAscii(deviceId);
        if (std::wcsstr(record.pnpDeviceId, deviceId) == nullptr) continue;

        // Marked active before the registry is consulted: a match counts even when its key cannot
        // be read.
        record.active = 1;
        if (device.deviceKey.empty() || device.deviceKey[0] == L'\0') return 1;
        const auto found = answers.registry.find(DisplayRegistrySubKey(device));
        // An unopened or unread key leaves the version taken from the controller property.
        if (found == answers.registry.end() || !found->second.opened) return 2;
        const DriverRegistryValues& values = found->second;
        // The values are read as into a 100-unit buffer: a longer text is cut, never overrun.
        wchar_t version[kRegistryValueUnits];
        CopyTruncated(version, kRegistryValueUnits, values.driverVersion.c_str());
        // DriverVersion wins; ReleaseVersion is used only when the former is empty after the cut.
        if (version[0] == L'\0') CopyTruncated(version, kRegistryValueUnits, values.releaseVersion.c_str());
        if (version[0] == L'\0') return 2;
        // A registry version replaces the one parsed from the controller property.
        ParseDriverVersionText(version, record.driverVersion);
        return 2;
    }
    return 0;
}

AdapterListing BuildAdapterListing(const AdapterAnswers& answers) {
    AdapterListing listing;
    const ControllerQuery& query = answers.controllers;
    // Source notices come first and stay even when the query failed.
    for (const SourceNotice notice : query.notices) listing.messages.push_back(NoticeMessage(notice));
    if (query.failure != ControllerQuery::Failure::None) {
        listing.messages.push_back(FailureMessage(query.failure));
        // A failed query gives -1 and an empty inventory.
        listing.activeCount = -1;
        return listing;
    }

    int32_t activeCount = 0;
    // Once any property read fails this stays -1 for the rest of the listing.
    int32_t failureMark = 0;
    std::vector<AdapterMessage>& messages = listing.messages;
    for (size_t i = 0; i < ConsideredControllers(query); ++i) {
        const ControllerProperties& controller = query.controllers[i];
        AdapterRecord record;

        // A controller with a problem code adds neither record nor message and is never looked up.
        if (SkippedForItsProblem(controller)) continue;
        // A failed error-code read is reported, but the controller is still listed.
        if (controller.configManagerErrorCode.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::ErrorCodeUnread);
            failureMark = -1;
        }

        if (controller.caption.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::CaptionUnread);
            failureMark = -1;
        } else if (controller.caption.kind == PropertyValue::Kind::Text) {
            CopyTruncated(record.caption, 256, controller.caption.text.c_str());
            // The vendor comes from the caption alone; a controller without a text caption keeps
            // vendor 0.
            record.vendor = ClassifyVendor(record.caption);
        }

        if (controller.adapterRam.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::AdapterRamUnread);
            failureMark = -1;
        } else {
            // Bytes become MB by a shift of 20: 4293918720 gives 4095 and 2147483648 gives 2048;
            // an empty value gives 0.
            record.memoryMb = AdapterRamBytes(controller.adapterRam) >> 20;
        }

        if (controller.driverDate.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::DriverDateUnread);
            failureMark = -1;
        } else if (controller.driverDate.kind == PropertyValue::Kind::Text) {
            record.driverDate = DriverDateFromText(controller.driverDate.text.c_str());
        }

        if (controller.driverVersion.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::DriverVersionUnread);
            failureMark = -1;
        } else if (controller.driverVersion.kind == PropertyValue::Kind::Text) {
            ParseDriverVersionText(controller.driverVersion.text.c_str(), record.driverVersion);
        }

        if (controller.pnpDeviceId.kind == PropertyValue::Kind::ReadFailed) {
            messages.push_back(AdapterMessage::DeviceIdUnread);
            failureMark = -1;
        } else if (controller.pnpDeviceId.kind == PropertyValue::Kind::Text) {
            CopyTruncated(record.pnpDeviceId, 256, controller.pnpDeviceId.text.c_str());
            LowerAscii(record.pnpDeviceId);
        }

        if (LookupDisplayDriver(record, answers, messages) != 0) {
            // NVIDIA's version is rewritten only for matched adapters, and only when the query
            // says it delivers Windows-style versions.
            if (record.vendor == kVendorNvidia && query.windowsDriverVersions) NormalizeNvidiaVersion(record);
            ++activeCount;
        }
        // Unmatched records stay in the inventory with active 0, where later checks by vendor can
        // still find them.
        listing.inventory.push_back(record);
    }
    // A count of matched adapters wins over any failure: two matches give 2 even after a failed
    // read; with none, a failed read gives -1 and otherwise 0.
    listing.activeCount = activeCount != 0 ? activeCount : failureMark;
    return listing;
}

// Every enumerator has its own line; the blank line is reached only by a value outside the
// enumeration.
ReportLine AdapterMessageLine(AdapterMessage message) {
    switch (message) {
        case AdapterMessage::PciLibraryMissing: return line::kNoticePciLibraryMissing;
        case AdapterMessage::PciListUnreadable: return line::kNoticePciListUnreadable;
        case AdapterMessage::SecurityFailed: return line::kErrorSecurity;
        case AdapterMessage::LocatorFailed: return line::kErrorLocator;
        case AdapterMessage::ConnectFailed: return line::kErrorConnect;
        case AdapterMessage::QueryFailed: return line::kErrorQuery;
        case AdapterMessage::FetchFailed: return line::kErrorFetch;
        case AdapterMessage::ErrorCodeUnread: return line::kErrorErrorCode;
        case AdapterMessage::CaptionUnread: return line::kErrorCaption;
        case AdapterMessage::AdapterRamUnread: return line::kErrorAdapterRam;
        case AdapterMessage::DriverDateUnread: return line::kErrorDriverDate;
        case AdapterMessage::DriverVersionUnread: return line::kErrorDriverVersion;
        case AdapterMessage::DeviceIdUnread: return line::kErrorDeviceId;
        case AdapterMessage::DisplayModuleMissing: return line::kErrorDisplayModule;
        case AdapterMessage::DisplayEntryMissing: return line::kErrorDisplayEntry;
    }
    return line::kBlank;
}

std::wstring AdapterListingText(const AdapterListing& listing) {
    std::wstring text;
    for (const AdapterMessage message : listing.messages) {
        // Each message line is followed by a blank line.
        text += LineText(AdapterMessageLine(message)) + LineText(line::kBlank);
    }
    text += LineText(line::kActiveAdapters, listing.activeCount);
    for (const AdapterRecord& record : listing.inventory) {
        // Only matched adapters are named, one caption line each.
        if (record.active == 1) text += LineText(line::kCaption, record.caption);
    }
    return text;
}

bool IntelAdapterAbsent(const std::vector<AdapterRecord>& inventory) {
    for (const AdapterRecord& record : inventory) {
        if (record.active == 1 && record.vendor == kVendorIntel) return false;
    }
    return true;
}

const AdapterRecord* FindAdapterByVendor(const std::vector<AdapterRecord>& inventory, VendorCode vendor) {
    for (const AdapterRecord& record : inventory) {
        if (record.vendor == vendor) return &record;
    }
    return nullptr;
}

// Judges the first record of the vendor, active or not, against strict bounds: 1024 MB gives class
// 0, 2000 gives 1, 3999 gives 1 and 4000 gives 2.
AdapterMemoryFinding DecideAdapterMemory(const std::vector<AdapterRecord>& inventory, VendorCode vendor) {
    AdapterMemoryFinding finding;
    const AdapterRecord* record = FindAdapterByVendor(inventory, vendor);
    if (record == nullptr) return finding;
    finding.found = true;
    finding.record = *record;
    // An integrated adapter shares system memory: its figure is shown but says nothing.
    if (vendor == kVendorIntel) {
        finding.memoryClass = 2;
    } else if (record->memoryMb < kAdapterMemoryErrorMb) {
        finding.memoryClass = 0;
        finding.message = AdapterMemoryFinding::Message::Below2Gb;
    } else if (record->memoryMb < kAdapterMemoryWarningMb) {
        finding.memoryClass = 1;
        finding.message = AdapterMemoryFinding::Message::Below4Gb;
    } else {
        finding.memoryClass = 2;
    }
    return finding;
}

// Nothing is written when no record was found. A 32-bit byte count shifted by 20 tops out at 4095
// MB, the only figure above 4094, and that one alone takes the "or more" line.
std::wstring AdapterMemoryText(const AdapterMemoryFinding& finding) {
    if (!finding.found) return {};
    // The property cannot express 4 GiB or more: its largest figure means at least that.
    std::wstring text = LineText(finding.record.memoryMb > 4094 ? line::kMemorySizeOrMore : line::kMemorySize,
                                 finding.record.caption, static_cast<int32_t>(finding.record.memoryMb));
    // The shortfall line follows the size line; a finding without a message adds nothing.
    switch (finding.message) {
        case AdapterMemoryFinding::Message::Below2Gb: text += LineText(line::kMemoryBelow2Gb); break;
        case AdapterMemoryFinding::Message::Below4Gb: text += LineText(line::kMemoryBelow4Gb); break;
        case AdapterMemoryFinding::Message::None: break;
    }
    return text;
}

// Uses the first record of the vendor, active or not.
GlDriverDateFinding DecideOpenGlDriverDate(const std::vector<AdapterRecord>& inventory, VendorCode vendor,
                                           const SettingsValues& settings) {
    GlDriverDateFinding finding;
    const AdapterRecord* record = FindAdapterByVendor(inventory, vendor);
    if (record == nullptr) return finding;
    finding.record = *record;
    // RequiredGlDriverDate fills requiredDate; when it reports no date, whatever it left there is
    // cleared to 0.
    if (!RequiredGlDriverDate(vendor, settings, finding.requiredDate)) {
        finding.outcome = GlDriverDateFinding::Outcome::NoRequiredDate;
        finding.requiredDate = 0;
        return finding;
    }
    finding.outcome = GlDriverDateFinding::Outcome::Checked;
    // The finding carries the settings key the required date was taken from.
    finding.requiredDateKey = VendorSettingKey(vendor, VendorSetting::GlDriverDate);
    finding.recentEnough = DriverDateRecentEnough(record->driverDate, finding.requiredDate);
    return finding;
}

std::wstring OpenGlDriverDateText(const GlDriverDateFinding& finding) {
    // A named adapter with no required date still gets its adapter and version lines, only without
    // the date check.
    if (finding.outcome == GlDriverDateFinding::Outcome::NoAdapter) return {};
    const AdapterRecord& record = finding.record;
    std::wstring text = LineText(line::kCheckAdapter, record.caption, record.pnpDeviceId) +
                        LineText(line::kDriverVersion, record.driverVersion[0], record.driverVersion[1],
                                 record.driverVersion[2], record.driverVersion[3]);
    if (finding.outcome == GlDriverDateFinding::Outcome::Checked) {
        text += DriverDateCheckText(record.driverDate, finding.requiredDate);
    }
    return text;
}

}  // namespace quorvel
