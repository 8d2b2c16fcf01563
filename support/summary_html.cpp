/*
 * Builds the fleet summary's single HTML page from summary rows. FleetPage::Add tallies each row:
 * verdicts per vendor class for OpenGL and Vulkan, refusal reasons, the driver versions of refused
 * captures, and abnormal probe ends. It also keeps a small Machine record whose rendered cells are
 * interned, so identical cell HTML is stored once. Write then emits the head with its content
 * policy and inline style, followed by the overview tiles, vendor charts, reasons, drivers,
 * abnormal ends and machine table, in that fixed order. WriteMachines sorts machines_ in place and
 * streams the table in pieces. The helpers escape text, format counts, percentages and dates, and
 * draw CSS stacked bar charts.
 */
#include "support/summary_html.h"

#include <algorithm>
#include <cstdio>

#include "common/result_word.h"

namespace quorvel::support {
namespace {

// A verdict as the charts stack it: its words, and the CSS class that colours it.
struct VerdictStyle {
    const char* text;
    const char* css;
};
// Indexed by GlVerdict below, so the two must stay in the same order; the css word becomes the
// "s-" class that kStyle colours.
constexpr VerdictStyle kGlStyles[FleetPage::kGlVerdicts] = {
    {"supported", "ok"}, {"driver too old", "update"}, {"not supported", "refused"},
    {"probe ended abnormally", "ended"}, {"no context", "none"}};
// These values index both kGlStyles and the second dimension of gl_.
enum GlVerdict : size_t { kGlSupported, kGlDriverTooOld, kGlNotSupported, kGlProbeEnded, kGlNoContext };

// The device verdicts the summary's rows carry, in DeviceVerdictText's words.
constexpr VerdictStyle kVkStyles[FleetPage::kVkVerdicts] = {
    {"supported", "ok"}, {"driver update could help", "update"}, {"vendor not supported", "vendor"},
    {"not supported", "refused"}, {"probe ended", "ended"}};
// Index of "not supported" in kVkStyles; VkVerdictOf falls back to it.
constexpr size_t kVkNotSupported = 3;

// Precedence matters: an abnormal end wins over a missing context, which wins over the word's
// bits. A row with glAbnormal set and a context therefore still counts as "probe ended
// abnormally".
size_t GlVerdictOf(const SummaryRow& row) {
    if (row.glAbnormal) return kGlProbeEnded;
    if (!row.openGlContext) return kGlNoContext;
    // The supported mask is tested before kGlDriverTooOld, so a word carrying both bits counts as
    // supported.
    if (row.word & word::kGlSupportedMask) return kGlSupported;
    if (row.word & word::kGlDriverTooOld) return kGlDriverTooOld;
    return kGlNotSupported;
}

// Matches the text exactly against kVkStyles; any other text, the empty string included, is
// counted as "not supported".
size_t VkVerdictOf(const std::string& text) {
    for (size_t i = 0; i < FleetPage::kVkVerdicts; ++i) {
        if (text == kVkStyles[i].text) return i;
    }
    return kVkNotSupported;
}

// Escaped copy for building strings by concatenation; AppendHtmlText does the work.
std::string Html(std::string_view text) {
    std::string out;
    AppendHtmlText(out, text);
    return out;
}

// "12,345": a fleet's counts read at a glance.
std::string Count(size_t value) {
    // A comma goes before each digit whose count of remaining digits is a multiple of three. For
    // 12345, at i = 2 three digits remain, giving "12,345"; at i = 0 no comma is written.
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Rounds half up to tenths of a percent. Below 10% it keeps one decimal unless that decimal is
// zero; from 10% on it rounds to whole percent. Examples: 1 of 2000 gives tenths 1, so "0.1%"; 1
// of 30000 gives 0, so "<0.1%"; 7 of 100 gives 70, so "7%"; 125 of 1000 gives 125, so (130)/10 =
// "13%".
std::string Percent(size_t part, size_t whole) {
    if (whole == 0 || part == 0) return "0%";
    const size_t tenths = (part * 1000 + whole / 2) / whole;
    if (tenths == 0) return "<0.1%";
    if (tenths < 100 && tenths % 10 != 0) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
    return std::to_string((tenths + 5) / 10) + "%";
}

// One decimal, used for CSS widths and SVG rect widths.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The date is packed as decimal digits: 20241001 gives "2024-10-01"; 0 stands for no known date.
std::string DateText(uint32_t yyyymmdd) {
    if (yyyymmdd == 0) return "unknown";
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
    return text;
}

// One bar of a chart: its label and its stacked parts.
struct Bar {
    std::string label;
    struct Part {
        size_t count;
        const VerdictStyle* style;
    };
    std::vector<Part> parts;
    size_t Total() const {
        size_t total = 0;
        for (const Part& part : parts) total += part.count;
        return total;
    }
};

// Horizontal stacked bars, one to a line, scaled to the longest; each part with its count
// inside when it has room and in its tooltip always; the bar's total at its end. Drawn by CSS
// in the page's own text, so a phone's narrow window shortens the bars, never the letters.
// With percentOf, the bars are shares of that many rows: the total and every tooltip give the
// share of it, so a bar's tooltip and its label always say the same.
void BarChart(std::string& html, const char* id, const std::string& title, const std::vector<Bar>& bars,
              const char* kind, size_t percentOf = 0) {
    // The longest bar spans the full track, so bars are comparable with one another rather than
    // each filling its own line.
    size_t longest = 0;
    for (const Bar& bar : bars) longest = std::max(longest, bar.Total());
    html += "<div id=\"";
    html += id;
    html += "\" class=\"chart ";
    html += kind;
    // The chart's title is escaped into aria-label so screen readers get the same words.
    html += "\" role=\"img\" aria-label=\"" + Html(title) + "\">\n";
    for (const Bar& bar : bars) {
        const size_t total = bar.Total();
        html += "<div class=\"bar\"><span class=\"label\" title=\"" + Html(bar.label) + "\">" + Html(bar.label) +
                "</span><span class=\"track\">";
        for (const Bar::Part& part : bar.parts) {
            // Empty parts are skipped, which also keeps longest from being zero in the division
            // below: any nonzero part makes longest at least that big.
            if (part.count == 0) continue;
            // The width is relative to the longest bar, not to this bar: a part of 30 where the
            // longest bar totals 120 is "25.0%" wide.
            const double share = 100.0 * static_cast<double>(part.count) / static_cast<double>(longest);
            html += "<span class=\"part s-" + std::string(part.style->css) + "\" style=\"width:" + Number(share) +
                    "%\" title=\"" + Html(bar.label) + ", " + Html(part.style->text) + ": " + Count(part.count) + " (" +
                    Percent(part.count, percentOf ? percentOf : total) + ")\"><i>" + Count(part.count) + "</i></span>";
        }
        html += "</span><span class=\"total\">" + Count(total);
        // Only with percentOf does the total also show its share, after a separator.
        if (percentOf) html += " \xc2\xb7 " + Percent(total, percentOf);
        html += "</span></div>\n";
    }
    html += "</div>\n";
}

// One coloured key per style, in the table's order, so the legend matches the stacking order of
// the parts.
void Legend(std::string& html, const VerdictStyle* styles, size_t count) {
    html += "<ul class=\"legend\">";
    for (size_t i = 0; i < count; ++i) {
        html += "<li><span class=\"key s-" + std::string(styles[i].css) + "\"></span>" + Html(styles[i].text) + "</li>";
    }
    html += "</ul>\n";
}

// The page's only stylesheet, inlined because the content policy allows inline styles and nothing
// fetched. The "s-" classes match VerdictStyle.css. --label sets the label column per chart kind.
// The container query hides a part's count once the part is narrower than 44px.
constexpr const char kStyle[] = R"(
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:#1a202c;background:#f7f8fa;margin:0}
main{max-width:1360px;margin:0 auto;padding:24px 32px 48px}
h1{font-size:26px;margin:0 0 4px}h2{font-size:19px;margin:0 0 12px}h3{font-size:15px;margin:16px 0 6px}
section{background:#fff;border:1px solid #e2e8f0;border-radius:8px;padding:18px 22px;margin:18px 0;min-width:0}
.sub{color:#4a5568;margin:0 0 12px}
.tiles{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0}
.tile{flex:1 1 150px;background:#fff;border:1px solid #e2e8f0;border-left:6px solid #a0aec0;border-radius:8px;padding:10px 14px}
.tile b{display:block;font-size:30px;line-height:1.15}.tile span{color:#4a5568}
.tile.ok{border-left-color:#2f855a}.tile.refused{border-left-color:#c53030}.tile.update{border-left-color:#d69e2e}
.tile.ended{border-left-color:#6b46c1}
.chart{font-size:14px}
.bar{display:grid;grid-template-columns:var(--label) minmax(0,1fr) max-content;gap:0 10px;align-items:center;margin:0 0 8px}
.chart.vendors{--label:7.5em}.chart.reasons{--label:minmax(0,40%)}.chart.overview{--label:7.5em}
.bar .label{text-align:right;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.track{display:flex;height:22px;min-width:0}
.part{container-type:inline-size;min-width:1px;height:22px;overflow:hidden;color:#fff;font-weight:600;font-size:13px;line-height:22px;text-align:center;white-space:nowrap}
.part i{font-style:normal}
@container (max-width:44px){.part i{display:none}}
.total{color:#4a5568;white-space:nowrap;font-variant-numeric:tabular-nums}
.s-ok{fill:#2f855a;background:#2f855a}.s-update{fill:#d69e2e;background:#d69e2e}
.s-vendor{fill:#a0aec0;background:#a0aec0}.s-refused{fill:#c53030;background:#c53030}
.s-ended{fill:#6b46c1;background:#6b46c1}.s-none{fill:#4a5568;background:#4a5568}
.legend{list-style:none;padding:0;margin:8px 0 0;display:flex;flex-wrap:wrap;gap:6px 18px;color:#4a5568}
.key{display:inline-block;width:12px;height:12px;border-radius:2px;margin-right:6px;vertical-align:-1px}
.two{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:0 28px}
@media(max-width:900px){.two{grid-template-columns:minmax(0,1fr)}}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:4px 8px;border-bottom:1px solid #edf2f7}
th{background:#edf2f7;position:sticky;top:0}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.machines td{font-size:13px}.machines .file{color:#718096;white-space:nowrap}.machines .nw{white-space:nowrap}
.badge{display:inline-block;padding:0 8px;border-radius:10px;color:#fff;white-space:nowrap}
.dot{display:inline-block;width:9px;height:9px;border-radius:50%;margin-right:5px}
.drivers{width:auto;min-width:60%}
.none-here{color:#4a5568;font-style:italic}
@media(max-width:600px){
main{padding:12px 10px 32px}section{padding:12px 12px;margin:12px 0}h1{font-size:22px}
.tile{flex:1 1 120px}.tile b{font-size:24px}
.chart.reasons .bar{grid-template-columns:minmax(0,1fr) max-content}
.chart.reasons .label{grid-column:1/-1;text-align:left;white-space:normal}
}
)";

}  // namespace

// Escapes the five characters that matter in element content and in quoted attribute values, so
// one routine serves both.
void AppendHtmlText(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        // C0 control bytes and DEL become '?'.
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            out += '?';  // U+0080 to U+009F, the C1 controls
            ++i;
        } else {
            out += text[i];
        }
    }
}

// Supported rows give no reasons. Otherwise there is one reason per API whose main reason is set,
// OpenGL first. Both kind and text carry the API prefix, so OpenGL and Vulkan reasons of the same
// kind are ranked apart.
std::vector<Refusal> RefusalReasons(const SummaryRow& row) {
    std::vector<Refusal> reasons;
    if (row.supported) return reasons;
    for (const auto& [api, main] : {std::pair{"OpenGL: ", &row.glMainReason}, std::pair{"Vulkan: ", &row.vkMainReason}}) {
        if (*main) reasons.push_back(Refusal{api + (*main)->kind, api + (*main)->text});
    }
    return reasons;
}

void FleetPage::Add(const SummaryRow& row) {
    const size_t glVerdict = GlVerdictOf(row);
    // gl_ is indexed by the row's vendor class, then by the GlVerdict index.
    ++gl_[VendorClass(row)][glVerdict];
    // The cells from the verdict to the word, as HTML.
    std::string cells = row.supported ? "<span class=\"badge s-ok\">supported</span></td><td>"
                                      : "<span class=\"badge s-refused\">not supported</span></td><td>";
    cells += "<span class=\"dot s-" + std::string(kGlStyles[glVerdict].css) + "\"></span>" + kGlStyles[glVerdict].text;
    if (row.openGlContext) {
        cells += "<br>";
        AppendHtmlText(cells, row.glRenderer + " (" + row.glVersion + ")");
    }
    cells += "</td><td>";
    for (size_t i = 0; i < row.devices.size(); ++i) {
        const SummaryRow::Device& device = row.devices[i];
        const size_t verdict = VkVerdictOf(device.verdict);
        // A device with no name is counted under kOtherVendorClass.
        ++vk_[device.name ? VendorClassOf(*device.name) : kOtherVendorClass][verdict];
        // Only devices after the first start on a new line.
        cells += (i ? "<br><span class=\"dot s-" : "<span class=\"dot s-") + std::string(kVkStyles[verdict].css) + "\"></span>";
        AppendHtmlText(cells, device.name ? *device.name : "(no name)");
        cells += ": " + std::string(kVkStyles[verdict].text);
    }
    // A row without Vulkan devices is counted once in the last vendor row, slot 0, which
    // WriteVendorCharts draws as "no device".
    if (row.devices.empty()) ++vk_[kVendorRows - 1][0];
    cells += "</td><td>";
    const std::vector<Refusal> reasons = RefusalReasons(row);
    for (size_t i = 0; i < reasons.size(); ++i) {
        // reasons_ counts by kind; the longer text goes only into this row's cell.
        ++reasons_[reasons[i].kind];
        if (i) cells += "; ";
        AppendHtmlText(cells, reasons[i].text);
    }
    cells += "</td><td class=\"nw\">" + WordText(row.word);
    // Interning: the id is cells_.size() as it stands before insertion, which is exactly the index
    // push_back gives the new entry. When the text is already known, the existing id is reused, so
    // many rows sharing one verdict layout cost one string.
    const auto [at, added] = cellIds_.try_emplace(std::move(cells), static_cast<uint32_t>(cells_.size()));
    if (added) cells_.push_back(&at->first);
    // Only the sort keys, the shown fields and the cell id are kept per row; the row itself is
    // not.
    machines_.push_back(Machine{row.file, row.computer, row.date, row.supported, at->second});

    // Supported rows are counted first. Refused rows from reports are counted apart, since reports
    // name no adapters. Refused captures without adapters are counted apart too. Only the
    // remaining refused captures feed drivers_, one count per active adapter, under the vendor
    // class of its caption.
    if (row.supported) {
        ++supported_;
    } else if (!row.fromCapture) {
        ++refusedReports_;
    } else if (row.adapters.empty()) {
        ++refusedCapturesNoAdapter_;
    } else {
        for (const SummaryRow::Adapter& adapter : row.adapters) {
            ++drivers_[VendorClassOf(adapter.caption)][Driver{adapter.driverVersion, adapter.driverDate}];
        }
    }
    // Taken from the word's bits alone, whether or not the row is supported.
    if (row.word & (word::kGlDriverTooOld | word::kVkUpdateCouldHelp)) ++updateWouldHelp_;

    // Rows with no computer name are named by their file.
    const std::string& name = row.computer.empty() ? row.file : row.computer;
    for (const auto& [api, end] : {std::pair{"OpenGL", &row.glAbnormal}, std::pair{"Vulkan", &row.vkAbnormal}}) {
        if (!*end) continue;
        // Entries are keyed by API and by the row's text for how the probe ended, so the same
        // ending under OpenGL and Vulkan stays apart.
        Abnormal& entry = abnormal_[std::string(api) + " probe " + **end];
        ++entry.count;
        // A computer reported many times is named once.
        if (std::find(entry.machines.begin(), entry.machines.end(), name) == entry.machines.end()) {
            // At most 12 distinct names are listed; any further distinct name only sets more, so
            // the table stays short on a large fleet.
            if (entry.machines.size() < 12) {
                entry.machines.push_back(name);
            } else {
                entry.more = true;
            }
        }
    }
}

void FleetPage::WriteOverview(std::string& html) const {
    // refused is every row not supported, whether it came from a report or a capture.
    const size_t machines = machines_.size(), refused = machines - supported_;
    size_t abnormal = 0;
    // A row that ended abnormally in both APIs adds two here.
    for (const auto& entry : abnormal_) abnormal += entry.second.count;
    auto tile = [&](const char* css, size_t value, const std::string& text) {
        html += "<div class=\"tile " + std::string(css) + "\"><b>" + Count(value) + "</b><span>" + text + "</span></div>";
    };
    html += "<div class=\"tiles\">";
    tile("", machines, Rows());
    tile("ok", supported_, "supported (" + Percent(supported_, machines) + ")");
    tile("refused", refused, "not supported (" + Percent(refused, machines) + ")");
    tile("update", updateWouldHelp_, "a driver update would help");
    tile("ended", abnormal, "abnormal probe ends");
    tile("", unreadable_, "files not read");
    html += "</div>\n";
    // The overview chart is a single bar of all rows, split into supported and not.
    static constexpr VerdictStyle kOverall[] = {{"supported", "ok"}, {"not supported", "refused"}};
    BarChart(html, "chart-overview", std::string(latest_ ? "Machines" : "Reports") + " by verdict",
             {Bar{std::string("all ") + Rows(), {{supported_, &kOverall[0]}, {refused, &kOverall[1]}}}}, "overview");
}

void FleetPage::WriteVendorCharts(std::string& html) const {
    html += "<div class=\"two\"><section id=\"opengl\"><h2>OpenGL 4.5 by vendor</h2>"
            "<p class=\"sub\">" + std::string(latest_ ? "Machines" : "Reports") + ", by the vendor of their OpenGL context.</p>\n";
    std::vector<Bar> bars;
    for (size_t vendor = 0; vendor < kVendorRows; ++vendor) {
        // The last vendor row is labelled "no context" here and "no device" in the Vulkan chart.
        Bar bar{vendor == kVendorRows - 1 ? "no context" : VendorClassName(vendor), {}};
        for (size_t verdict = 0; verdict < kGlVerdicts; ++verdict) bar.parts.push_back({gl_[vendor][verdict], &kGlStyles[verdict]});
        bars.push_back(bar);
    }
    BarChart(html, "chart-opengl", "OpenGL verdicts by vendor", bars, "vendors");
    Legend(html, kGlStyles, kGlVerdicts);
    html += "</section>\n<section id=\"vulkan\"><h2>Vulkan by vendor</h2>"
            "<p class=\"sub\">Vulkan devices, by the vendor their name shows; the last line counts " + std::string(Rows()) + ".</p>\n";
    bars.clear();
    for (size_t vendor = 0; vendor < kVendorRows; ++vendor) {
        Bar bar{vendor == kVendorRows - 1 ? "no device" : VendorClassName(vendor), {}};
        if (vendor == kVendorRows - 1) {
            static constexpr VerdictStyle kNoDevice[] = {{"machines with no Vulkan device", "none"},
                                                         {"reports with no Vulkan device", "none"}};
            // Only slot 0 of the last row is filled, by Add; its legend words follow whether rows
            // are machines or reports.
            bar.parts.push_back({vk_[vendor][0], &kNoDevice[latest_ ? 0 : 1]});
        } else {
            for (size_t verdict = 0; verdict < kVkVerdicts; ++verdict) bar.parts.push_back({vk_[vendor][verdict], &kVkStyles[verdict]});
        }
        bars.push_back(bar);
    }
    BarChart(html, "chart-vulkan", "Vulkan verdicts by vendor", bars, "vendors");
    Legend(html, kVkStyles, kVkVerdicts);
    html += "</section></div>\n";
}

void FleetPage::WriteReasons(std::string& html) const {
    constexpr size_t kShown = 12;
    const size_t refused = machines_.size() - supported_;
    html += "<section id=\"reasons\"><h2>Most frequent reasons for refusal</h2><p class=\"sub\">Of " + Count(refused) + " " +
            Rows() + " not supported, each counted under the main reason of OpenGL and of Vulkan.</p>\n";
    // Sorted by count, largest first; stable_sort keeps ties in the order reasons_ yields them.
    std::vector<std::pair<std::string, size_t>> ranked(reasons_.begin(), reasons_.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    static constexpr VerdictStyle kReason[] = {{"machines", "refused"}, {"reports", "refused"}};
    std::vector<Bar> bars;
    size_t others = 0;
    // The first 12 get bars; the rest are only counted for the closing line.
    for (size_t i = 0; i < ranked.size(); ++i) {
        if (i < kShown) {
            bars.push_back(Bar{ranked[i].first, {{ranked[i].second, &kReason[latest_ ? 0 : 1]}}});
        } else {
            ++others;
        }
    }
    // Shares are of refused rows, and a row can count under both an OpenGL and a Vulkan reason, so
    // the shares may add up to more than 100%.
    BarChart(html, "chart-reasons", "Most frequent reasons for refusal", bars, "reasons", refused);
    if (ranked.empty()) html += "<p class=\"none-here\">No machine was refused.</p>";
    if (others) html += "<p class=\"sub\">" + Count(others) + " other reasons, each less frequent.</p>";
    html += "</section>\n";
}

void FleetPage::WriteDrivers(std::string& html) const {
    constexpr size_t kShown = 10;
    html += "<section id=\"drivers\"><h2>Drivers of refused machines</h2><p class=\"sub\">The active adapters of "
            "machines not supported, by vendor: driver version and date. Captures name them; reports do not";
    // This explains why refused rows from reports never appear in the driver tables.
    if (refusedReports_) {
        html += " (" + Count(refusedReports_) + (refusedReports_ == 1 ? " refused row comes" : " refused rows come") +
                " from reports)";
    }
    html += ".";
    if (refusedCapturesNoAdapter_) {
        html += " " + Count(refusedCapturesNoAdapter_) +
                (refusedCapturesNoAdapter_ == 1 ? " refused capture lists" : " refused captures list") +
                " no active adapter.";
    }
    html += "</p>\n<div id=\"chart-drivers\" class=\"two\">";
    bool any = false;
    // Only classes below kNoContextClass get a table.
    for (size_t vendor = 0; vendor < kNoContextClass; ++vendor) {
        if (drivers_[vendor].empty()) continue;
        any = true;
        // Each vendor's tallies are copied out so they can be ranked by count without disturbing
        // drivers_.
        std::vector<std::pair<Driver, size_t>> ranked(drivers_[vendor].begin(), drivers_[vendor].end());
        size_t adapters = 0, longest = 0;
        for (const auto& entry : ranked) {
            adapters += entry.second;
            longest = std::max(longest, entry.second);
        }
        // The most frequent first; among equals the oldest first.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        html += "<div><h3>" + VendorClassName(vendor) + ": " + Count(adapters) +
                " adapters</h3><div class=\"scroll\"><table class=\"drivers\"><thead><tr><th>driver version</th><th>date</th><th>adapters</th>"
                "<th></th></tr></thead><tbody>\n";
        for (size_t i = 0; i < ranked.size() && i < kShown; ++i) {
            // The minibar is scaled so the most frequent version spans 160px: 5 of a longest 20
            // gives "40.0". std::max keeps any listed version at least 1px wide.
            const double width = 160.0 * static_cast<double>(ranked[i].second) / static_cast<double>(longest);
            html += "<tr><td>" + Html(ranked[i].first.version) + "</td><td>" + DateText(ranked[i].first.date) +
                    "</td><td class=\"n\">" + Count(ranked[i].second) +
                    "</td><td><svg class=\"minibar\" width=\"160\" height=\"12\"><rect class=\"s-refused\" width=\"" +
                    Number(std::max(1.0, width)) + "\" height=\"12\"/></svg></td></tr>\n";
        }
        html += "</tbody></table></div>";
        // Versions beyond the first ten are only counted.
        if (ranked.size() > kShown) html += "<p class=\"sub\">" + Count(ranked.size() - kShown) + " other versions.</p>";
        html += "</div>\n";
    }
    html += "</div>";
    if (!any) html += "<p class=\"none-here\">No capture among the refused machines names its drivers.</p>";
    html += "</section>\n";
}

void FleetPage::WriteAbnormal(std::string& html) const {
    html += "<section id=\"abnormal\"><h2>Abnormal probe ends</h2><p class=\"sub\">Probes that crashed or gave no "
            "answer in time: the driver is the first suspect.</p>\n";
    std::vector<Bar> bars;
    static constexpr VerdictStyle kEnded[] = {{"machines", "ended"}, {"reports", "ended"}};
    // Bars follow abnormal_'s own order, not a ranking.
    for (const auto& [what, entry] : abnormal_) bars.push_back(Bar{what, {{entry.count, &kEnded[latest_ ? 0 : 1]}}});
    // Shares are of all rows, unlike the reasons chart, which uses refused rows.
    BarChart(html, "chart-abnormal", "Abnormal probe ends", bars, "reasons", machines_.size());
    if (abnormal_.empty()) {
        html += "<p class=\"none-here\">No probe ended abnormally.</p>";
    } else {
        html += "<div class=\"scroll\"><table><thead><tr><th>how the probe ended</th><th>" + std::string(Rows()) +
                "</th><th>among them</th></tr></thead><tbody>\n";
        for (const auto& [what, entry] : abnormal_) {
            html += "<tr><td>" + Html(what) + "</td><td class=\"n\">" + Count(entry.count) + "</td><td>";
            // Computer names come from the reports and are escaped like any other text.
            for (size_t i = 0; i < entry.machines.size(); ++i) html += (i ? ", " : "") + Html(entry.machines[i]);
            if (entry.more) html += ", \xe2\x80\xa6";
            html += "</td></tr>\n";
        }
        html += "</tbody></table></div>";
    }
    html += "</section>\n";
}

namespace {

// The end of a path from its last n separators on ("b/c.txt" for n = 1), the whole path when it
// has fewer.
std::string_view PathTail(std::string_view path, size_t separators) {
    // Walks back separators + 1 times over '/' or '\'. For "a/b/c.txt" with n = 1, the first
    // search finds index 3 and the second finds index 1, giving "b/c.txt". If it runs out of
    // separators, or reaches the start, the whole path is returned.
    size_t at = path.size();
    for (size_t i = 0; i <= separators; ++i) {
        if (at == 0) return path;
        at = path.find_last_of("/\\", at - 1);
        if (at == std::string_view::npos) return path;
    }
    return path.substr(at + 1);
}

}  // namespace

// machines_ is sorted first because folders below is indexed by position in the sorted vector;
// sorting afterwards would pair rows with the wrong depth.
void FleetPage::WriteMachines(std::string& html, std::ostream& out) {
    // Refused machines first: they are what the reader came for.
    std::sort(machines_.begin(), machines_.end(), [](const Machine& a, const Machine& b) {
        if (a.supported != b.supported) return !a.supported;
        if (a.computer != b.computer) return a.computer < b.computer;
        return a.file < b.file;
    });
    // The file's own name tells most rows apart; where two files of one name sit in different
    // folders (the same report gathered twice), as many of their folders as tell them apart.
    std::vector<size_t> order(machines_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are grouped by bare file name; the index breaks ties so the grouping is
    // deterministic.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const std::string_view x = PathTail(machines_[a].file, 0), y = PathTail(machines_[b].file, 0);
        return x != y ? x < y : a < b;
    });
    std::vector<uint8_t> folders(machines_.size(), 0);
    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin + 1;
        const std::string_view name = PathTail(machines_[order[begin]].file, 0);
        while (end < order.size() && PathTail(machines_[order[end]].file, 0) == name) ++end;
        // A group of one keeps depth 0. Larger groups add one folder at a time until their tails
        // differ. For "x/r.txt" and "y/r.txt", depth 1 already tells them apart. The depth is
        // capped by uint8_t.
        for (uint8_t depth = 1; end - begin > 1 && depth < 255; ++depth) {
            std::vector<std::string_view> tails;
            for (size_t i = begin; i < end; ++i) tails.push_back(PathTail(machines_[order[i]].file, depth));
            // The depth is recorded before the test, so the depth kept is the one that ended the
            // loop.
            for (size_t i = begin; i < end; ++i) folders[order[i]] = depth;
            std::sort(tails.begin(), tails.end());
            bool whole = true;
            // If every tail is already the whole path, no deeper level can help (the same path
            // twice), so the loop stops instead of running to 254.
            for (size_t i = begin; i < end; ++i) whole = whole && PathTail(machines_[order[i]].file, depth).size() == machines_[order[i]].file.size();
            if (std::adjacent_find(tails.begin(), tails.end()) == tails.end() || whole) break;
        }
        begin = end;
    }
    html += "<section id=\"machines\"><h2>" + std::string(latest_ ? "Machines" : "Reports") + "</h2><p class=\"sub\">" +
            Count(machines_.size()) + " " + Rows() + ", those not supported first" +
            (latest_ ? std::string(", each computer's newest.") : std::string("; a computer reported more than once has a row for each (--latest keeps its newest).")) +
            "</p>\n<div class=\"scroll\"><table class=\"machines\"><thead><tr><th>computer</th>"
            "<th>date</th><th>verdict</th><th>OpenGL</th><th>Vulkan</th><th>reason</th><th>word</th><th>file</th>"
            "</tr></thead><tbody>\n";
    for (size_t m = 0; m < machines_.size(); ++m) {
        const Machine& machine = machines_[m];
        html += machine.supported ? "<tr class=\"machine\"><td>" : "<tr class=\"machine refused\"><td>";
        AppendHtmlText(html, machine.computer);
        html += "</td><td class=\"nw\">";
        AppendHtmlText(html, machine.date);
        // The interned cells, already escaped, are shared by every row with the same content.
        html += "</td><td>" + *cells_[machine.cells];
        // The whole path in the tooltip.
        html += "</td><td class=\"file\" title=\"";
        AppendHtmlText(html, machine.file);
        html += "\">";
        AppendHtmlText(html, PathTail(machine.file, folders[m]));
        html += "</td></tr>\n";
        // In pieces, so a large fleet's table is never a second copy in memory.
        if (html.size() > (1u << 16)) {
            out << html;
            html.clear();
        }
    }
    html += "</tbody></table></div></section>\n";
}

// The sections before WriteMachines must be complete in html when it runs, because it may flush
// html to out part way through.
void FleetPage::Write(std::ostream& out) {
    const size_t machines = machines_.size();
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Every text here comes from other machines: even if one slipped through, the page may
        // run no script and fetch nothing.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Graphics support: " +
        Count(machines) + " " + Rows() + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
    const std::string rows = Rows();
    // For exactly one row, the last character of Rows() is dropped to give the singular.
    html += "<h1>Graphics support across " + Count(machines) + " " + (machines == 1 ? rows.substr(0, rows.size() - 1) : rows) +
            "</h1>";
    // The platform description is fixed text; only the counts and the --latest note change.
    html += "<p class=\"sub\">OpenGL 4.5 or Vulkan on an NVIDIA, AMD or Intel adapter, as quorvel found it. " +
            std::string(latest_ ? "One row per computer, its newest report or capture (--latest)."
                                : "One row per report or capture: a computer reported more than once counts more than "
                                  "once (--latest counts machines).") +
            "</p>\n";
    WriteOverview(html);
    WriteVendorCharts(html);
    WriteReasons(html);
    WriteDrivers(html);
    WriteAbnormal(html);
    WriteMachines(html, out);
    html += "</main>\n</body>\n</html>\n";
    out << html;
}

}  // namespace quorvel::support
