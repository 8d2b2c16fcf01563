// The adapter inventory: the machine's video controllers, which of them drive the desktop, and
// the checks the probes ask of them. Gathering (GatherAdapterAnswers) only asks the machine;
// the rules are pure functions from those answers to findings that carry their reasons; only
// the *Text functions hold report texts, and none of these functions writes to the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/answers.h"
#include "common/vendor.h"
#include "report/report_lines.h"

namespace quorvel {

struct SettingsValues;

struct AdapterRecord {
    uint8_t active = 0;
    VendorCode vendor = 0;
    wchar_t caption[256] = {};        // lower case
    uint32_t memoryMb = 0;
    int32_t driverVersion[4] = {};
    uint32_t driverDate = 0;          // yyyymmdd
    wchar_t pnpDeviceId[256] = {};    // lower case
};

// Asks the platform for everything the listing reads (controllers, then the display devices,
// then the registry keys of the display devices that can drive the desktop).
// nvidiaMemory answers for NVML (see ProbeSource::NvidiaMemory); without it no memory figure
// comes from NVML.
AdapterAnswers GatherAdapterAnswers(const NvidiaMemoryQuery& nvidiaMemory = NvidiaMemoryQuery());

// The error and notice lines of the listing, in report order.
enum class AdapterMessage {
    PciLibraryMissing,
    PciListUnreadable,
    SecurityFailed,
    LocatorFailed,
    ConnectFailed,
    QueryFailed,
    FetchFailed,
    ErrorCodeUnread,
    CaptionUnread,
    AdapterRamUnread,
    DriverDateUnread,
    DriverVersionUnread,
    DeviceIdUnread,
    DisplayModuleMissing,
    DisplayEntryMissing,
};

struct AdapterListing {
    std::vector<AdapterMessage> messages;
    // The number of active adapters when there are any; else 0, or -1 when a step or a
    // property read failed.
    int32_t activeCount = 0;
    // At most 10 records, in the order the controllers were delivered; the run's inventory,
    // never changed afterwards.
    std::vector<AdapterRecord> inventory;
};

AdapterListing BuildAdapterListing(const AdapterAnswers& answers);
// The line of a message; a blank line follows it in the listing.
ReportLine AdapterMessageLine(AdapterMessage message);
// The messages, the count line and one caption line per active adapter.
std::wstring AdapterListingText(const AdapterListing& listing);
// True when no active adapter is Intel's (also for an empty inventory).
bool IntelAdapterAbsent(const std::vector<AdapterRecord>& inventory);

// The first record of that vendor, active or not; null when there is none.
const AdapterRecord* FindAdapterByVendor(const std::vector<AdapterRecord>& inventory, VendorCode vendor);

// The OpenGL adapter's memory bounds: below the first it is too little, below the second a
// warning.
constexpr uint32_t kAdapterMemoryErrorMb = 2000;
constexpr uint32_t kAdapterMemoryWarningMb = 4000;

struct AdapterMemoryFinding {
    enum class Message { None, Below2Gb, Below4Gb };
    bool found = false;   // false: no record of that vendor, and nothing to say
    AdapterRecord record;  // the record judged, when found; record.memoryMb is the memory found
    // 0: no record, or under 2000 MB; 1: under 4000 MB; 2: enough, or Intel's (never judged).
    int32_t memoryClass = 0;
    Message message = Message::None;

    // The bound the memory fell short of, in MB: 2000 or 4000; 0 when it met both, or was not
    // judged (Intel's adapters share system memory).
    uint32_t MissedBoundMb() const {
        return message == Message::Below2Gb   ? kAdapterMemoryErrorMb
               : message == Message::Below4Gb ? kAdapterMemoryWarningMb
                                              : 0;
    }
};
AdapterMemoryFinding DecideAdapterMemory(const std::vector<AdapterRecord>& inventory, VendorCode vendor);
std::wstring AdapterMemoryText(const AdapterMemoryFinding& finding);

struct GlDriverDateFinding {
    enum class Outcome {
        NoAdapter,       // no record of that vendor: nothing is said
        NoRequiredDate,  // the adapter is named, but the vendor has no OpenGL date to meet
        Checked,
    };
    Outcome outcome = Outcome::NoAdapter;
    AdapterRecord record;  // the record whose version and date (record.driverDate) were used
    uint32_t requiredDate = 0;
    std::wstring requiredDateKey;  // the settings key the required date comes from, when Checked
    bool recentEnough = false;  // the verdict; false unless Checked
};
GlDriverDateFinding DecideOpenGlDriverDate(const std::vector<AdapterRecord>& inventory, VendorCode vendor,
                                           const SettingsValues& settings);
std::wstring OpenGlDriverDateText(const GlDriverDateFinding& finding);

}  // namespace quorvel
