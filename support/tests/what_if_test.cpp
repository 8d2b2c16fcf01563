// quorvel-support what-if: reports judged from their lines agree with captures replayed, or say
// what they lack; a refusal that means the same before and after is no change; settings files a
// run would not apply as written are refused; skipped files are counted by kind; replay of a
// report says what it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/probe_source.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "tests/scripted/report_file_scripted.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/explain.h"
#include "support/report_parser.h"
#include "support/summary.h"
#include "support/tests/scripted_machines.h"
#include "support/what_if.h"
#include "tests/support/files.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::WriteFile;

class WhatIfTest : public ScriptedMachineTest {
protected:
    WhatIfTest() : ScriptedMachineTest("quorvel-support-what-if") {}

    Capture CaptureNow() {
        InProcessProbes probes(nullptr);
        Capture capture = CaptureThisMachine(probes, QuorvelSettingsPath());
        scripted::ResetReportFile();
        return capture;
    }

    static std::string ReportOf(const Capture& capture, const std::optional<SettingsAnswers>& settings = std::nullopt) {
        RunRecord record;
        CollectingReportSink report;
        ReplayCapture(capture, settings, record, report);
        return report.bytes();
    }

    // A settings file of the test's own (not the machine's), as what-if reads it.
    SettingsAnswers NewSettings(const std::string& text) {
        WriteFile(dir_.File("new.ini"), text);
        return GatherSettings(PathFromBytes(dir_.File("new.ini")));
    }

    static ReportUnderSettings Judged(const std::string& reportBytes, const SettingsAnswers& settings) {
        const ParseOutcome parsed = ParseReport(reportBytes);
        EXPECT_TRUE(parsed.ok) << parsed.line << ": " << parsed.error;
        return ReportWithSettings(parsed.report, settings, InterpretSettings(settings, PlatformDecimalSet()));
    }

    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return SupportMain(args, out_, err_);
    }

    std::ostringstream out_, err_;
};

// Every scripted machine under each settings file: what a report's lines tell is the word a
// replay of the capture gives, and the typical workstation's report tells it wherever its lines
// hold the rule's inputs.
TEST_F(WhatIfTest, AReportTellsWhatItsCaptureTellsOrWhatItLacks) {
    const struct {
        const char* name;
        const char* ini;
        const char* typicalUntold;  // what the typical workstation's report lacks; null: it tells
    } settingsFiles[] = {
        {"later OpenGL NVIDIA date", "[quorvel]\nGL NV driver date=20240101\n", nullptr},
        {"later Vulkan NVIDIA date", "[quorvel]\nVK NV driver date=20240101\n", nullptr},
        {"NVIDIA refused", "[quorvel]\nAllow GL NVIDIA=0\nAllow VK NVIDIA=0\n", nullptr},
        {"Intel allowed for OpenGL", "[quorvel]\nAllow GL Intel=1\n", nullptr},
        {"Intel refused as (off)", "[quorvel]\nversion=3\nAllow VK Intel=0 (off)\n", nullptr},
        {"Intel allowed for Vulkan, its driver too old", "[quorvel]\nAllow VK Intel=1\nVK Intel driver date=20990101\n",
         nullptr},
        {"Intel allowed for Vulkan", "[quorvel]\nAllow VK Intel=1\n",
         "whether Intel(R) UHD Graphics 630 has every capability Vulkan needs"},
        {"every date far off, every vendor allowed",
         "[quorvel]\nAllow GL Intel=1\nAllow VK Intel=1\nGL NV driver date=-1\nGL AMD driver date=-1\n"
         "GL Intel driver date=-1\nVK NV driver date=-1\nVK AMD driver date=-1\nVK Intel driver date=-1\n",
         nullptr},
    };
    size_t told = 0, untold = 0;
    for (const MachineVariant& variant : MachineVariants()) {
        SCOPED_TRACE(variant.name);
        Fresh();
        TypicalWorkstation();
        variant.machine(dir_.path());
        const Capture capture = CaptureNow();
        const std::string report = ReportOf(capture);
        for (const auto& file : settingsFiles) {
            SCOPED_TRACE(file.name);
            const SettingsAnswers settings = NewSettings(file.ini);
            RunRecord replayed;
            NullReportSink nothing;
            const RunResult word = ReplayCapture(capture, settings, replayed, nothing);
            const ReportUnderSettings judged = Judged(report, settings);
            if (judged.untold.empty()) {
                ++told;
                EXPECT_EQ(WordText(judged.report.word), WordText(word));
                // The report as the new settings have it explains as the capture's replay does.
                const Explanation fromLines = ExplainReport("r.txt", judged.report);
                const Explanation fromCapture = ExplainCapture("c.json", capture, replayed);
                EXPECT_EQ(fromLines.openGl.supported, fromCapture.openGl.supported);
                EXPECT_EQ(fromLines.vulkan.supported, fromCapture.vulkan.supported);
            } else {
                ++untold;
            }
            if (std::string(variant.name) == "typical workstation") {
                EXPECT_EQ(judged.untold, file.typicalUntold ? file.typicalUntold : "");
            }
        }
    }
    // Most machines' reports tell; some cannot.
    EXPECT_GT(told, untold);
    EXPECT_GT(untold, 0u);
}

// A report whose lines do not add up to its word (edited, or of another build) tells nothing.
TEST_F(WhatIfTest, AReportWhoseLinesDoNotMakeItsWordTellsNothing) {
    TypicalWorkstation();
    std::string report = ReportOf(CaptureNow());
    const std::string returned = "return value: 0x1002121";
    ASSERT_NE(report.find(returned), std::string::npos) << report;
    report.replace(report.find(returned), returned.size(), "return value: 0x1002123");
    const ReportUnderSettings judged = Judged(report, NewSettings("[quorvel]\nGL NV driver date=20240101\n"));
    EXPECT_EQ(judged.untold, "how its lines make its word 0x1002123");
}

// A refusal equal in meaning before and after is no change: the same key spelled "0 (off)"
// against a capture's "0", and a driver that stays too old for a later date.
TEST_F(WhatIfTest, ARefusalThatMeansTheSameIsNoChange) {
    TypicalWorkstation();
    scripted::OpenGl().answers.vendor = "Intel";
    const Capture capture = CaptureNow();
    auto replayed = [&](const std::optional<SettingsAnswers>& settings) {
        RunRecord record;
        NullReportSink nothing;
        ReplayCapture(capture, settings, record, nothing);
        return ExplainCapture("c.json", capture, record);
    };
    const Explanation before = replayed(std::nullopt);
    MachineChange m = CompareExplanations(before, replayed(NewSettings("[quorvel]\nAllow VK Intel=0 (off)\n")));
    EXPECT_EQ(m.before.word, m.after.word);
    EXPECT_TRUE(m.changes.empty()) << m.changes.front().reason.text;

    // The NVIDIA driver of 2023-05-18 is too old for 2024 and for 2025 alike.
    const Explanation in2024 = replayed(NewSettings("[quorvel]\nVK NV driver date=20240101\n"));
    m = CompareExplanations(in2024, replayed(NewSettings("[quorvel]\nVK NV driver date=20250101\n")));
    EXPECT_TRUE(m.changes.empty()) << m.changes.front().reason.text;

    // From a report, the same file is no change either.
    WriteFile(dir_.File("fleet/quorvel_WS-0042_2024-10-1_0905.txt"), ReportOf(capture));
    WriteFile(dir_.File("off.ini"), "[quorvel]\nversion=3\nAllow VK Intel=0 (off)\n");
    EXPECT_EQ(Run({"what-if", "--settings", dir_.File("off.ini"), dir_.File("fleet")}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "0 of 1 machines change\n");
}

// A report shows a missing capability only where no other reason stands; once a new reason
// joins, the capability is still missing, not "no longer" a reason, as the capture tells.
TEST_F(WhatIfTest, AMissingCapabilityStaysMissingWhenAReasonJoins) {
    TypicalWorkstation();
    scripted::Vulkan().devices[0].features.wideLines = VK_FALSE;
    const Capture capture = CaptureNow();
    const SettingsAnswers settings = NewSettings("[quorvel]\nVK NV driver date=20240101\n");
    const ParseOutcome parsed = ParseReport(ReportOf(capture));
    ASSERT_TRUE(parsed.ok);
    const MachineChange m =
        CompareReport("r.txt", parsed.report, settings, InterpretSettings(settings, PlatformDecimalSet()));
    ASSERT_EQ(m.untold, "");
    std::vector<std::string> changes;
    for (const ReasonChange& change : m.changes) {
        changes.push_back(std::string(change.now ? "now " : "no longer ") + ReasonKindName(change.reason.kind));
    }
    EXPECT_EQ(changes, std::vector<std::string>{"now driver-too-old"});
    EXPECT_EQ(m.after.word & 0x1000u, 0x1000u);  // a driver update could help now
}

// Reports and captures alike: the reasons that now apply and those that no longer do counted
// apart; a report that cannot tell is listed and counted, never as unchanged, in every format.
TEST_F(WhatIfTest, ReportsAndCapturesAlike) {
    TypicalWorkstation();
    const Capture typical = CaptureNow();
    fs::create_directories(dir_.File("fleet"));
    WriteFile(dir_.File("fleet/ws42.json"), CaptureDocument(typical));
    WriteFile(dir_.File("fleet/quorvel_WS-0042_2024-10-1_0905.txt"), ReportOf(typical));
    WriteFile(dir_.File("new.ini"), "[quorvel]\nversion=3\nAllow VK Intel=1\nVK NV driver date=20240101\n");
    const std::string report = dir_.File("fleet/quorvel_WS-0042_2024-10-1_0905.txt");
    const std::string capture = dir_.File("fleet/ws42.json");

    EXPECT_EQ(Run({"what-if", "--settings", dir_.File("new.ini"), report, capture}), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(out_.str(),
              report + " (WS-0042): 0x1002121 supported -> cannot tell from a report: whether Intel(R) UHD Graphics 630 "
                       "has every capability Vulkan needs (a capture tells)\n" +
                  capture + " (WS-0042): 0x1002121 supported -> 0x4002421 supported\n"
                            "    Vulkan: now: NVIDIA GeForce RTX 3060: the NVIDIA driver is dated 2023-05-18, older "
                            "than the required 2024-01-01\n"
                            "    Vulkan: no longer: Intel(R) UHD Graphics 630: the settings do not allow Intel for "
                            "Vulkan (Allow VK Intel = 0)\n"
                            "1 of 2 machines change\n"
                            "1 of 2 machines: cannot tell from a report\n"
                            "by vendor: Intel 1, NVIDIA 1\n"
                            "by reason now: driver-too-old 1\n"
                            "by reason no longer: vendor-refused 1\n");

    EXPECT_EQ(Run({"what-if", "--format", "jsonl", "--settings", dir_.File("new.ini"), report}), 0);
    const json row = json::parse(out_.str());
    EXPECT_EQ(row["before"]["wordNumber"], 0x1002121);
    EXPECT_EQ(row["after"], nullptr);
    EXPECT_EQ(row["cannotTellFromAReport"], "whether Intel(R) UHD Graphics 630 has every capability Vulkan needs");
    EXPECT_EQ(err_.str(), "0 of 1 machines change\n1 of 1 machines: cannot tell from a report\n");

    // Where the report holds every input, it is judged as the capture is.
    WriteFile(dir_.File("new.ini"), "[quorvel]\nversion=3\nGL NV driver date=20240101\n");
    EXPECT_EQ(Run({"what-if", "--format", "csv", "--settings", dir_.File("new.ini"), report, capture}), 0);
    std::istringstream lines(out_.str());
    std::string heading, fromReport, fromCapture;
    std::getline(lines, heading);
    std::getline(lines, fromReport);
    std::getline(lines, fromCapture);
    EXPECT_EQ(fromReport.substr(fromReport.find(",WS-0042,")), fromCapture.substr(fromCapture.find(",WS-0042,")));
    EXPECT_NE(fromReport.find(",0x1002121,supported,0x1002110,supported,"), std::string::npos) << fromReport;
}

// A settings file a run would not apply as written is not judged: named in the words the
// program uses, exit status 1, nothing on the standard output.
TEST_F(WhatIfTest, SettingsARunWouldNotApplyAsWrittenAreRefused) {
    TypicalWorkstation();
    WriteFile(dir_.File("ws.json"), CaptureDocument(CaptureNow()));
    fs::create_directories(dir_.File("folder.ini"));
    WriteFile(dir_.File("v2.ini"), "[quorvel]\nversion=2\nAllow VK Intel=1\n");
    WriteFile(dir_.File("bare.ini"), "version=3\nAllow VK Intel=1\n");
    WriteFile(dir_.File("other.ini"), "[quorvel-old]\nAllow VK Intel=1\n");
    WriteFile(dir_.File("nul.ini"), std::string("[quorvel]\n\0\n", 12));
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"v2.ini", ": Wrong version, expected: 3, current version is 2: a run deletes it and goes on with the defaults"},
        {"bare.ini", ": no [quorvel] section: a run gives every key its default"},
        {"other.ini", ": no [quorvel] section: a run gives every key its default"},
        {"gone.ini", ": the settings file cannot be read (no such file)"},
        {"folder.ini", ": the settings file cannot be read"},
        {"nul.ini", ": the settings file cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Run({"what-if", "--settings", dir_.File(c.file), dir_.File("ws.json")}), 1);
        EXPECT_EQ(err_.str(), dir_.File(c.file) + c.why + "\n");
        EXPECT_EQ(out_.str(), "");
    }
    // The section's name in any case, and a UTF-16 file as Windows writes one, are applied.
    WriteFile(dir_.File("upper.ini"), "; notes\n[QUORVEL]\nAllow VK Intel=1\n");
    const std::u16string utf16 = u"\xFEFF[quorvel]\r\nversion=3\r\n";
    WriteFile(dir_.File("utf16.ini"), std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2));
    for (const char* file : {"upper.ini", "utf16.ini"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Run({"what-if", "--settings", dir_.File(file), dir_.File("ws.json")}), 0) << err_.str();
    }
}

// Skipped files: one line per kind on standard error, with the first file and the count; the
// count of all of them closes the totals.
TEST_F(WhatIfTest, SkippedFilesAreCountedByKind) {
    TypicalWorkstation();
    fs::create_directories(dir_.File("fleet"));
    WriteFile(dir_.File("fleet/ws.json"), CaptureDocument(CaptureNow()));
    // Named as reports, so damaged ones rather than strays.
    for (const char* name : {"quorvel_A_2024-10-1_0900.txt", "quorvel_B_2024-10-1_0900.txt", "quorvel_C_2024-10-1_0900.txt"}) {
        WriteFile(dir_.File("fleet/") + name, "not a report\n");
    }
    WriteFile(dir_.File("fleet/notes.txt"), "a stray file, only counted\n");
    for (const char* name : {"d.json", "e.json"}) WriteFile(dir_.File("fleet/") + name, "{");
    WriteFile(dir_.File("new.ini"), "[quorvel]\nversion=3\n");

    EXPECT_EQ(Run({"what-if", "--settings", dir_.File("new.ini"), dir_.File("fleet")}), kSomeReportsUnread);
    const std::string err = err_.str();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_NE(err.find("skipped: 1 file of the folders neither a report nor a capture\n"), std::string::npos) << err;
    EXPECT_NE(err.find(": line 1: "), std::string::npos) << err;
    EXPECT_NE(err.find(" (the first of 3 damaged reports, none judged)\n"), std::string::npos) << err;
    EXPECT_NE(err.find(".json: not JSON"), std::string::npos) << err;
    EXPECT_NE(err.find(" (the first of 2 damaged captures, none judged)\n"), std::string::npos) << err;
    EXPECT_EQ(out_.str(), "0 of 1 machines change\n5 files not judged\n");
}

// replay of a report says what it is and how a capture is made.
TEST_F(WhatIfTest, ReplayOfAReportSaysItIsOne) {
    TypicalWorkstation();
    const std::string report = dir_.File("quorvel_WS-0042_2024-10-1_0905.txt");
    WriteFile(report, ReportOf(CaptureNow()));
    EXPECT_EQ(Run({"replay", report}), kToolFailure);
    EXPECT_EQ(err_.str(), report + ": a quorvel report, not a capture; quorvel-support capture makes a capture\n");
    EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace quorvel::support
