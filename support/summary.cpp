#include "support/summary.h"

#include "support/summary_html.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "support/explain.h"
#include "support/output_text.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {

namespace {

// The names of the vendors whose codes are set in bits, in the totals' order.
std::vector<std::string> VendorNames(uint32_t bits) {
    std::vector<std::string> names;
    for (size_t i = 0; i <= kMicrosoftClass; ++i) {
        if (bits & VendorClassCode(i)) names.push_back(VendorClassName(i));
    }
    return names;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& piece : texts) text += (text.empty() ? "" : "; ") + piece;
    return text;
}

uint32_t GlSupportedVendor(const SummaryRow& row) { return row.word & word::kGlVendorMask; }
uint32_t VkSupportedVendors(const SummaryRow& row) { return (row.word & word::kVkSupportedMask) >> word::kVkVendorShift; }
bool UpdateCouldHelp(const SummaryRow& row) { return (row.word & (word::kGlDriverTooOld | word::kVkUpdateCouldHelp)) != 0; }

// The class of the machine's most capable Vulkan device: what its best device offers the engine.
std::optional<int32_t> VkMemoryClass(const SummaryRow& row) {
    std::optional<int32_t> best;
    for (const SummaryRow::Device& device : row.devices) {
        if (device.memoryClass && (!best || *device.memoryClass > *best)) best = device.memoryClass;
    }
    return best;
}

std::string NumberText(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : std::string(); }

// The memory classes as the lines show them. OpenGL: no memory line means no adapter of the
// context's vendor (0), then the error (0), the warning (1) or neither (2). Vulkan: the verdict
// line, and for "Memory OK" the heap it judged, which is the last heap line (above 15700 MB: 3).
std::optional<int32_t> GlMemoryClassOf(const OpenGlSection& gl) {
    if (!gl.hasContext) return std::nullopt;
    if (!gl.memory) return 0;
    if (gl.memory->remark.rfind("Error!", 0) == 0) return 0;
    if (gl.memory->remark.rfind("Warning!", 0) == 0) return 1;
    return 2;
}

std::optional<int32_t> VkMemoryClassOf(const VulkanDevice& device) {
    if (device.memoryVerdict == "Error ! Memory is less than 2GB !") return 0;
    if (device.memoryVerdict == "Memory less than 4GB") return 1;
    if (device.memoryVerdict != "Memory OK") return std::nullopt;
    return !device.heaps.empty() && device.heaps.back().megabytes > 15700 ? 3 : 2;
}

std::optional<int> Digits(std::string_view text, size_t minDigits, size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A number of at least width digits, zeros in front, as "%0*d" writes one that is not negative.
void AppendDigits(std::string& text, int value, int width) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    for (int i = n; i < width; ++i) text += '0';
    while (n > 0) text += digits[--n];
}

std::string DevicesText(const SummaryRow& row) {
    std::string text;
    for (const SummaryRow::Device& device : row.devices) {
        if (!text.empty()) text += "; ";
        text += (device.name ? *device.name : "(no name)") + ": " + device.verdict;
        if (device.firstMissing) text += " (first missing: " + *device.firstMissing + ")";
    }
    return text;
}

std::string AdaptersText(const SummaryRow& row) {
    std::string text;
    for (const SummaryRow::Adapter& adapter : row.adapters) {
        if (!text.empty()) text += "; ";
        text += adapter.caption + " (driver " + adapter.driverVersion + " of " + std::to_string(adapter.driverDate) + ")";
    }
    return text;
}

std::string AbnormalText(const SummaryRow& row) {
    std::string text;
    if (row.glAbnormal) text = "OpenGL " + *row.glAbnormal;
    if (row.vkAbnormal) text += (text.empty() ? "Vulkan " : "; Vulkan ") + *row.vkAbnormal;
    return text;
}

// The columns of the table and of csv, in order. A number column holds a decimal or nothing.
// The default table shows the columns with a width, each cut to it, then the file in the room
// left of kTableWidth; --wide shows every column whole.
constexpr size_t kWideOnly = 0, kRoomLeft = SIZE_MAX;
struct Column {
    const char* heading;
    bool number;
    size_t tableWidth;
    std::string (*cell)(const SummaryRow& row);
};
const Column kColumns[] = {
    {"file", false, kRoomLeft, [](const SummaryRow& r) { return r.file; }},
    {"computer", false, 15, [](const SummaryRow& r) { return r.computer; }},
    {"date", false, 16, [](const SummaryRow& r) { return r.date; }},
    {"word", false, 10, [](const SummaryRow& r) { return WordText(r.word); }},
    {"verdict", false, 13, [](const SummaryRow& r) { return std::string(SupportText(r.supported)); }},
    {"OpenGL vendor", false, kWideOnly, [](const SummaryRow& r) { return r.glVendor; }},
    {"renderer", false, kWideOnly, [](const SummaryRow& r) { return r.glRenderer; }},
    {"version", false, kWideOnly, [](const SummaryRow& r) { return r.glVersion; }},
    {"Vulkan devices", false, kWideOnly, DevicesText},
    {"remote", false, kWideOnly, [](const SummaryRow& r) { return std::string(r.remote ? "yes" : "no"); }},
    {"abnormal ends", false, kWideOnly, AbnormalText},
    {"active adapters", false, kWideOnly, AdaptersText},
    {"word number", true, kWideOnly, [](const SummaryRow& r) { return std::to_string(r.word); }},
    {"OpenGL supported vendor", false, kWideOnly, [](const SummaryRow& r) { return Joined(VendorNames(GlSupportedVendor(r))); }},
    {"Vulkan supported vendors", false, kWideOnly, [](const SummaryRow& r) { return Joined(VendorNames(VkSupportedVendors(r))); }},
    {"update could help", false, kWideOnly, [](const SummaryRow& r) { return std::string(UpdateCouldHelp(r) ? "yes" : "no"); }},
    {"switchable graphics", false, kWideOnly, [](const SummaryRow& r) { return std::string(r.switchable ? "yes" : "no"); }},
    {"OpenGL memory class", true, kWideOnly, [](const SummaryRow& r) { return NumberText(r.glMemoryClass); }},
    {"Vulkan memory class", true, kWideOnly, [](const SummaryRow& r) { return NumberText(VkMemoryClass(r)); }},
    {"OpenGL main reason", false, 22, [](const SummaryRow& r) { return r.glMainReason ? r.glMainReason->kind : ""; }},
    {"OpenGL main reason text", false, kWideOnly, [](const SummaryRow& r) { return r.glMainReason ? r.glMainReason->text : ""; }},
    {"Vulkan main reason", false, 22, [](const SummaryRow& r) { return r.vkMainReason ? r.vkMainReason->kind : ""; }},
    {"Vulkan main reason text", false, kWideOnly, [](const SummaryRow& r) { return r.vkMainReason ? r.vkMainReason->text : ""; }},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The default table fits a terminal of this many columns.
constexpr size_t kTableWidth = 120;

// The rows in the order they came, aligned: every column starts at the same character on every
// line, the heading's included, then an empty line.
void WriteTable(std::ostream& out, const std::vector<SummaryRow>& rows, bool wide) {
    std::vector<const Column*> shown;
    const Column* roomLeft = nullptr;
    for (const Column& column : kColumns) {
        if (wide) {
            shown.push_back(&column);
        } else if (column.tableWidth == kRoomLeft) {
            roomLeft = &column;
        } else if (column.tableWidth != kWideOnly) {
            shown.push_back(&column);
        }
    }
    if (roomLeft != nullptr) shown.push_back(roomLeft);
    std::vector<std::vector<std::string>> cells(rows.size() + 1, std::vector<std::string>(shown.size()));
    std::vector<std::vector<size_t>> widths(rows.size() + 1, std::vector<size_t>(shown.size()));
    std::vector<size_t> columnWidth(shown.size(), 0);
    size_t used = 0;  // by the columns before, with their gaps
    for (size_t i = 0; i < shown.size(); ++i) {
        const Column& column = *shown[i];
        size_t limit = SIZE_MAX;
        if (!wide && column.tableWidth == kRoomLeft) {
            limit = std::max<size_t>(used < kTableWidth ? kTableWidth - used : 0, 8);
        } else if (!wide) {
            limit = column.tableWidth;
        }
        for (size_t r = 0; r < cells.size(); ++r) {
            const std::string text = r == 0 ? std::string(column.heading) : column.cell(rows[r - 1]);
            cells[r][i] = FittedTerminalText(text, limit, column.tableWidth == kRoomLeft, widths[r][i]);
            columnWidth[i] = std::max(columnWidth[i], widths[r][i]);
        }
        used += columnWidth[i] + 2;
    }
    for (size_t r = 0; r < cells.size(); ++r) {
        std::string text;
        for (size_t i = 0; i < shown.size(); ++i) {
            text += cells[r][i];
            if (i + 1 < shown.size()) text.append(columnWidth[i] - widths[r][i] + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << '\n';
    }
    out << '\n';
}

std::string CsvRowLine(const SummaryRow& row) {
    std::string line;
    line.reserve(512);
    for (size_t i = 0; i < kColumnCount; ++i) {
        if (i != 0) line += ',';
        AppendCsvCell(line, kColumns[i].cell(row), kColumns[i].number);
    }
    line += '\n';
    return line;
}

void WriteCsvHeading(std::ostream& out) {
    for (size_t i = 0; i < kColumnCount; ++i) out << (i ? "," : "") << kColumns[i].heading;
    out << '\n';
}

nlohmann::json Optional(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json Number(const std::optional<int32_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json ReasonJson(const std::optional<SummaryRow::Reason>& reason) {
    return reason ? nlohmann::json{{"kind", reason->kind}, {"text", reason->text}} : nlohmann::json(nullptr);
}

// The main reason of each interface, into the row: only those are put into words.
void SetMainReasons(const MachineFindings& findings, SummaryRow& row) {
    auto main = [](const ApiFindings& api, const char* name) -> std::optional<SummaryRow::Reason> {
        const Finding* finding = MainFinding(api);
        if (finding == nullptr) return std::nullopt;
        const Reason reason = ReasonOf(*finding, name);
        return SummaryRow::Reason{ReasonKindName(reason.kind), reason.text};
    };
    row.glMainReason = main(findings.openGl, "OpenGL");
    row.vkMainReason = main(findings.vulkan, "Vulkan");
}

nlohmann::json RowJson(const SummaryRow& row) {
    nlohmann::json devices = nlohmann::json::array();
    for (const SummaryRow::Device& device : row.devices) {
        devices.push_back({{"name", Optional(device.name)},
                           {"verdict", device.verdict},
                           {"memoryClass", device.memoryClass ? nlohmann::json(*device.memoryClass) : nlohmann::json(nullptr)}});
        if (row.fromCapture) devices.back()["firstMissing"] = Optional(device.firstMissing);
    }
    nlohmann::json openGl = nullptr;
    if (row.openGlContext) openGl = {{"vendor", row.glVendor}, {"renderer", row.glRenderer}, {"version", row.glVersion}};
    nlohmann::json row_json = {{"file", row.file},
            {"computer", row.computer.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.computer)},
            {"date", row.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.date)},
            {"word", WordText(row.word)},
            {"wordNumber", row.word},
            {"verdict", SupportText(row.supported)},
            {"opengl", openGl},
            {"vulkan", devices},
            {"remote", row.remote},
            {"abnormal", {{"opengl", Optional(row.glAbnormal)}, {"vulkan", Optional(row.vkAbnormal)}}},
            {"openGlSupportedVendor", nullptr},
            {"vulkanSupportedVendors", VendorNames(VkSupportedVendors(row))},
            {"updateCouldHelp", UpdateCouldHelp(row)},
            {"switchableGraphics", row.switchable},
            {"openGlMemoryClass", Number(row.glMemoryClass)},
            {"vulkanMemoryClass", Number(VkMemoryClass(row))},
            {"openGlMainReason", ReasonJson(row.glMainReason)},
            {"vulkanMainReason", ReasonJson(row.vkMainReason)}};
    if (GlSupportedVendor(row) != 0) row_json["openGlSupportedVendor"] = Joined(VendorNames(GlSupportedVendor(row)));
    if (row.fromCapture) {
        nlohmann::json adapters = nlohmann::json::array();
        for (const SummaryRow::Adapter& adapter : row.adapters) {
            adapters.push_back({{"caption", adapter.caption},
                                {"driverVersion", adapter.driverVersion},
                                {"driverDate", adapter.driverDate}});
        }
        row_json["adapters"] = adapters;
    }
    return row_json;
}

}  // namespace

std::optional<ReportFileName> ParseReportFileName(std::string_view name) {
    constexpr std::string_view kPrefix = "quorvel_", kSuffix = ".txt";
    if (name.size() < kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return std::nullopt;
    }
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // From the right: the time, then the date; whatever is left is the computer.
    const size_t timeAt = name.rfind('_');
    if (timeAt == std::string_view::npos || timeAt == 0) return std::nullopt;
    const size_t dateAt = name.rfind('_', timeAt - 1);
    if (dateAt == std::string_view::npos) return std::nullopt;
    const std::string_view date = name.substr(dateAt + 1, timeAt - dateAt - 1);
    const auto hhmm = Digits(name.substr(timeAt + 1), 4, 4);
    const size_t dash1 = date.find('-');
    const size_t dash2 = dash1 == std::string_view::npos ? dash1 : date.find('-', dash1 + 1);
    if (!hhmm || dash2 == std::string_view::npos) return std::nullopt;
    const auto year = Digits(date.substr(0, dash1), 1, 5);
    const auto month = Digits(date.substr(dash1 + 1, dash2 - dash1 - 1), 1, 2);
    const auto day = Digits(date.substr(dash2 + 1), 1, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hhmm / 100 > 23 ||
        *hhmm % 100 > 59) {
        return std::nullopt;
    }
    // "%04d-%02d-%02d %02d:%02d", without the formatting machinery: every file name passes here.
    std::string text;
    text.reserve(17);
    AppendDigits(text, *year, 4);
    text += '-';
    AppendDigits(text, *month, 2);
    text += '-';
    AppendDigits(text, *day, 2);
    text += ' ';
    AppendDigits(text, *hhmm / 100, 2);
    text += ':';
    AppendDigits(text, *hhmm % 100, 2);
    const int64_t minute = ((int64_t{*year} * 100 + *month) * 100 + *day) * 10000 + *hhmm;
    return ReportFileName{std::string(name.substr(0, dateAt)), std::move(text), minute};
}

namespace {

// A row of what a report shows, but its main reasons.
SummaryRow RowOfReport(const std::string& file, const Report& report) {
    SummaryRow row;
    row.file = file;
    const size_t slash = file.find_last_of("/\\");
    if (const auto name = ParseReportFileName(slash == std::string::npos ? file : file.substr(slash + 1))) {
        row.computer = name->computer;
        row.date = name->date;
        row.minute = name->minute;
        row.identified = true;
    }
    row.word = report.word;
    row.supported = report.supportedCard;
    row.openGlContext = report.openGl.hasContext;
    row.glVendor = report.openGl.vendor;
    row.glRenderer = report.openGl.renderer;
    row.glVersion = report.openGl.version;
    for (const VulkanDevice& device : report.vulkan.devices) {
        row.devices.push_back({device.name, DeviceVerdictText(device), std::nullopt, VkMemoryClassOf(device)});
        if (device.name && !device.vendorNotSupported) row.vendorsSeen |= VendorOfText(*device.name);
    }
    row.remote = report.adapters.remoteSession;
    row.switchable = report.openGl.switchable;
    row.glMemoryClass = GlMemoryClassOf(report.openGl);
    if (row.openGlContext) row.vendorsSeen |= VendorOfText(row.glVendor);
    // A device is judged by the vendor its driver gives, which the report shows only for the
    // supported ones, in the word; the name tells the rest.
    row.vendorsSeen |= VkSupportedVendors(row);
    if (report.openGl.abnormal) {
        row.glAbnormal = AbnormalEndText(*report.openGl.abnormal);
    } else if (report.word & word::kGlProbeAbnormal) {
        row.glAbnormal = "ended abnormally";
    }
    if (report.vulkan.abnormal) {
        row.vkAbnormal = AbnormalEndText(*report.vulkan.abnormal);
    } else if (report.word & word::kVkProbeAbnormal) {
        row.vkAbnormal = "ended abnormally";
    }
    // The device the probe ended in carries the line; the section does not repeat it.
    for (const VulkanDevice& device : report.vulkan.devices) {
        if (device.abnormal) row.vkAbnormal = AbnormalEndText(*device.abnormal);
    }
    return row;
}

}  // namespace

SummaryRow MakeSummaryRow(const std::string& file, const Report& report) {
    SummaryRow row = RowOfReport(file, report);
    // Both interfaces supported: neither has a main reason, and most of a fleet is so.
    if ((report.word & word::kGlSupportedMask) == 0 || (report.word & word::kVkSupportedMask) == 0) {
        SetMainReasons(FindingsFromReport(report), row);
    }
    return row;
}

SummaryRow MakeCaptureRow(const std::string& file, const Report& replayed, const Capture& capture,
                          const RunRecord& record) {
    SummaryRow row = RowOfReport(file, replayed);
    row.fromCapture = true;
    SetMainReasons(FindingsFromRecord(record, replayed), row);
    // The computer and minute as the report quorvel wrote there is named, so that both are
    // one machine; a time no report's name could hold leaves the capture unmerged.
    if (const auto name = ParseReportFileName(NarrowUtf8(LogFileName(capture.computer, capture.time)))) {
        row.computer = name->computer;
        row.date = name->date;
        row.minute = name->minute;
        row.identified = true;
    } else {
        row.computer = NarrowUtf8(capture.computer);
        char date[64];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", capture.time.year, capture.time.month,
                      capture.time.day, capture.time.hour, capture.time.minute);
        row.date = date;
        row.identified = false;
    }
    for (const AdapterRecord& adapter : record.inventory) {
        if (!adapter.active) continue;
        std::string version;
        for (int part = 0; part < 4; ++part) version += (part ? "." : "") + std::to_string(adapter.driverVersion[part]);
        row.adapters.push_back({NarrowUtf8(adapter.caption), version, adapter.driverDate});
    }
    // The first capability each device lacks, as the rules found it, also of a device refused
    // for another reason. The report lists the devices in the answers' order; where it lists
    // another number of them (null handles, a probe that ended inside one), nothing is paired up.
    const std::vector<VkDeviceFindings>& decided = record.vulkanFindings.devices;
    if (decided.size() == row.devices.size()) {
        for (size_t i = 0; i < decided.size(); ++i) {
            if (decided[i].complete && !decided[i].missingRequirements.empty()) {
                row.devices[i].firstMissing = decided[i].missingRequirements.front();
            }
        }
    }
    return row;
}

uint32_t VendorFromName(std::string_view name) {
    for (size_t i = 0; i <= kMicrosoftClass; ++i) {
        const std::string_view known = VendorClassName(i);
        if (name.size() == known.size() &&
            std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
            })) {
            return VendorClassCode(i);
        }
    }
    return 0;
}

SummaryWriter::SummaryWriter(const SummaryOptions& options, std::ostream& out, std::ostream& totals)
    : options_(options), out_(out), totals_(totals) {
    if (options_.format == SummaryFormat::Csv) WriteCsvHeading(out_);
    if (options_.format == SummaryFormat::Html) page_ = std::make_unique<FleetPage>(options_.latest);
}

SummaryWriter::~SummaryWriter() = default;

void SummaryWriter::AddUnreadable() {
    ++unreadable_;
    if (page_) page_->AddUnreadable();
}

void SummaryWriter::Add(SummaryRow row) {
    if (!options_.latest || !row.identified) {
        Emit(row);
        return;
    }
    // The newest of each computer; of one minute the capture's, which holds more.
    const auto [kept, first] = latest_.try_emplace(row.computer);
    if (first || row.minute > kept->second.minute ||
        (row.minute == kept->second.minute && row.fromCapture && !kept->second.fromCapture)) {
        kept->second = Keep(std::move(row));
    }
}

SummaryWriter::Tally SummaryWriter::TallyOf(const SummaryRow& row) {
    return Tally{row.supported, UpdateCouldHelp(row), row.vendorsSeen, VendorClass(row)};
}

SummaryWriter::Kept SummaryWriter::Keep(SummaryRow row) const {
    Kept kept;
    kept.minute = row.minute;
    kept.fromCapture = row.fromCapture;
    kept.tally = TallyOf(row);
    switch (options_.format) {
    case SummaryFormat::Csv: kept.line = CsvRowLine(row); break;
    case SummaryFormat::Jsonl: kept.line = JsonLine(RowJson(row)) + '\n'; break;
    case SummaryFormat::Table:
    case SummaryFormat::Html: kept.row = std::make_unique<SummaryRow>(std::move(row)); break;
    }
    // A line grown by appending holds up to twice its length; kept by the hundred thousand.
    kept.line.shrink_to_fit();
    return kept;
}

bool SummaryWriter::Counted(const Tally& tally) {
    if (options_.supported && tally.supported != *options_.supported) return false;
    if (options_.vendor != 0 && (tally.vendorsSeen & options_.vendor) == 0) return false;
    ++rows_;
    if (tally.supported) ++supported_;
    if (tally.updateCouldHelp) ++updateWouldHelp_;
    ++vendors_[tally.vendorClass];
    return true;
}

void SummaryWriter::Emit(const SummaryRow& row) {
    if (!Counted(TallyOf(row))) return;
    switch (options_.format) {
    case SummaryFormat::Table: table_.push_back(row); break;
    case SummaryFormat::Csv: out_ << CsvRowLine(row); break;
    case SummaryFormat::Jsonl: out_ << JsonLine(RowJson(row)) << '\n'; break;
    case SummaryFormat::Html: page_->Add(row); break;
    }
}

void SummaryWriter::Finish() {
    for (const auto& [computer, kept] : latest_) {
        if (kept.row) {
            Emit(*kept.row);
        } else if (Counted(kept.tally)) {
            out_ << kept.line;
        }
    }
    latest_.clear();
    if (options_.format == SummaryFormat::Table) WriteTable(out_, table_, options_.wide);
    // The page, after every row it shows.
    if (page_) page_->Write(out_);
    // Under the table; for csv, jsonl and the page on their own, so the output is only what it
    // says it is.
    std::ostream& totals = options_.format == SummaryFormat::Table ? out_ : totals_;
    totals << (options_.latest ? "machines: " : "files: ") << rows_ << " (" << unreadable_ << " not read)\n"
           << "verdict: supported " << supported_ << ", not supported " << rows_ - supported_ << '\n'
           << "OpenGL vendor:";
    for (size_t i = 0; i < kVendorClassCount; ++i) totals << (i ? ", " : " ") << VendorClassName(i) << ' ' << vendors_[i];
    totals << '\n' << "a driver update would help: " << updateWouldHelp_ << '\n';
}

}  // namespace quorvel::support
