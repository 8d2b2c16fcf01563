// quorvel-support summary: file names, the output forms, the totals, unreadable reports, the
// command line and its exit statuses, the fleet page in a real browser, and the real programs
// on this machine.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/run_scripted.h"
#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/summary.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/workstation_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

TEST(ReportFileName, ComputerAndDateFromTheName) {
    const struct {
        const char* name;
        const char* computer;  // null: not a report's name
        const char* date;
    } cases[] = {
        {"quorvel_WS-0042_2024-10-1_0905.txt", "WS-0042", "2024-10-01 09:05"},
        {"quorvel_LAB_PC_7_2023-12-31_2359.txt", "LAB_PC_7", "2023-12-31 23:59"},
        {"quorvel__2024-1-1_0000.txt", "", "2024-01-01 00:00"},
        {"quorvel_WS_2024-13-1_0905.txt", nullptr, nullptr},
        {"quorvel_WS_2024-1-1_2460.txt", nullptr, nullptr},
        {"quorvel_WS_2024-1-1_905.txt", nullptr, nullptr},
        {"quorvel_WS_2024-1_0905.txt", nullptr, nullptr},
        {"quorvel_2024-1-1_0905.txt", nullptr, nullptr},
        {"report_WS_2024-1-1_0905.txt", nullptr, nullptr},
        {"quorvel_WS_2024-1-1_0905.log", nullptr, nullptr},
        {"quorvel_.txt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseReportFileName(c.name);
        ASSERT_EQ(parsed.has_value(), c.computer != nullptr);
        if (!parsed) continue;
        EXPECT_EQ(parsed->computer, c.computer);
        EXPECT_EQ(parsed->date, c.date);
    }
}

// Reports the program renders on scripted machines, written into a folder as a fleet would
// collect them.
class Fleet : public ::testing::Test {
protected:
    std::string Render(const std::function<void()>& machine) {
        scripted::ResetAll();
        auto& gl = scripted::OpenGl().answers;
        gl.step = GlStep::Done;
        gl.vendor = "NVIDIA Corporation";
        gl.renderer = "GeForce, \"quoted\" R\xe9nderer\x1b[31m";
        gl.version = "4.6.0 NVIDIA 536.23";
        scripted::Adapters().controllers.controllers = {scripted::Controller(
            L"NVIDIA GeForce RTX 3060", L"PCI\\VEN_10DE&DEV_2504", 0xFFF00000u, L"20230518000000.000000-000")};
        scripted::Adapters().displays.devices = {{0x1, L"PCI\\VEN_10DE&DEV_2504", L""}};
        auto& vk = scripted::Vulkan();
        vk.libraryOpen = true;
        vk.devices.resize(1);
        vk.devices[0].name = "GPU \xb5";
        machine();
        scripted::RunInProcess();
        return scripted::RunReport();
    }

    void WriteFleet() {
        WriteFile(dir_.File("quorvel_WS_01_2024-10-1_0905.txt"), Render([] {}));
        WriteFile(dir_.File("quorvel_WS-02_2024-10-2_1000.txt"), Render([] {
                      scripted::Adapters().controllers.controllers[0].driverDate = PropertyValue::OfText(L"20200101");
                      scripted::Current().remote = true;
                  }));
        WriteFile(dir_.File("quorvel_WS-03_2024-10-3_1100.txt"), Render([] {
                      scripted::OpenGl().answers.step = GlStep::NoContext;
                      scripted::Vulkan().libraryOpen = false;
                  }));
        const std::string damaged = Render([] {});
        WriteFile(dir_.File("quorvel_WS-04_2024-10-4_1200.txt"), damaged.substr(0, damaged.find("Check memory")));
        WriteFile(dir_.File("notes.md"), "not a report");
        fs::create_directories(dir_.File("older.txt"));  // a folder is not a report
    }

    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return SupportMain(args, out_, err_);
    }

    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir_{"quorvel-support-fleet"};
    std::ostringstream out_, err_;
};

TEST_F(Fleet, JsonLinesHoldOnlyRowsAndTheTotalsGoToStandardError) {
    WriteFleet();
    EXPECT_EQ(Run({"summary", "--format", "jsonl", dir_.path()}), kSomeReportsUnread);
    const std::string damaged = test_support::ReadFile(dir_.File("quorvel_WS-04_2024-10-4_1200.txt"));
    const size_t stop = static_cast<size_t>(std::count(damaged.begin(), damaged.end(), '\n')) + 1;
    EXPECT_EQ(err_.str(), dir_.File("quorvel_WS-04_2024-10-4_1200.txt") + ": line " + std::to_string(stop) +
                              ": the report ends; expected \"Check memory...\"\n"
                              "files: 3 (1 not read)\n"
                              "verdict: supported 1, not supported 2\n"
                              "OpenGL vendor: NVIDIA 2, AMD 0, Intel 0, Microsoft 0, other 0, no OpenGL context 1\n"
                              "a driver update would help: 1\n");

    std::map<std::string, nlohmann::json> rows;
    for (const std::string& line : OutLines()) {
        const nlohmann::json value = nlohmann::json::parse(line);  // every line is one JSON document
        rows[value["computer"].get<std::string>()] = value;
    }
    ASSERT_EQ(rows.size(), 3u);
    const nlohmann::json& first = rows["WS_01"];
    EXPECT_EQ(first["date"], "2024-10-01 09:05");
    EXPECT_EQ(first["word"], "0x2101");
    EXPECT_EQ(first["wordNumber"], 0x2101);
    EXPECT_EQ(first["verdict"], "supported");
    EXPECT_EQ(first["opengl"]["renderer"], "GeForce, \"quoted\" R\xc3\xa9nderer?[31m");
    EXPECT_EQ(first["vulkan"],
              nlohmann::json::parse(R"([{"name": "GPU \u00b5", "verdict": "supported", "memoryClass": 3}])"));
    EXPECT_EQ(first["remote"], false);
    EXPECT_EQ(first["abnormal"], nlohmann::json::parse(R"({"opengl": null, "vulkan": null})"));
    EXPECT_EQ(first["openGlSupportedVendor"], "NVIDIA");
    EXPECT_EQ(first["vulkanSupportedVendors"], nlohmann::json::parse(R"(["NVIDIA"])"));
    EXPECT_EQ(first["updateCouldHelp"], false);
    EXPECT_EQ(first["openGlMemoryClass"], 2);
    EXPECT_EQ(first["vulkanMemoryClass"], 3);
    EXPECT_EQ(rows["WS-02"]["word"], "0x3010");
    EXPECT_EQ(rows["WS-02"]["wordNumber"], 0x3010);
    EXPECT_EQ(rows["WS-02"]["remote"], true);
    EXPECT_EQ(rows["WS-02"]["updateCouldHelp"], true);
    EXPECT_EQ(rows["WS-02"]["openGlSupportedVendor"], nullptr);
    EXPECT_EQ(rows["WS-02"]["vulkanSupportedVendors"], nlohmann::json::array());
    EXPECT_EQ(rows["WS-02"]["vulkan"][0]["verdict"], "driver update could help");
    EXPECT_EQ(rows["WS-03"]["opengl"], nullptr);
    EXPECT_EQ(rows["WS-03"]["openGlMemoryClass"], nullptr);
    EXPECT_EQ(rows["WS-03"]["vulkan"], nlohmann::json::array());
    EXPECT_EQ(rows["WS-03"]["vulkanMemoryClass"], nullptr);
    // The main reason of each interface that is not supported, as explain gives it.
    EXPECT_EQ(first["openGlMainReason"], nullptr);
    EXPECT_EQ(first["vulkanMainReason"], nullptr);
    EXPECT_EQ(rows["WS-02"]["openGlMainReason"]["kind"], "driver-too-old");
    EXPECT_EQ(rows["WS-02"]["openGlMainReason"]["text"],
              "the NVIDIA driver is dated 2020-01-01, older than the required 2021-10-26");
    EXPECT_EQ(rows["WS-02"]["vulkanMainReason"]["kind"], "driver-too-old");
    EXPECT_EQ(rows["WS-03"]["openGlMainReason"]["kind"], "no-context");
    EXPECT_EQ(rows["WS-03"]["vulkanMainReason"],
              nlohmann::json::parse(R"({"kind": "no-vulkan",
                                        "text": "the Vulkan loader could not be opened: no Vulkan runtime is installed"})"));
}

// The README's example: the jsonl loaded into sqlite3, and its two questions asked of it.
TEST_F(Fleet, JsonLinesAnswerTheReadmesQuestionsInSqlite) {
    WriteFleet();
    Run({"summary", "--format", "jsonl", dir_.path()});
    WriteFile(dir_.File("fleet.jsonl"), out_.str());
    test_support::ProgramCall call;
    call.program = "sqlite3";
    call.args = {dir_.File("fleet.db"), ".read " QUORVEL_FLEET_SQL};
    call.workDir = dir_.path();
    const test_support::ProgramRun sqlite = test_support::RunProgram(call);
    EXPECT_EQ(sqlite.exitCode, 0) << sqlite.err;
    EXPECT_EQ(sqlite.err, "");
    // Supported machines by vendor; machines a driver update would help.
    EXPECT_EQ(sqlite.out, "NVIDIA  1\nWS-02  " + dir_.File("quorvel_WS-02_2024-10-2_1000.txt") + "\n");
}

TEST_F(Fleet, CsvQuotesWhatNeedsIt) {
    WriteFleet();
    const std::string report = dir_.File("quorvel_WS_01_2024-10-1_0905.txt");
    EXPECT_EQ(Run({"summary", "--format=csv", report}), 0) << err_.str();
    const std::vector<std::string> lines = OutLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "file,computer,date,word,verdict,OpenGL vendor,renderer,version,Vulkan devices,remote,"
                        "abnormal ends,active adapters,word number,OpenGL supported vendor,Vulkan supported vendors,"
                        "update could help,switchable graphics,OpenGL memory class,Vulkan memory class,"
                        "OpenGL main reason,OpenGL main reason text,Vulkan main reason,Vulkan main reason text");
    EXPECT_EQ(lines[1], report + ",WS_01,2024-10-01 09:05,0x2101,supported,NVIDIA Corporation,"
                                 "\"GeForce, \"\"quoted\"\" R\xc3\xa9nderer?[31m\",4.6.0 NVIDIA 536.23,"
                                 "GPU \xc2\xb5: supported,no,,,8449,NVIDIA,NVIDIA,no,no,2,3,,,,");
    EXPECT_NE(err_.str().find("files: 1 (0 not read)\n"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("\na driver update would help: 0\n"), std::string::npos);
}

TEST_F(Fleet, TableIsAlignedSortedAndSafeForATerminal) {
    WriteFleet();
    EXPECT_EQ(Run({"summary", "--wide", dir_.path()}), kSomeReportsUnread);
    const std::vector<std::string> lines = OutLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);  // no escape sequence reaches the terminal
    // Rows by computer: "WS-02", "WS-03", then "WS_01". Every column starts at the same
    // character on every row, the heading included, whatever bytes the cells before it hold.
    EXPECT_NE(lines[1].find("WS-02"), std::string::npos);
    EXPECT_NE(lines[3].find("WS_01"), std::string::npos);
    auto column = [](const std::string& line, const std::string& cell) {
        const size_t at = line.find(cell);
        if (at == std::string::npos) return at;
        size_t characters = 0;
        for (size_t i = 0; i < at; ++i) characters += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return characters;
    };
    EXPECT_EQ(column(lines[1], " 0x3010 ") + 1, column(lines[0], "word"));
    EXPECT_EQ(column(lines[2], " 0 ") + 1, column(lines[0], "word"));
    EXPECT_EQ(column(lines[3], " 0x2101 ") + 1, column(lines[0], "word"));
    EXPECT_EQ(column(lines[3], "GPU"), column(lines[0], "Vulkan devices"));
    EXPECT_NE(lines[3].find("R\xc3\xa9nderer?[31m"), std::string::npos);
    EXPECT_NE(out_.str().find("\nfiles: 3 (1 not read)\n"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\nverdict: supported 1, not supported 2\n"), std::string::npos);
    EXPECT_NE(out_.str().find("\na driver update would help: 1\n"), std::string::npos);
}

TEST_F(Fleet, MissingFilesAreNamedAndTheOthersGoOn) {
    WriteFleet();
    EXPECT_EQ(Run({"summary", "--format", "csv", dir_.File("gone.txt"), dir_.File("quorvel_WS_01_2024-10-1_0905.txt")}),
              kSomeReportsUnread);
    EXPECT_EQ(err_.str().rfind(dir_.File("gone.txt") + ": cannot be read (", 0), 0u) << err_.str();
    EXPECT_NE(out_.str().find("WS_01"), std::string::npos);
}

// The page as a browser makes it: Debian's chromium, headless, prints the document it built.
// Every machine is a row of the table, every chart is there, and a renderer string made of
// markup shows as that text, with no element made from it.
TEST_F(Fleet, PageInABrowser) {
    WriteFleet();
    WriteFile(dir_.File("quorvel_WS-05_2024-10-5_1300.txt"),
              Render([] { scripted::OpenGl().answers.renderer = "<img src=x onerror=alert(1)>"; }));
    // A capture with an old NVIDIA driver: the drivers of refused machines have one to show.
    scripted::ResetAll();
    scripted::Workstation old;
    old.nvidia.driverDate = L"20200915000000.000000-000";
    scripted::ScriptTypicalWorkstation(old);
    scripted::Current().computer = L"WS-06";
    InProcessProbes probes(nullptr);
    WriteFile(dir_.File("ws-06.json"), CaptureDocument(CaptureThisMachine(probes, L"")));
    scripted::ResetReportFile();

    test_support::ProgramCall call;
    call.program = QUORVEL_SUPPORT;
    call.args = {"summary", "--format", "html", dir_.path()};
    const test_support::ProgramRun summary = test_support::RunProgram(call);
    ASSERT_EQ(summary.exitCode, kSomeReportsUnread) << summary.err;
    const std::string page = dir_.File("fleet.html");
    WriteFile(page, summary.out);

    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: scripts/packages.sh installs it";
    // At a phone's width and a desktop's, as the browser lays it out: nothing wider than the
    // screen or than its card, no text below 10 px as shown, every tooltip's share its label's.
    call = test_support::ProgramCall();
    call.program = "/usr/bin/python3";
    call.args = {QUORVEL_PAGE_IN_BROWSER, page, "390", "1400"};
    call.timeoutSeconds = 600;
    const test_support::ProgramRun browser = test_support::RunProgram(call);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    const nlohmann::json seen = nlohmann::json::parse(browser.out);
    for (const char* width : {"390", "1400"}) {
        SCOPED_TRACE(width);
        const nlohmann::json& at = seen.at("widths").at(width);
        EXPECT_LE(at.at("layoutWidth").get<int>(), std::stoi(width));
        EXPECT_EQ(at.at("viewportScale").get<double>(), 1.0);
        EXPECT_TRUE(at.at("overflowingCards").empty()) << at.at("overflowingCards").dump();
        EXPECT_TRUE(at.at("smallText").empty()) << at.at("smallText").dump();
        EXPECT_TRUE(at.at("tooltipMismatch").empty()) << at.at("tooltipMismatch").dump();
    }
    const std::string dom = seen.at("dom").get<std::string>();

    for (const char* chart : {"chart-overview", "chart-opengl", "chart-vulkan", "chart-reasons", "chart-drivers",
                              "chart-abnormal"}) {
        EXPECT_NE(dom.find(std::string("id=\"") + chart + "\""), std::string::npos) << chart;
    }
    size_t rows = 0;
    for (size_t at = dom.find("<tr class=\"machine"); at != std::string::npos; at = dom.find("<tr class=\"machine", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 5u);
    for (const char* computer : {"WS_01", "WS-02", "WS-03", "WS-05", "WS-06"}) {
        EXPECT_NE(dom.find(std::string("<td>") + computer + "</td>"), std::string::npos) << computer;
    }
    EXPECT_NE(dom.find("<td>2020-09-15</td>"), std::string::npos);  // the capture's NVIDIA driver
    EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_NE(dom.find("content=\"default-src 'none';"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
}

// A capture keeps the drivers' texts as their bytes. Where they are UTF-8 every form shows
// their characters (U+202E as itself, not as the report's reading of its three bytes), a
// control character as "?"; bytes that are not UTF-8 show as the report shows them.
TEST_F(Fleet, CapturedTextsShowInTheEncodingTheCaptureKeeps) {
    scripted::ResetAll();
    scripted::ScriptTypicalWorkstation();
    scripted::Current().computer = L"WS-07";
    scripted::OpenGl().answers.renderer = "Render\xe2\x80\xae" "er \xc2\xb5";
    scripted::OpenGl().answers.version = "4.6.0 \xe9";  // ISO 8859-1, as a Windows driver may answer
    scripted::Vulkan().devices[0].name = "GPU \xe2\x80\xae\x1b[31m";
    InProcessProbes probes(nullptr);
    WriteFile(dir_.File("ws-07.json"), CaptureDocument(CaptureThisMachine(probes, L"")));
    scripted::ResetReportFile();

    for (const char* format : {"table", "csv", "jsonl", "html"}) {
        SCOPED_TRACE(format);
        // The default table leaves these columns out for its width; --wide shows them.
        std::vector<std::string> args = {"summary", "--format", format, dir_.path()};
        if (std::string(format) == "table") args.insert(args.begin() + 1, "--wide");
        EXPECT_EQ(Run(args), 0) << err_.str();
        const std::string& out = out_.str();
        for (const char* shown : {"Render\xe2\x80\xae" "er \xc2\xb5", "4.6.0 \xc3\xa9", "GPU \xe2\x80\xae?[31m"}) {
            EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
        }
        EXPECT_EQ(out.find("\xc3\xa2"), std::string::npos) << out;  // "\xe2" read as ISO 8859-1
    }
}

TEST_F(Fleet, CommandLine) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // a piece of standard error
    } cases[] = {
        {{}, kToolFailure, "no command"},
        {{"frobnicate"}, kToolFailure, "unknown command"},
        {{"summary"}, kToolFailure, "at least one"},
        {{"summary", "--format"}, kToolFailure, "needs a value"},
        {{"summary", "--format", "xml", "x.txt"}, kToolFailure, "unknown format"},
        {{"summary", "-v", "x.txt"}, kToolFailure, "unknown option"},
        {{"capture", "extra"}, kToolFailure, "takes no file"},
        {{"capture", "-o"}, kToolFailure, "needs a value"},
        {{"replay"}, kToolFailure, "needs one capture"},
        {{"replay", "a.json", "b.json"}, kToolFailure, "needs one capture"},
        {{"replay", "--settings", "a.ini", "--settings=b.ini", "x.json"}, kToolFailure, "given twice"},
        {{"what-if", "x.json"}, kToolFailure, "needs --settings"},
        {{"what-if", "--settings", "a.ini"}, kToolFailure, "at least one report, capture or folder"},
        {{"what-if", "-o", "r.txt", "--settings", "a.ini", "x.json"}, kToolFailure, "unknown option"},
        {{"summary", "--verdict", "maybe", "x.txt"}, kToolFailure, "unknown verdict"},
        {{"summary", "--vendor", "3dfx", "x.txt"}, kToolFailure, "unknown vendor"},
        {{"summary", "--vendor"}, kToolFailure, "needs a value"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
        if (c.status == kToolFailure && c.args.size() != 0) {
            EXPECT_NE(err_.str().find("usage: quorvel-support"), std::string::npos);
        }
    }
    // --version, and each command's own help on the standard output.
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out_.str(), "quorvel-support 5.1.0\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"summary", "--help"}, {"capture", "-h"}, {"replay", "x.json", "--help"},
          {"what-if", "-h"}, {"help", "summary"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(Run(args), 0);
        const std::string command = args[0] == "help" ? args[1] : args[0];
        const std::string help = out_.str();
        EXPECT_EQ(help.rfind("usage: quorvel-support " + command + " ", 0), 0u) << help;
        EXPECT_GT(std::count(help.begin(), help.end(), '\n'), 2);
        EXPECT_EQ(err_.str(), "");
    }
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* command : {"summary", "capture", "replay", "what-if", "--version"}) {
        EXPECT_NE(out_.str().find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }

    // "--" ends the options: a report may be named like one.
    EXPECT_EQ(Run({"summary", "--", "-x.txt"}), kSomeReportsUnread);
    EXPECT_NE(err_.str().find("-x.txt: cannot be read"), std::string::npos) << err_.str();
}

// Filters keep the rows they name, and the totals count those; --recursive reads subfolders,
// without following a link back up; --latest keeps a computer's newest. The page shows the
// same machines as the rows.
TEST_F(Fleet, FiltersAndSubfolders) {
    WriteFleet();
    fs::create_directories(dir_.File("site/floor"));
    fs::copy_file(dir_.File("quorvel_WS_01_2024-10-1_0905.txt"), dir_.File("site/floor/quorvel_WS-05_2024-10-5_0800.txt"));
    // An older report of WS_01, a level down.
    fs::copy_file(dir_.File("quorvel_WS_01_2024-10-1_0905.txt"), dir_.File("site/quorvel_WS_01_2024-9-1_0905.txt"));
    fs::create_directory_symlink(dir_.path(), dir_.File("site/floor/loop"));
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> computers;  // sorted
    } cases[] = {
        {{}, {"WS-02", "WS-03", "WS_01"}},
        {{"--recursive"}, {"WS-02", "WS-03", "WS-05", "WS_01", "WS_01"}},
        {{"--recursive", "--latest"}, {"WS-02", "WS-03", "WS-05", "WS_01"}},
        // The filter reads the newest row of each computer, kept until the end.
        {{"--recursive", "--latest", "--verdict", "not-supported"}, {"WS-02", "WS-03"}},
        {{"--verdict", "supported"}, {"WS_01"}},
        {{"--verdict", "not-supported"}, {"WS-02", "WS-03"}},
        // WS-03 made no OpenGL context and has no Vulkan: its NVIDIA adapter was never judged.
        {{"--vendor", "nvidia"}, {"WS-02", "WS_01"}},
        {{"--vendor=Intel"}, {}},
        {{"--vendor", "NVIDIA", "--verdict", "not-supported", "--recursive"}, {"WS-02"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"summary", "--format", "jsonl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir_.path());
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(Run(args), kSomeReportsUnread);  // the damaged report
        std::vector<std::string> computers;
        for (const std::string& line : OutLines()) computers.push_back(nlohmann::json::parse(line)["computer"]);
        std::sort(computers.begin(), computers.end());
        EXPECT_EQ(computers, c.computers);
        const bool latest = std::find(c.options.begin(), c.options.end(), "--latest") != c.options.end();
        const std::string totals = (latest ? "\nmachines: " : "\nfiles: ") + std::to_string(c.computers.size()) + " (1 not read)\n";
        EXPECT_NE(err_.str().find(totals), std::string::npos) << err_.str();

        args[2] = "html";
        EXPECT_EQ(Run(args), kSomeReportsUnread);
        EXPECT_EQ(out_.str().rfind("<!DOCTYPE html>", 0), 0u);  // the page alone; its totals on standard error
        EXPECT_NE(err_.str().find(totals), std::string::npos) << err_.str();
        computers.clear();
        const std::string& page = out_.str();
        for (size_t at = page.find("<tr class=\"machine"); at != std::string::npos; at = page.find("<tr class=\"machine", at + 1)) {
            const size_t cell = page.find("<td>", at) + 4;
            computers.push_back(page.substr(cell, page.find("</td>", cell) - cell));
        }
        std::sort(computers.begin(), computers.end());
        EXPECT_EQ(computers, c.computers);
    }
}

// The README's csv route into sqlite3: typed columns, so the word number sorts as a number
// (textually "12304" would come before "8449"), the yes/no columns are 1 and 0, and an empty
// memory class is NULL. The table's columns are the csv's, in its order.
TEST_F(Fleet, CsvLoadsIntoSqliteWithTypedColumns) {
    WriteFleet();
    Run({"summary", "--format", "csv", dir_.path()});
    WriteFile(dir_.File("fleet.csv"), out_.str());
    const std::string heading = OutLines()[0];
    test_support::ProgramCall call;
    call.program = "sqlite3";
    call.args = {dir_.File("fleet.db"), ".read " QUORVEL_FLEET_CSV_SQL,
                 "SELECT computer, \"word number\", remote, \"update could help\", typeof(\"OpenGL memory class\") "
                 "FROM fleet ORDER BY \"word number\";",
                 "SELECT group_concat(name, ',') FROM pragma_table_info('fleet');"};
    call.workDir = dir_.path();
    const test_support::ProgramRun sqlite = test_support::RunProgram(call);
    EXPECT_EQ(sqlite.exitCode, 0) << sqlite.err;
    EXPECT_EQ(sqlite.err, "");
    EXPECT_EQ(sqlite.out, "WS-03|0|0|0|null\n"
                          "WS_01|8449|0|0|integer\n"
                          "WS-02|12304|1|1|integer\n" +
                              heading + "\n");
}

// The default table fits a terminal of 120 columns whatever its cells hold: the columns that
// say what to do, each cut to its width, and the file in the room left, its end kept. --wide
// shows every column whole.
TEST_F(Fleet, DefaultTableFitsAndWideShowsEveryColumn) {
    WriteFleet();
    const std::string longName = "quorvel_LAB-BUILDING-7-FLOOR-3-ROOM-12-SEAT-4_2024-10-6_0700.txt";
    fs::copy_file(dir_.File("quorvel_WS-02_2024-10-2_1000.txt"), dir_.File(longName));
    EXPECT_EQ(Run({"summary", dir_.path()}), kSomeReportsUnread);
    const std::vector<std::string> lines = OutLines();
    ASSERT_GE(lines.size(), 5u);
    for (const std::string& line : lines) {
        size_t characters = 0;
        for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(characters, 120u) << line;
    }
    EXPECT_EQ(lines[0].rfind("computer  ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("OpenGL main reason"), std::string::npos);
    EXPECT_EQ(lines[0].find("renderer"), std::string::npos);
    EXPECT_NE(lines[1].find("LAB-BUILDING..."), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("driver-too-old"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), "0700.txt");

    EXPECT_EQ(Run({"summary", "--wide", dir_.path()}), kSomeReportsUnread);
    std::string headings = OutLines()[0];
    for (size_t at; (at = headings.find("  ")) != std::string::npos;) headings.replace(at, headings.find_first_not_of(' ', at) - at, ",");
    Run({"summary", "--format", "csv", dir_.path()});
    EXPECT_EQ(headings, OutLines()[0]);
    EXPECT_NE(Run({"summary", "--wide", dir_.path()}), kToolFailure);
    EXPECT_NE(out_.str().find(dir_.File(longName)), std::string::npos);
}

// One order for every output and command: the paths as given; within a folder by computer, then
// by the date the names hold (not by the names: "10-10" is after "10-2"), other names after
// them; then the subfolders by name.
TEST_F(Fleet, RowsInOneStableOrder) {
    const std::string report = Render([] {});
    for (const char* name : {"quorvel_B_2024-10-2_0900.txt", "quorvel_A_2024-10-10_0800.txt", "renamed.txt",
                             "quorvel_A_2024-10-2_0800.txt", "b/quorvel_C_2024-1-1_0000.txt",
                             "a/quorvel_D_2024-1-1_0000.txt"}) {
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        WriteFile(dir_.File(name), report);
    }
    const std::vector<std::string> inFolder = {"quorvel_A_2024-10-2_0800.txt", "quorvel_A_2024-10-10_0800.txt",
                                               "quorvel_B_2024-10-2_0900.txt", "renamed.txt",
                                               "a/quorvel_D_2024-1-1_0000.txt", "b/quorvel_C_2024-1-1_0000.txt"};
    auto files = [&](const std::vector<std::string>& args, const std::function<std::string(const std::string&)>& file) {
        EXPECT_EQ(Run(args), 0) << err_.str();
        std::vector<std::string> found;
        for (const std::string& line : OutLines()) {
            const std::string name = file(line);
            if (!name.empty()) found.push_back(name.substr(dir_.path().size() + 1));
        }
        return found;
    };
    const auto jsonFile = [](const std::string& line) { return nlohmann::json::parse(line)["file"].get<std::string>(); };
    const auto firstCell = [&](const std::string& line) {
        return line.rfind(dir_.path(), 0) == 0 ? line.substr(0, line.find_first_of(", ")) : std::string();
    };
    EXPECT_EQ(files({"summary", "--format", "jsonl", "--recursive", dir_.path()}, jsonFile), inFolder);
    EXPECT_EQ(files({"summary", "--format", "csv", "--recursive", dir_.path()}, firstCell), inFolder);
    EXPECT_EQ(files({"summary", "--wide", "--recursive", dir_.path()}, firstCell), inFolder);
    EXPECT_EQ(Run({"explain", "--format", "json", "--recursive", dir_.path()}), 0);
    std::vector<std::string> explained;
    for (const nlohmann::json& machine : nlohmann::json::parse(out_.str())) {
        explained.push_back(machine["file"].get<std::string>().substr(dir_.path().size() + 1));
    }
    EXPECT_EQ(explained, inFolder);
    // Named files keep the command line's order.
    EXPECT_EQ(files({"summary", "--format", "jsonl", dir_.File("renamed.txt"), dir_.File("b/quorvel_C_2024-1-1_0000.txt"),
                     dir_.File("quorvel_A_2024-10-2_0800.txt")},
                    jsonFile),
              (std::vector<std::string>{"renamed.txt", "b/quorvel_C_2024-1-1_0000.txt", "quorvel_A_2024-10-2_0800.txt"}));
}

// A folder of folders says how to read them; a folder's stray files are counted and passed over,
// while a file named as a report that cannot be read, or holds a flood of empty lines, is still
// an error; the output file is never read as an input, under any of its names.
TEST_F(Fleet, FoldersStrayFilesAndTheOutputFile) {
    WriteFile(dir_.File("site/quorvel_WS_01_2024-10-1_0905.txt"), Render([] {}));
    const struct {
        const char* command;
        const char* format;
    } commands[] = {{"summary", "jsonl"}, {"explain", "text"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run({c.command, "--format", c.format, dir_.path()}), 0);
        EXPECT_NE(err_.str().find(dir_.path() + ": no report or capture here, only folders (--recursive reads them)\n"),
                  std::string::npos)
            << err_.str();
        EXPECT_EQ(Run({c.command, "--format", c.format, "--recursive", dir_.path()}), 0);
        EXPECT_EQ(err_.str().find("--recursive reads them"), std::string::npos) << err_.str();
    }

    const std::string site = dir_.File("site");
    WriteFile(dir_.File("site/notes.txt"), "call the vendor on Monday\n");
    WriteFile(dir_.File("site/empty.txt"), "");
    EXPECT_EQ(Run({"summary", "--format", "jsonl", site}), 0) << err_.str();
    EXPECT_EQ(err_.str().rfind("skipped: 2 files of the folders neither a report nor a capture\nfiles: 1 (0 not read)\n", 0), 0u)
        << err_.str();
    // Named on the command line, a stray file is read and refused.
    EXPECT_EQ(Run({"summary", "--format", "jsonl", dir_.File("site/notes.txt")}), kSomeReportsUnread);

    // Named as a report: 16 MiB of empty lines is refused at its line limit, a FIFO at once.
    WriteFile(dir_.File("site/quorvel_WS-09_2024-10-9_0900.txt"), std::string(16u << 20, '\n'));
    ASSERT_EQ(::mkfifo(dir_.File("site/quorvel_WS-10_2024-10-9_0900.txt").c_str(), 0600), 0);
    // Its lines are counted, not split: the file's bytes are all it costs (splitting them took
    // 400 MB). The peak only rises, so a test run before this one can hide a rise, never fake one.
    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(Run({"summary", "--format", "csv", site}), kSomeReportsUnread);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024) << "KiB";
    EXPECT_NE(err_.str().find(dir_.File("site/quorvel_WS-09_2024-10-9_0900.txt") + ": line 100001: more lines than any report\n"),
              std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find(dir_.File("site/quorvel_WS-10_2024-10-9_0900.txt") + ": cannot be read (a FIFO, not a file)\n"),
              std::string::npos);
    EXPECT_NE(err_.str().find("files: 1 (2 not read)\n"), std::string::npos) << err_.str();
    fs::remove(dir_.File("site/quorvel_WS-09_2024-10-9_0900.txt"));
    fs::remove(dir_.File("site/quorvel_WS-10_2024-10-9_0900.txt"));

    // The output inside the folder it summarises, and a link to it there under another name.
    for (const char* output : {"out.json", "out.txt", "quorvel_WS-99_2024-1-1_0000.txt"}) {
        SCOPED_TRACE(output);
        fs::remove(dir_.File("site/alias.json"));
        WriteFile(dir_.File(std::string("site/") + output), "{ \"an earlier output\": true }\n");
        fs::create_symlink(output, dir_.File("site/alias.json"));
        for (const char* format : {"jsonl", "csv", "table", "html"}) {
            EXPECT_EQ(Run({"summary", "--format", format, "-o", dir_.File(std::string("site/") + output), site}), 0)
                << format << ": " << err_.str();
            // The totals under the table, else on standard error.
            const std::string written = test_support::ReadFile(dir_.File(std::string("site/") + output));
            EXPECT_NE((err_.str() + written).find("files: 1 (0 not read)"), std::string::npos) << format << ": " << err_.str();
            EXPECT_NE(written.find("WS_01"), std::string::npos);
        }
        // Named, it is said to be left out, and nothing else.
        EXPECT_EQ(Run({"summary", "-o", dir_.File(std::string("site/") + output), dir_.File(std::string("site/") + output)}), 0);
        EXPECT_EQ(err_.str(), dir_.File(std::string("site/") + output) + ": the output file itself, not read\n");
        fs::remove(dir_.File(std::string("site/") + output));
    }
}

// A subfolder the user may not list is named, and every other file is read, by every command
// that walks folders. Root may list any folder: the commands run as a user of their own.
TEST_F(Fleet, UnlistableSubfolderIsNamedAndTheRestRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder root may not list needs another user: making one needs root";
    const char* const kUser = "quorvel-test-nproc";
    if (::getpwnam(kUser) == nullptr) {
        const std::string make = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                             "--shell /usr/sbin/nologin ") + kUser + " >/dev/null 2>&1";
        [[maybe_unused]] const int made = std::system(make.c_str());
    }
    const passwd* user = ::getpwnam(kUser);
    if (user == nullptr) GTEST_SKIP() << "the user " << kUser << " could not be made (useradd)";

    const std::string report = Render([] {});
    scripted::ResetAll();
    scripted::ScriptTypicalWorkstation();
    InProcessProbes probes(nullptr);
    const std::string capture = CaptureDocument(CaptureThisMachine(probes, L""));
    scripted::ResetReportFile();
    // "locked" is read before "open": what follows it shows that the walk went on.
    for (const char* name : {"quorvel_WS-01_2024-10-1_0900.txt", "locked/quorvel_WS-02_2024-10-1_0900.txt",
                             "open/quorvel_WS-03_2024-10-1_0900.txt", "open/quorvel_WS-04_2024-10-1_0900.txt",
                             "open/deeper/quorvel_WS-05_2024-10-1_0900.txt"}) {
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        WriteFile(dir_.File(name), report);
    }
    WriteFile(dir_.File("locked/ws-06.json"), capture);
    WriteFile(dir_.File("ws-07.json"), capture);
    WriteFile(dir_.File("open/deeper/ws-08.json"), capture);
    WriteFile(dir_.File("new.ini"), "[quorvel]\n");
    ASSERT_EQ(::chown(dir_.path().c_str(), user->pw_uid, user->pw_gid), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
        ASSERT_EQ(::chown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
    }
    ASSERT_EQ(::chmod(dir_.File("locked").c_str(), 0), 0);
    const std::string locked = dir_.File("locked") + ": cannot be listed (Permission denied)\n";

    auto asUser = [&](const std::vector<std::string>& args) {
        test_support::ProgramCall call;
        call.program = QUORVEL_SUPPORT;
        call.args = args;
        call.userId = static_cast<int>(user->pw_uid);
        call.groupId = static_cast<int>(user->pw_gid);
        return test_support::RunProgram(call);
    };
    const test_support::ProgramRun summary = asUser({"summary", "--recursive", "--format", "jsonl", dir_.path()});
    EXPECT_EQ(summary.exitCode, kSomeReportsUnread);
    EXPECT_EQ(summary.err.rfind(locked, 0), 0u) << summary.err;
    EXPECT_NE(summary.err.find("files: 6 (1 not read)\n"), std::string::npos) << summary.err;
    EXPECT_EQ(std::count(summary.out.begin(), summary.out.end(), '\n'), 6);

    const test_support::ProgramRun explain = asUser({"explain", "--recursive", "--format", "json", dir_.path()});
    EXPECT_EQ(explain.exitCode, kSomeReportsUnread);
    EXPECT_EQ(explain.err, locked);
    EXPECT_EQ(nlohmann::json::parse(explain.out).size(), 6u);

    // what-if judges every machine it can read, those after the folder too, and names the folder.
    const test_support::ProgramRun whatIf =
        asUser({"what-if", "--recursive", "--settings", dir_.File("new.ini"), dir_.path()});
    EXPECT_EQ(whatIf.exitCode, kSomeReportsUnread);
    EXPECT_NE(whatIf.err.find(locked.substr(0, locked.size() - 1)), std::string::npos) << whatIf.err;
    EXPECT_NE(whatIf.out.find("of 6 machines change"), std::string::npos) << whatIf.out;
    ::chmod(dir_.File("locked").c_str(), 0700);
}

// A walk holds no folder open on its way down: a tree deeper than the descriptors left is read
// whole, and one deeper than any path the system opens has that folder named, the rest read.
TEST_F(Fleet, DeepTrees) {
    const std::string report = Render([] {});
    WriteFile(dir_.File("quorvel_WS-01_2024-10-1_0900.txt"), report);
    std::string deep = dir_.path();
    for (int level = 0; level < 64; ++level) deep += "/d";
    fs::create_directories(deep);
    WriteFile(deep + "/quorvel_WS-02_2024-10-1_0900.txt", report);
    size_t open = 0;
    for ([[maybe_unused]] const auto& descriptor : fs::directory_iterator("/proc/self/fd")) ++open;
    rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = open + 24;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int status = Run({"summary", "--recursive", "--format", "jsonl", dir_.path()});
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(status, 0) << err_.str();
    EXPECT_EQ(OutLines().size(), 2u) << err_.str();

    // Folders of 250-character names, 18 levels: past the 4096 bytes a path may have. Made (and
    // removed) a level at a time from the one above.
    const std::string name(250, 'n');
    std::vector<int> levels = {::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 0; level < 18; ++level) {
        ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
        levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
    }
    const int file = ::openat(levels.back(), "quorvel_WS-03_2024-10-1_0900.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, report.data(), report.size()), static_cast<ssize_t>(report.size()));
    ::close(file);

    EXPECT_EQ(Run({"summary", "--recursive", "--format", "jsonl", dir_.path()}), kSomeReportsUnread);
    EXPECT_EQ(OutLines().size(), 2u);
    EXPECT_NE(err_.str().find("/" + name + ": cannot be listed (File name too long)\n"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("files: 2 (1 not read)\n"), std::string::npos) << err_.str();

    ::unlinkat(levels.back(), "quorvel_WS-03_2024-10-1_0900.txt", 0);
    for (size_t level = levels.size() - 1; level > 0; --level) {
        ::close(levels[level]);
        EXPECT_EQ(::unlinkat(levels[level - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(levels[0]);
}

// --vendor matches what quorvel judged: the typical workstation's Intel adapter and its Intel
// Vulkan device, which the default settings refuse, make it no Intel machine.
TEST_F(Fleet, VendorIsWhatQuorvelJudged) {
    scripted::ResetAll();
    scripted::ScriptTypicalWorkstation();
    scripted::RunInProcess();
    const std::string typical = scripted::RunReport();
    ASSERT_NE(typical.find("Intel"), std::string::npos);
    WriteFile(dir_.File("quorvel_WS-07_2024-10-7_0700.txt"), typical);
    for (const auto& [vendor, rows] : std::vector<std::pair<std::string, size_t>>{{"nvidia", 1}, {"intel", 0}, {"amd", 0}}) {
        SCOPED_TRACE(vendor);
        EXPECT_EQ(Run({"summary", "--format", "jsonl", "--vendor", vendor, dir_.path()}), 0) << err_.str();
        EXPECT_EQ(OutLines().size(), rows);
    }
}

// The real programs: quorvel on this machine's drivers, read back by quorvel-support.
TEST(Programs, SummaryOfThisMachinesReport) {
    TempDir dir("quorvel-support-programs");
    test_support::ProgramCall call;
    call.program = QUORVEL_PROGRAM;
    call.workDir = dir.path();
    const test_support::ProgramRun quorvel = test_support::RunProgram(call);
    ASSERT_EQ(quorvel.reportFiles.size(), 1u);

    call = test_support::ProgramCall();
    call.program = QUORVEL_SUPPORT;
    call.args = {"summary", "--format", "jsonl", quorvel.reportFiles[0]};
    const test_support::ProgramRun summary = test_support::RunProgram(call);
    EXPECT_EQ(summary.exitCode, 0) << summary.err << quorvel.report;
    const nlohmann::json row = nlohmann::json::parse(summary.out.substr(0, summary.out.find('\n')));
    char word[16];
    std::snprintf(word, sizeof word, quorvel.word ? "0x%x" : "%u", quorvel.word);
    EXPECT_EQ(row["word"], word);

    call.args = {"summary", "--format", "yaml", quorvel.reportFiles[0]};
    const test_support::ProgramRun bad = test_support::RunProgram(call);
    EXPECT_EQ(bad.exitCode, 255);
    EXPECT_NE(bad.err.find("usage: quorvel-support"), std::string::npos);
    EXPECT_EQ(bad.out, "");
}

}  // namespace
}  // namespace quorvel::support
