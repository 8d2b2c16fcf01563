// The summary of a fleet's reports: one row per file, then totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture.h"
#include "support/report_parser.h"

namespace quorvel::support {

// The computer and the local time a report's file name holds:
// "quorvel_<computer>_<y>-<m>-<d>_<hhmm>.txt". The computer name may itself hold "_".
struct ReportFileName {
    std::string computer;
    std::string date;  // "2024-10-01 09:05"
};
std::optional<ReportFileName> ParseReportFileName(std::string_view fileName);

struct SummaryRow {
    struct Device {
        std::optional<std::string> name;
        std::string verdict;  // DeviceVerdictText
        // From a capture: the name of the first requirement the device does not meet, when
        // the device was asked everything and misses one.
        std::optional<std::string> firstMissing;
    };
    // From a capture: an adapter that drives the desktop, as the inventory holds it.
    struct Adapter {
        std::string caption;        // lower case, as the report shows it
        std::string driverVersion;  // "31.0.15.3623"
        uint32_t driverDate = 0;    // yyyymmdd
    };
    std::string file;  // as the user named it, UTF-8
    std::string computer, date;
    uint32_t word = 0;
    bool supported = false;
    bool openGlContext = false;
    std::string glVendor, glRenderer, glVersion;
    std::vector<Device> devices;
    bool remote = false;
    // "crashed (signal 11)", "no answer within 20 s", or "ended abnormally" when only the
    // word says so.
    std::optional<std::string> glAbnormal, vkAbnormal;
    bool fromCapture = false;
    std::vector<Adapter> adapters;
};

SummaryRow MakeSummaryRow(const std::string& file, const Report& report);
// A capture's row: what its replay's report shows (ShownReport), as for any report, with the
// computer and time from the capture, the active adapters and the devices' first missing
// requirements.
SummaryRow MakeCaptureRow(const std::string& file, const Report& replayed, const Capture& capture,
                          const RunRecord& record);

// "0" or "0x<hex>", as the report's return line shows the word.
std::string WordText(uint32_t word);
// "supported" when the word has a supported bit, else "not supported".
const char* VerdictText(uint32_t word);

enum class SummaryFormat { Table, Csv, Jsonl };

// Rows go out as they come for csv and jsonl (constant memory); the table needs every row's
// width first, so it keeps them and writes them sorted by file at Finish.
class SummaryWriter {
public:
    SummaryWriter(SummaryFormat format, std::ostream& out);
    void Add(const SummaryRow& row);
    // A file that could not be read or parsed: counted in the totals only.
    void AddUnreadable() { ++unreadable_; }
    // The table (when buffered) and the totals.
    void Finish();

private:
    void Count(const SummaryRow& row);

    SummaryFormat format_;
    std::ostream& out_;
    std::vector<SummaryRow> table_;
    size_t files_ = 0;
    size_t unreadable_ = 0;
    size_t supported_ = 0;
    size_t updateWouldHelp_ = 0;
    // By the OpenGL vendor's class (kVendorClasses), so the totals stay a few numbers
    // whatever the reports say.
    size_t vendors_[6] = {};
};

}  // namespace quorvel::support
