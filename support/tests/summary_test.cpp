// quorvel-support summary: file names, the three output forms, the totals, unreadable reports,
// the command line and its exit statuses, and the real programs on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/run_scripted.h"
#include "adapters/adapters_scripted.h"
#include "app/platform_scripted.h"
#include "app/run.h"
#include "opengl/opengl_scripted.h"
#include "support/cli.h"
#include "support/summary.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "vulkan/vulkan_scripted.h"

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

TEST_F(Fleet, JsonLinesOneRowPerReportThenTotals) {
    WriteFleet();
    EXPECT_EQ(Run({"summary", "--format", "jsonl", dir_.path()}), kSomeReportsUnread);
    const std::string damaged = test_support::ReadFile(dir_.File("quorvel_WS-04_2024-10-4_1200.txt"));
    const size_t stop = static_cast<size_t>(std::count(damaged.begin(), damaged.end(), '\n')) + 1;
    EXPECT_EQ(err_.str(), dir_.File("quorvel_WS-04_2024-10-4_1200.txt") + ": line " + std::to_string(stop) +
                              ": the report ends; expected \"Check memory...\"\n");

    std::map<std::string, nlohmann::json> rows;
    nlohmann::json totals;
    for (const std::string& line : OutLines()) {
        const nlohmann::json value = nlohmann::json::parse(line);  // every line is one JSON document
        if (value.contains("totals")) {
            totals = value["totals"];
        } else {
            rows[value["computer"].get<std::string>()] = value;
        }
    }
    ASSERT_EQ(rows.size(), 3u);
    const nlohmann::json& first = rows["WS_01"];
    EXPECT_EQ(first["date"], "2024-10-01 09:05");
    EXPECT_EQ(first["word"], "0x2101");
    EXPECT_EQ(first["verdict"], "supported");
    EXPECT_EQ(first["opengl"]["renderer"], "GeForce, \"quoted\" R\xc3\xa9nderer?[31m");
    EXPECT_EQ(first["vulkan"], nlohmann::json::parse(R"([{"name": "GPU \u00b5", "verdict": "supported"}])"));
    EXPECT_EQ(first["remote"], false);
    EXPECT_EQ(first["abnormal"], nlohmann::json::parse(R"({"opengl": null, "vulkan": null})"));
    EXPECT_EQ(rows["WS-02"]["word"], "0x3010");
    EXPECT_EQ(rows["WS-02"]["remote"], true);
    EXPECT_EQ(rows["WS-02"]["vulkan"][0]["verdict"], "driver update could help");
    EXPECT_EQ(rows["WS-03"]["opengl"], nullptr);
    EXPECT_EQ(rows["WS-03"]["vulkan"], nlohmann::json::array());

    EXPECT_EQ(totals["files"], 3);
    EXPECT_EQ(totals["unreadable"], 1);
    EXPECT_EQ(totals["supported"], 1);
    EXPECT_EQ(totals["not supported"], 2);
    EXPECT_EQ(totals["OpenGL vendor"]["NVIDIA"], 2);
    EXPECT_EQ(totals["OpenGL vendor"]["no OpenGL context"], 1);
    EXPECT_EQ(totals["driver update would help"], 1);
}

TEST_F(Fleet, CsvQuotesWhatNeedsIt) {
    WriteFleet();
    const std::string report = dir_.File("quorvel_WS_01_2024-10-1_0905.txt");
    EXPECT_EQ(Run({"summary", "--format=csv", report}), 0) << err_.str();
    const std::vector<std::string> lines = OutLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "file,computer,date,word,verdict,OpenGL vendor,renderer,version,Vulkan devices,remote,"
                        "abnormal ends,active adapters");
    EXPECT_EQ(lines[1], report + ",WS_01,2024-10-01 09:05,0x2101,supported,NVIDIA Corporation,"
                                 "\"GeForce, \"\"quoted\"\" R\xc3\xa9nderer?[31m\",4.6.0 NVIDIA 536.23,"
                                 "GPU \xc2\xb5: supported,no,,");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "total,files");
    EXPECT_NE(out_.str().find("\nfiles,1\n"), std::string::npos);
    EXPECT_NE(out_.str().find("\ndriver update would help,0\n"), std::string::npos);
}

TEST_F(Fleet, TableIsAlignedSortedAndSafeForATerminal) {
    WriteFleet();
    EXPECT_EQ(Run({"summary", dir_.path()}), kSomeReportsUnread);
    const std::vector<std::string> lines = OutLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);  // no escape sequence reaches the terminal
    // Rows sorted by file: "WS-02", "WS-03", then "WS_01". Every column starts at the same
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
        {{"what-if", "--settings", "a.ini"}, kToolFailure, "at least one capture"},
        {{"what-if", "-o", "r.txt", "--settings", "a.ini", "x.json"}, kToolFailure, "unknown option"},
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
    // "--" ends the options: a report may be named like one.
    EXPECT_EQ(Run({"summary", "--", "-x.txt"}), kSomeReportsUnread);
    EXPECT_NE(err_.str().find("-x.txt: cannot be read"), std::string::npos) << err_.str();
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
