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
#include "support/summary_row.h"

namespace quorvel::support {

// The computer and the local time a report's file name holds:
// "quorvel_<computer>_<y>-<m>-<d>_<hhmm>.txt". The computer name may itself hold "_".
struct ReportFileName {
    std::string computer;
    std::string date;    // "2024-10-01 09:05"
    int64_t minute = 0;  // 202410010905: orders the dates
};
std::optional<ReportFileName> ParseReportFileName(std::string_view fileName);

SummaryRow MakeSummaryRow(const std::string& file, const Report& report);
// A capture's row: what its replay shows (CapturedReport: the report's values with the
// drivers' texts as the capture keeps them), as for any report, with the computer and time
// from the capture, the active adapters and the devices' first missing requirements.
SummaryRow MakeCaptureRow(const std::string& file, const Report& replayed, const Capture& capture,
                          const RunRecord& record);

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
    // By the OpenGL vendor's class, so the totals stay a few numbers whatever the reports say.
    size_t vendors_[kVendorClassCount] = {};
};

}  // namespace quorvel::support
