#include "support/summary.h"

#include "support/summary_html.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include "common/result_word.h"
#include "common/text.h"
#include "common/vendor.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

std::optional<int> Digits(std::string_view text, size_t minDigits, size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

const char* SupportText(bool supported) { return supported ? "supported" : "not supported"; }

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

// The columns of the table and of csv, in order.
std::vector<std::string> Cells(const SummaryRow& row) {
    return {row.file,       row.computer,   row.date,      WordText(row.word),   SupportText(row.supported),
            row.glVendor,   row.glRenderer, row.glVersion, DevicesText(row),     row.remote ? "yes" : "no",
            AbnormalText(row), AdaptersText(row)};
}
const std::vector<std::string> kHeadings = {"file",        "computer",       "date",       "word",
                                            "verdict",     "OpenGL vendor",  "renderer",   "version",
                                            "Vulkan devices", "remote",      "abnormal ends", "active adapters"};

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void WriteCsvRecord(std::ostream& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvField(fields[i]);
    out << '\n';
}

// A cell for a terminal: control characters (a report may carry escape sequences in a driver
// string) become "?". Width in code points; every text here is valid UTF-8.
std::string TerminalText(const std::string& text, size_t& width) {
    std::string out;
    width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += '?';  // U+0080 to U+009F, the C1 controls
            ++i;
        } else {
            out += text[i];
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte adds no width
        }
        ++width;
    }
    return out;
}

nlohmann::json Optional(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string JsonLine(const nlohmann::json& value) {
    // Every text is valid UTF-8 already; replace keeps a stray byte from ending the run.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json RowJson(const SummaryRow& row) {
    nlohmann::json devices = nlohmann::json::array();
    for (const SummaryRow::Device& device : row.devices) {
        devices.push_back({{"name", Optional(device.name)}, {"verdict", device.verdict}});
        if (row.fromCapture) devices.back()["firstMissing"] = Optional(device.firstMissing);
    }
    nlohmann::json openGl = nullptr;
    if (row.openGlContext) openGl = {{"vendor", row.glVendor}, {"renderer", row.glRenderer}, {"version", row.glVersion}};
    nlohmann::json row_json = {{"file", row.file},
            {"computer", row.computer.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.computer)},
            {"date", row.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.date)},
            {"word", WordText(row.word)},
            {"verdict", SupportText(row.supported)},
            {"opengl", openGl},
            {"vulkan", devices},
            {"remote", row.remote},
            {"abnormal", {{"opengl", Optional(row.glAbnormal)}, {"vulkan", Optional(row.vkAbnormal)}}}};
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

const char* const kVendorClasses[6] = {"NVIDIA", "AMD", "Intel", "Microsoft", "other", "no OpenGL context"};

size_t VendorClassOf(const std::string& name) {
    std::wstring text = WidenUtf8(name);
    switch (ClassifyVendor(text.data())) {
    case kVendorNvidia: return 0;
    case kVendorAmd: return 1;
    case kVendorIntel: return 2;
    case kVendorMicrosoft: return 3;
    default: return 4;
    }
}

size_t VendorClass(const SummaryRow& row) { return row.openGlContext ? VendorClassOf(row.glVendor) : 5; }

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
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", *year, *month, *day, *hhmm / 100, *hhmm % 100);
    return ReportFileName{std::string(name.substr(0, dateAt)), text};
}

std::string WordText(uint32_t word) {
    if (word == 0) return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return text;
}

const char* VerdictText(uint32_t word) { return SupportText((word & word::kSupportedMask) != 0); }

SummaryRow MakeSummaryRow(const std::string& file, const Report& report) {
    SummaryRow row;
    row.file = file;
    const size_t slash = file.find_last_of("/\\");
    if (const auto name = ParseReportFileName(slash == std::string::npos ? file : file.substr(slash + 1))) {
        row.computer = name->computer;
        row.date = name->date;
    }
    row.word = report.word;
    row.supported = report.supportedCard;
    row.openGlContext = report.openGl.hasContext;
    row.glVendor = report.openGl.vendor;
    row.glRenderer = report.openGl.renderer;
    row.glVersion = report.openGl.version;
    for (const VulkanDevice& device : report.vulkan.devices) row.devices.push_back({device.name, DeviceVerdictText(device), std::nullopt});
    row.remote = report.adapters.remoteSession;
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

SummaryRow MakeCaptureRow(const std::string& file, const Report& replayed, const Capture& capture,
                          const RunRecord& record) {
    SummaryRow row = MakeSummaryRow(file, replayed);
    row.fromCapture = true;
    row.computer = NarrowUtf8(capture.computer);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", capture.time.year, capture.time.month,
                  capture.time.day, capture.time.hour, capture.time.minute);
    row.date = date;
    for (const AdapterRecord& adapter : record.inventory) {
        if (!adapter.active) continue;
        std::string version;
        for (int part = 0; part < 4; ++part) version += (part ? "." : "") + std::to_string(adapter.driverVersion[part]);
        row.adapters.push_back({NarrowUtf8(adapter.caption), version, adapter.driverDate});
    }
    // The report lists the devices in the answers' order; where it lists another number of
    // them (null handles, a probe that ended inside one), nothing is paired up.
    const std::vector<VkDeviceAnswers>& devices = record.vulkan.answers.devices;
    if (devices.size() == row.devices.size()) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].nullHandle || !DeviceComplete(devices[i])) continue;
            const size_t missing = FirstMissingRequirement(devices[i]);
            if (missing != 0 && missing <= kVkRequirementCount) row.devices[i].firstMissing = kVkRequirements[missing - 1].name;
        }
    }
    return row;
}

SummaryWriter::SummaryWriter(SummaryFormat format, std::ostream& out) : format_(format), out_(out) {
    if (format_ == SummaryFormat::Csv) WriteCsvRecord(out_, kHeadings);
    if (format_ == SummaryFormat::Html) page_ = std::make_unique<FleetPage>();
}

SummaryWriter::~SummaryWriter() = default;

void SummaryWriter::AddUnreadable() {
    ++unreadable_;
    if (page_) page_->AddUnreadable();
}

void SummaryWriter::Count(const SummaryRow& row) {
    ++files_;
    if (row.supported) ++supported_;
    if (row.word & (word::kGlDriverTooOld | word::kVkUpdateCouldHelp)) ++updateWouldHelp_;
    ++vendors_[VendorClass(row)];
}

void SummaryWriter::Add(const SummaryRow& row) {
    Count(row);
    switch (format_) {
    case SummaryFormat::Table: table_.push_back(row); break;
    case SummaryFormat::Csv: WriteCsvRecord(out_, Cells(row)); break;
    case SummaryFormat::Jsonl: out_ << JsonLine(RowJson(row)) << '\n'; break;
    case SummaryFormat::Html: page_->Add(row); break;
    }
}

void SummaryWriter::Finish() {
    if (format_ == SummaryFormat::Html) {
        page_->Write(out_);
        return;
    }
    const size_t notSupported = files_ - supported_;
    if (format_ == SummaryFormat::Jsonl) {
        nlohmann::json vendors = nlohmann::json::object();
        for (size_t i = 0; i < 6; ++i) vendors[kVendorClasses[i]] = vendors_[i];
        const nlohmann::json totals = {{"totals",
                                        {{"files", files_},
                                         {"unreadable", unreadable_},
                                         {"supported", supported_},
                                         {"not supported", notSupported},
                                         {"OpenGL vendor", vendors},
                                         {"driver update would help", updateWouldHelp_}}}};
        out_ << JsonLine(totals) << '\n';
        return;
    }
    if (format_ == SummaryFormat::Csv) {
        // A second table after an empty line, so the rows above stay one plain table.
        out_ << '\n';
        WriteCsvRecord(out_, {"total", "files"});
        WriteCsvRecord(out_, {"files", std::to_string(files_)});
        WriteCsvRecord(out_, {"unreadable", std::to_string(unreadable_)});
        WriteCsvRecord(out_, {"supported", std::to_string(supported_)});
        WriteCsvRecord(out_, {"not supported", std::to_string(notSupported)});
        for (size_t i = 0; i < 6; ++i) {
            WriteCsvRecord(out_, {std::string("OpenGL vendor ") + kVendorClasses[i], std::to_string(vendors_[i])});
        }
        WriteCsvRecord(out_, {"driver update would help", std::to_string(updateWouldHelp_)});
        return;
    }

    std::sort(table_.begin(), table_.end(),
              [](const SummaryRow& a, const SummaryRow& b) { return a.file < b.file; });
    std::vector<std::vector<std::string>> cells;
    std::vector<std::vector<size_t>> widths;
    std::vector<size_t> columnWidth(kHeadings.size(), 0);
    auto addLine = [&](const std::vector<std::string>& line) {
        cells.emplace_back();
        widths.emplace_back();
        for (size_t i = 0; i < line.size(); ++i) {
            size_t width = 0;
            cells.back().push_back(TerminalText(line[i], width));
            widths.back().push_back(width);
            columnWidth[i] = std::max(columnWidth[i], width);
        }
    };
    addLine(kHeadings);
    for (const SummaryRow& row : table_) addLine(Cells(row));
    for (size_t r = 0; r < cells.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < cells[r].size(); ++i) {
            line += cells[r][i];
            if (i + 1 < cells[r].size()) line.append(columnWidth[i] - widths[r][i] + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out_ << line << '\n';
    }
    out_ << '\n'
         << "files: " << files_ << " (" << unreadable_ << " not read)\n"
         << "verdict: supported " << supported_ << ", not supported " << notSupported << '\n'
         << "OpenGL vendor:";
    for (size_t i = 0; i < 6; ++i) out_ << (i ? ", " : " ") << kVendorClasses[i] << ' ' << vendors_[i];
    out_ << '\n' << "a driver update would help: " << updateWouldHelp_ << '\n';
}

}  // namespace quorvel::support
