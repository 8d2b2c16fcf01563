// The fleet page: the summary as one self-contained HTML file an administrator can look at
// (charts drawn by plain CSS, nothing fetched, no script). It is written after the last
// row, so it keeps in memory what it shows: the tallies and one short entry per machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/summary_row.h"

namespace quorvel::support {

// Text, attribute value or SVG text, the same escape: & < > " ' as references, control
// characters (C0, DEL, C1) as "?", everything else as it is. Every text of a row comes from
// another machine.
void AppendHtmlText(std::string& out, std::string_view text);

// Why a machine was refused: for each interface, its main reason as explain finds it. The
// kind ("OpenGL: driver-too-old") is what the page counts and ranks; the text ("OpenGL: the
// NVIDIA driver is dated ...") is what the machine's row shows. Empty for a supported machine.
struct Refusal {
    std::string kind, text;
    bool operator==(const Refusal& other) const { return kind == other.kind && text == other.text; }
};
std::vector<Refusal> RefusalReasons(const SummaryRow& row);

class FleetPage {
public:
    // latest: one row per computer (--latest), so the rows are machines; otherwise they are
    // reports, and a computer reported twice is two of them.
    explicit FleetPage(bool latest = false) : latest_(latest) {}
    void Add(const SummaryRow& row);
    void AddUnreadable() { ++unreadable_; }
    void Write(std::ostream& out);

    // The OpenGL verdict of a machine and a Vulkan device's, in the order the charts stack them.
    static constexpr size_t kGlVerdicts = 5;
    static constexpr size_t kVkVerdicts = 5;
    // The vendor rows of the charts: the summary's OpenGL vendor classes; for Vulkan the last
    // row counts machines with no device.
    static constexpr size_t kVendorRows = kVendorClassCount;

private:
    // A machine's own texts; the cells from its verdict to its word are the same for many
    // machines of a fleet, so each distinct run of them is kept once (cells_).
    struct Machine {
        std::string file, computer, date;
        bool supported = false;
        uint32_t cells = 0;
    };
    struct Driver {
        std::string version;
        uint32_t date = 0;
        bool operator<(const Driver& other) const {
            return date != other.date ? date < other.date : version < other.version;
        }
    };

    void WriteOverview(std::string& html) const;
    void WriteVendorCharts(std::string& html) const;
    void WriteReasons(std::string& html) const;
    void WriteDrivers(std::string& html) const;
    void WriteAbnormal(std::string& html) const;
    void WriteMachines(std::string& html, std::ostream& out);
    // "machines" or "reports", as the rows are.
    const char* Rows() const { return latest_ ? "machines" : "reports"; }

    bool latest_ = false;
    std::vector<Machine> machines_;
    std::vector<const std::string*> cells_;  // the keys of cellIds_, which never move
    std::unordered_map<std::string, uint32_t> cellIds_;
    size_t unreadable_ = 0;
    size_t supported_ = 0;
    size_t updateWouldHelp_ = 0;
    size_t gl_[kVendorRows][kGlVerdicts] = {};
    size_t vk_[kVendorRows][kVkVerdicts] = {};
    std::map<std::string, size_t> reasons_;
    // The active adapters of refused machines, by vendor class (captures only: a report names
    // no driver date).
    std::map<Driver, size_t> drivers_[kNoContextClass];
    size_t refusedReports_ = 0;              // refused rows read from reports, which name no driver
    size_t refusedCapturesNoAdapter_ = 0;    // refused captures whose machine had no active adapter
    struct Abnormal {
        size_t count = 0;
        std::vector<std::string> machines;  // the first few distinct names, to name them
        bool more = false;                  // a name beyond them
    };
    std::map<std::string, Abnormal> abnormal_;
};

}  // namespace quorvel::support
