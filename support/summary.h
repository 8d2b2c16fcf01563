// The summary of a fleet's reports: one row per file (or, with --latest, per computer), then
// totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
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
    std::string date;    // "2024-10-01 09:05"
    int64_t minute = 0;  // 202410010905: orders the dates
};
std::optional<ReportFileName> ParseReportFileName(std::string_view fileName);

struct SummaryRow {
    struct Device {
        std::optional<std::string> name;
        std::string verdict;  // DeviceVerdictText
        // From a capture: the name of the first requirement the device does not meet, when
        // the device was asked everything and misses one.
        std::optional<std::string> firstMissing;
        // 0 to 3 as the device's memory lines show it; absent when the probe ended before them.
        std::optional<int32_t> memoryClass;
    };
    // From a capture: an adapter that drives the desktop, as the inventory holds it.
    struct Adapter {
        std::string caption;        // lower case, as the report shows it
        std::string driverVersion;  // "31.0.15.3623"
        uint32_t driverDate = 0;    // yyyymmdd
    };
    std::string file;  // as the user named it, UTF-8
    std::string computer, date;
    // computer and date name the machine and the minute (a report's own file name, a capture's
    // document), so that --latest may merge the row with others of that computer.
    bool identified = false;
    int64_t minute = 0;  // as ReportFileName::minute
    uint32_t word = 0;
    bool supported = false;
    bool openGlContext = false;
    std::string glVendor, glRenderer, glVersion;
    std::vector<Device> devices;
    bool remote = false;  // the report's line, which the word drops with a refused OpenGL vendor
    // Read from the report's lines for the same reason: the switchable-graphics line, and the
    // OpenGL memory check's class (0 to 2; absent without a context).
    bool switchable = false;
    std::optional<int32_t> glMemoryClass;
    // Every vendor (VendorCode bits) quorvel judged: the OpenGL context's vendor and the Vulkan
    // devices the settings allow (those found supported, and those whose name says the vendor).
    // What --vendor matches; an adapter that was only listed, or a device of a vendor the
    // settings refuse, does not count.
    uint32_t vendorsSeen = 0;
    // "crashed (signal 11)", "no answer within 20 s", or "ended abnormally" when only the
    // word says so.
    std::optional<std::string> glAbnormal, vkAbnormal;
    bool fromCapture = false;
    std::vector<Adapter> adapters;
    // Why an interface is not supported, in one reason: explain's main reason (MainReason),
    // its kind ("driver-too-old") and its text. Absent when the interface is supported.
    struct Reason {
        std::string kind, text;
    };
    std::optional<Reason> glMainReason, vkMainReason;
};

SummaryRow MakeSummaryRow(const std::string& file, const Report& report);
// A capture's row: what its replay shows (CapturedReport: the report's values with the
// drivers' texts as the capture keeps them), as for any report, with the computer and time
// from the capture, the active adapters and the devices' first missing requirements.
SummaryRow MakeCaptureRow(const std::string& file, const Report& replayed, const Capture& capture,
                          const RunRecord& record);

// The OpenGL vendor classes of the totals, in the order they are shown: NVIDIA, AMD, Intel,
// Microsoft, other, then "no OpenGL context".
extern const char* const kVendorClasses[6];
// The class (0 to 4) of a vendor's or a device's name, by its first vendor fragment.
size_t VendorClassOf(const std::string& name);
// The class of a row's OpenGL vendor, 5 without a context.
size_t VendorClass(const SummaryRow& row);

// "0" or "0x<hex>", as the report's return line shows the word.
std::string WordText(uint32_t word);
// "supported" when the word has a supported bit, else "not supported".
const char* VerdictText(uint32_t word);

enum class SummaryFormat { Table, Csv, Jsonl, Html };

class FleetPage;

struct SummaryOptions {
    SummaryFormat format = SummaryFormat::Table;
    // One row per identified computer, its newest; of one minute, a capture's before a report's.
    bool latest = false;
    std::optional<bool> supported;  // --verdict
    uint32_t vendor = 0;            // --vendor, a VendorCode; 0 for all
    bool wide = false;              // --wide: every column in the table, none cut
};

// The VendorCode of a --vendor name ("nvidia", "AMD", "Intel", "Microsoft"); 0 for any other.
uint32_t VendorFromName(std::string_view name);

// Rows go out as they come for csv and jsonl (constant memory); the table needs every row's
// width first, so it keeps them and writes them in the order they came at Finish. With latest, rows
// of identified computers wait for Finish, one per computer. The totals count the rows
// written; for csv and jsonl they go to totals (standard error), so the output is rows only.
// The page (html) is written at Finish from what it kept of every row; its totals go to
// totals too, so the output is the page alone.
class SummaryWriter {
public:
    SummaryWriter(const SummaryOptions& options, std::ostream& out, std::ostream& totals);
    ~SummaryWriter();
    void Add(SummaryRow row);
    // A file that could not be read or parsed: counted in the totals only.
    void AddUnreadable();
    // The rows kept back, the table (when buffered) or the page, and the totals.
    void Finish();

private:
    // What the filters and the totals read of a row.
    struct Tally {
        bool supported = false;
        bool updateCouldHelp = false;
        uint32_t vendorsSeen = 0;
        size_t vendorClass = 0;
    };
    // What --latest keeps of a computer's newest row until Finish. csv and jsonl keep the line
    // they will write, which costs a third of the row's own strings (over 100,000 computers
    // that is the difference between some 50 MB and 130 MB); the table and the page, which
    // keep every row anyway, keep the row.
    struct Kept {
        int64_t minute = 0;
        bool fromCapture = false;
        Tally tally;
        std::string line;
        std::unique_ptr<SummaryRow> row;
    };
    static Tally TallyOf(const SummaryRow& row);
    Kept Keep(SummaryRow row) const;
    // Applies the filters; counts the row when it is shown.
    bool Counted(const Tally& tally);
    void Emit(const SummaryRow& row);

    SummaryOptions options_;
    std::ostream& out_;
    std::ostream& totals_;
    std::vector<SummaryRow> table_;
    std::unique_ptr<FleetPage> page_;  // Html: the page keeps what it shows until Finish
    // --latest: computer -> the newest row so far.
    std::map<std::string, Kept> latest_;
    size_t rows_ = 0;
    size_t unreadable_ = 0;
    size_t supported_ = 0;
    size_t updateWouldHelp_ = 0;
    // By the OpenGL vendor's class (kVendorClasses), so the totals stay a few numbers
    // whatever the reports say.
    size_t vendors_[6] = {};
};

}  // namespace quorvel::support
