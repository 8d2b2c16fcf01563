// The fleet page: every text escaped, the reasons a refused machine counts under, and what the
// charts and tables count. The page in a real browser is in summary_test.cpp, beside the
// fleet it is made of.
#include <gtest/gtest.h>

#include <sstream>

#include "support/summary_html.h"

namespace quorvel::support {
namespace {

// Each case is traced through AppendHtmlText. The markup characters become entities, and an
// already escaped "&lt;" is escaped again to "&amp;lt;" rather than passed through. Each C0
// control and DEL becomes "?", including tab and newline. The two-byte C1 controls U+0085 and
// U+009F each become a single "?", while U+00A0, é, CJK and four-byte emoji pass unchanged. The
// NUL case uses a string_view of length 3, so the embedded zero byte is escaped too and does not
// end the text.
TEST(HtmlText, MarkupAndControlsNeverPassThrough) {
    const struct {
        const char* text;
        const char* html;
    } cases[] = {
        {"plain GeForce 3060", "plain GeForce 3060"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" and 'single'", "&quot;quoted&quot; and &#39;single&#39;"},
        {"&lt;", "&amp;lt;"},
        {"esc\x1b[31m tab\t nl\n del\x7f", "esc?[31m tab? nl? del?"},
        {"C1 \xc2\x85 and \xc2\x9f, then \xc2\xa0 and \xc3\xa9", "C1 ? and ?, then \xc2\xa0 and \xc3\xa9"},
        {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        AppendHtmlText(out, c.text);
        EXPECT_EQ(out, c.html);
    }
    std::string nul;
    AppendHtmlText(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nul, "a?b");
}

// A row as the summary makes it; the defaults are a supported NVIDIA machine.
SummaryRow Row(const std::string& computer) {
    // Each field is filled so that a test can plant one changed text or flag into an otherwise
    // supported row.
    SummaryRow row;
    row.file = "reports/quorvel_" + computer + "_2024-10-1_0905.txt";
    row.computer = computer;
    row.date = "2024-10-01 09:05";
    row.word = 0x2101;
    row.supported = true;
    row.openGlContext = true;
    row.glVendor = "NVIDIA Corporation";
    row.glRenderer = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
    row.glVersion = "4.6.0 NVIDIA 536.23";
    row.devices = {{std::string("NVIDIA GeForce RTX 3060"), "supported", std::nullopt, std::nullopt}};
    return row;
}

// Keeps every field of Row and only sets the given word and marks the row unsupported.
SummaryRow Refused(const std::string& computer, uint32_t word) {
    SummaryRow row = Row(computer);
    row.word = word;
    row.supported = false;
    return row;
}

// Adds every row first, then the given number of unreadable files, and writes the whole page to a
// string. latest chooses between counting machines and counting reports.
std::string Page(const std::vector<SummaryRow>& rows, size_t unreadable = 0, bool latest = true) {
    FleetPage page(latest);
    for (const SummaryRow& row : rows) page.Add(row);
    for (size_t i = 0; i < unreadable; ++i) page.AddUnreadable();
    std::ostringstream out;
    page.Write(out);
    return out.str();
}

// A refused machine counts under each interface's main reason, by its kind; its row shows the
// reasons' texts. A supported machine counts under none, even with an interface refused.
TEST(RefusalReasons, TheMainReasonOfEachInterface) {
    const SummaryRow::Reason oldGl{"driver-too-old", "the NVIDIA driver is dated 2020-09-15, older than the required 2022-02-10"};
    const SummaryRow::Reason oldVk{"driver-too-old", "the NVIDIA driver is dated 2020-09-15, older than the required 2022-02-10"};
    const SummaryRow::Reason crashed{"probe-crashed", "the OpenGL probe crashed (signal 11)"};
    const SummaryRow::Reason intel{"vendor-refused", "the settings do not allow Intel for Vulkan (Allow VK Intel = 0)"};
    const struct {
        const char* name;
        SummaryRow row;
        std::vector<Refusal> reasons;
    } cases[] = {
        {"supported", Row("A"), {}},
        {"supported by OpenGL only", [&] {
             SummaryRow row = Row("B");
             row.vkMainReason = intel;
             return row;
         }(), {}},
        {"an old driver for both", [&] {
             SummaryRow row = Refused("C", 0x3010);
             row.glMainReason = oldGl;
             row.vkMainReason = oldVk;
             return row;
         }(),
         {{"OpenGL: driver-too-old", "OpenGL: " + oldGl.text}, {"Vulkan: driver-too-old", "Vulkan: " + oldVk.text}}},
        {"a crash and a refused vendor", [&] {
             SummaryRow row = Refused("D", 0x302000);
             row.glMainReason = crashed;
             row.vkMainReason = intel;
             return row;
         }(),
         {{"OpenGL: probe-crashed", "OpenGL: " + crashed.text}, {"Vulkan: vendor-refused", "Vulkan: " + intel.text}}},
        {"one interface without a reason", [&] {
             SummaryRow row = Refused("E", 0x2000);
             row.vkMainReason = intel;
             return row;
         }(), {{"Vulkan: vendor-refused", "Vulkan: " + intel.text}}},
    };
    // Reasons come out OpenGL first, then Vulkan. Both kind and text get the interface prefix. An
    // interface without a main reason adds nothing, and a supported row yields none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Refusal> reasons = RefusalReasons(c.row);
        ASSERT_EQ(reasons.size(), c.reasons.size());
        for (size_t i = 0; i < reasons.size(); ++i) {
            EXPECT_EQ(reasons[i].kind, c.reasons[i].kind);
            EXPECT_EQ(reasons[i].text, c.reasons[i].text);
        }
    }
}

// Each text of a row comes from another machine; a row carrying markup in any one of them
// makes a page with no element of its making. The texts the page shows appear escaped.
TEST(FleetPage, EveryTextOfARowStaysText) {
    const std::string hostile = "\"'><img src=x onerror=alert(1)>";
    std::string escaped;
    AppendHtmlText(escaped, hostile);
    const struct {
        const char* field;
        void (*plant)(SummaryRow&, const std::string&);
        bool shown;
    } cases[] = {
        {"file", [](SummaryRow& r, const std::string& t) { r.file = t; }, true},
        {"computer", [](SummaryRow& r, const std::string& t) { r.computer = t; }, true},
        {"date", [](SummaryRow& r, const std::string& t) { r.date = t; }, true},
        {"OpenGL vendor", [](SummaryRow& r, const std::string& t) { r.glVendor = t; }, false},
        {"renderer", [](SummaryRow& r, const std::string& t) { r.glRenderer = t; }, true},
        {"version", [](SummaryRow& r, const std::string& t) { r.glVersion = t; }, true},
        {"Vulkan device", [](SummaryRow& r, const std::string& t) { r.devices[0].name = t; }, true},
        {"device verdict", [](SummaryRow& r, const std::string& t) { r.devices[0].verdict = t; }, false},
        // Shown through the Vulkan main reason's text, which names what a device lacks.
        {"first missing", [](SummaryRow& r, const std::string& t) { r.devices[0].firstMissing = t; }, false},
        {"OpenGL abnormal end", [](SummaryRow& r, const std::string& t) { r.glAbnormal = t; }, true},
        {"Vulkan abnormal end", [](SummaryRow& r, const std::string& t) { r.vkAbnormal = t; }, true},
        {"adapter caption", [](SummaryRow& r, const std::string& t) { r.adapters[0].caption = t; }, false},
        {"driver version", [](SummaryRow& r, const std::string& t) { r.adapters[0].driverVersion = t; }, true},
        {"main reason kind", [](SummaryRow& r, const std::string& t) { r.glMainReason = SummaryRow::Reason{t, "x"}; }, true},
        {"main reason text", [](SummaryRow& r, const std::string& t) { r.vkMainReason = SummaryRow::Reason{"x", t}; }, true},
    };
    // The planted row is a refused capture with one adapter, so the adapter, driver and refusal
    // sections are written. A second supported row is added as well. The raw text must never
    // appear. Fields marked shown must also appear in their escaped form, while the others are
    // only required not to inject markup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        SummaryRow row = Refused("WS-1", 0x2000);
        row.fromCapture = true;
        row.adapters = {{"nvidia geforce rtx 3060", "31.0.15.3623", 20230518}};
        c.plant(row, hostile);
        const std::string page = Page({row, Row("WS-2")});
        EXPECT_EQ(page.find("<img"), std::string::npos);
        EXPECT_EQ(page.find(hostile), std::string::npos);
        if (c.shown) {
            EXPECT_NE(page.find(escaped), std::string::npos);
        }
    }
}

TEST(FleetPage, ChartsAndTablesCountTheFleet) {
    std::vector<SummaryRow> rows = {Row("WS-1"), Row("WS-2")};
    SummaryRow old = Refused("WS-3", 0x3010);
    old.devices[0].verdict = "driver update could help";
    old.fromCapture = true;
    old.adapters = {{"nvidia geforce gtx 1650", "27.21.14.5241", 20200915}};
    old.glMainReason = SummaryRow::Reason{"driver-too-old", "the NVIDIA driver is dated 2020-09-15"};
    old.vkMainReason = old.glMainReason;
    rows.push_back(old);
    old.computer = "WS-4";
    rows.push_back(old);
    SummaryRow intel = Refused("WS-5", 0x2000);
    intel.glVendor = "Intel";
    intel.devices = {{std::string("Intel(R) UHD Graphics 630"), "vendor not supported", std::nullopt, std::nullopt}};
    intel.glAbnormal = "crashed (signal 11)";
    intel.glMainReason = SummaryRow::Reason{"probe-crashed", "the OpenGL probe crashed (signal 11)"};
    intel.vkMainReason = SummaryRow::Reason{"vendor-refused", "the settings do not allow Intel for Vulkan"};
    rows.push_back(intel);
    // Five machines and two unreadable files. 2 of 5 supported gives 40%. Each NVIDIA share is out
    // of 4 NVIDIA machines, so 2 of 4 gives 50%. A reason's share is out of the 3 refused
    // machines, so 2 gives 67%. The abnormal-end share is out of all 5 machines, so 1 gives 20%.
    // Only WS-5 is not a capture, which gives "1 refused row comes from reports".
    const std::string page = Page(rows, 2);

    for (const char* piece : {
             "<b>5</b><span>machines</span>",
             "<b>2</b><span>supported (40%)</span>",
             "<b>3</b><span>not supported (60%)</span>",
             "<b>2</b><span>a driver update would help</span>",
             "<b>1</b><span>abnormal probe ends</span>",
             "<b>2</b><span>files not read</span>",
             "title=\"NVIDIA, supported: 2 (50%)\"",
             "title=\"NVIDIA, driver too old: 2 (50%)\"",
             "title=\"Intel, probe ended abnormally: 1 (100%)\"",
             "title=\"Intel, vendor not supported: 1 (100%)\"",
             "title=\"NVIDIA, driver update could help: 2 (50%)\"",
             // A reason's share is of the refused machines, in its tooltip as beside its bar.
             "title=\"OpenGL: driver-too-old, machines: 2 (67%)\"",
             "<span class=\"total\">2 \xc2\xb7 67%</span>",
             "title=\"OpenGL probe crashed (signal 11), machines: 1 (20%)\"",
             "<td>27.21.14.5241</td><td>2020-09-15</td><td class=\"n\">2</td>",
             "(1 refused row comes from reports)",
             "<tr><td>OpenGL probe crashed (signal 11)</td><td class=\"n\">1</td><td>WS-5</td></tr>",
         }) {
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
    }
    // The reasons by frequency, the refused machines first in the table.
    const size_t tooOld = page.find("\">OpenGL: driver-too-old<"), crashed = page.find("\">OpenGL: probe-crashed<");
    // The reason seen on two machines is listed before the one seen on one.
    ASSERT_NE(crashed, std::string::npos);
    EXPECT_LT(tooOld, crashed);
    // The machine's row shows the texts.
    EXPECT_NE(page.find("<td>OpenGL: the OpenGL probe crashed (signal 11); Vulkan: the settings do not allow Intel for "
                        "Vulkan</td>"),
              std::string::npos);
    // The refused rows WS-5 and WS-3 come before the supported WS-1.
    EXPECT_LT(page.find("<td>WS-5</td>"), page.find("<td>WS-1</td>"));
    EXPECT_LT(page.find("<td>WS-3</td>"), page.find("<td>WS-1</td>"));
    // The page ends exactly with "</html>\n", which is 8 characters, with nothing after it.
    EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
}

TEST(FleetPage, AnEmptyFleetIsAPageToo) {
    // Even with no rows the page is complete: it shows zero machines, the two "none" sentences and
    // the one unreadable file.
    const std::string page = Page({}, 1);
    EXPECT_NE(page.find("<b>0</b><span>machines</span>"), std::string::npos);
    EXPECT_NE(page.find("No machine was refused."), std::string::npos);
    EXPECT_NE(page.find("No probe ended abnormally."), std::string::npos);
    EXPECT_NE(page.find("<b>1</b><span>files not read</span>"), std::string::npos);
    EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
}

// Without --latest the rows are reports, and the page says so; a computer reported twice is two
// rows, told apart by their folders, and named once where the page lists names.
TEST(FleetPage, ReportsAreCountedAsReports) {
    SummaryRow first = Refused("WS-7", 0x2000);
    first.file = "monday/quorvel_WS-7_2024-10-1_0905.txt";
    first.vkAbnormal = "crashed (signal 11)";
    SummaryRow again = first;
    again.file = "tuesday/quorvel_WS-7_2024-10-1_0905.txt";
    SummaryRow other = Row("WS-8");
    other.file = "tuesday/quorvel_WS-8_2024-10-1_0905.txt";
    // With latest false, the counts say reports. The file name WS-7 appears twice, so its rows
    // keep their folders, while the unique WS-8 file is shown without one. The crash table counts
    // both WS-7 rows but names WS-7 once.
    const std::string page = Page({first, again, other}, 0, false);
    for (const char* piece : {
             "<h1>Graphics support across 3 reports</h1>",
             "<b>3</b><span>reports</span>",
             "a computer reported more than once counts more than once (--latest counts machines)",
             ">monday/quorvel_WS-7_2024-10-1_0905.txt</td>",
             ">tuesday/quorvel_WS-7_2024-10-1_0905.txt</td>",
             ">quorvel_WS-8_2024-10-1_0905.txt</td>",
             "<td>Vulkan probe crashed (signal 11)</td><td class=\"n\">2</td><td>WS-7</td>",
             "(2 refused rows come from reports)",
         }) {
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(page.find("machines</span>"), std::string::npos);
    // A single report uses the singular "report" in the heading.
    EXPECT_NE(Page({first}, 0, false).find("Graphics support across 1 report</h1>"), std::string::npos);
}

// Which refused rows name no driver, and why: a report names none, a capture of a machine with
// no active adapter has none to name; captures are never counted as reports.
TEST(FleetPage, RefusedRowsWithoutDriversSayWhy) {
    SummaryRow capture = Refused("WS-1", 0x2000);
    capture.fromCapture = true;
    SummaryRow listed = capture;
    listed.computer = "WS-2";
    listed.adapters = {{"nvidia geforce gtx 1650", "27.21.14.5241", 20200915}};
    // Two refused captures without adapters are counted in the "list no active adapter" sentence.
    // The capture with an adapter is not counted there, and no "from reports" text appears.
    const std::string captures = Page({capture, capture, listed});
    EXPECT_EQ(captures.find("from reports"), std::string::npos);
    EXPECT_NE(captures.find("2 refused captures list no active adapter."), std::string::npos);
    // A capture and a report give both sentences, each in the singular.
    const std::string mixed = Page({capture, Refused("WS-3", 0x2000)});
    EXPECT_NE(mixed.find("(1 refused row comes from reports). 1 refused capture lists no active adapter."),
              std::string::npos);
}

}  // namespace
}  // namespace quorvel::support
