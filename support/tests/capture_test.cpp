// Captures: a scripted machine captured, written, read back and replayed gives the report and
// word quorvel gave there; the settings file is only ever read; damaged and arbitrary documents
// are refused without harm; replay and what-if on the command line, and the real programs on
// this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/run_scripted.h"
#include "app/platform_scripted.h"
#include "app/run.h"
#include "opengl/opengl_scripted.h"
#include "report/report.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "vulkan/vulkan_scripted.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ReadFile;
using test_support::WriteFile;

class Captured : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        scripted::ResetAll();
        scripted::Current().executablePath = fs::path(dir_.File("quorvel.exe")).wstring();
        fs::remove(dir_.File("quorvel.ini"));
    }

    // The scripted machine as it stands, captured as quorvel-support does it.
    Capture CaptureNow() {
        InProcessProbes probes(nullptr);
        Capture capture = CaptureThisMachine(probes, QuorvelSettingsPath());
        scripted::ResetReportFile();
        return capture;
    }

    // A whole quorvel run on the scripted machine: its report and word.
    std::string LiveRun(RunResult& word) {
        word = scripted::RunInProcess();
        const auto& files = scripted::ReportFile().files;
        std::string report = files.empty() ? std::string() : files.begin()->second;
        scripted::ResetReportFile();
        return report;
    }

    std::string Replay(const Capture& capture, RunResult& word,
                       const std::optional<SettingsAnswers>& settings = std::nullopt) {
        CollectingReportSink report;
        RunRecord record;
        word = ReplayCapture(capture, settings, record, report);
        return report.bytes();
    }

    // The document read back; a failure is the test's.
    Capture ReadBack(const std::string& document) {
        Capture capture;
        std::string why;
        EXPECT_TRUE(ReadCaptureDocument(document, capture, why)) << why;
        return capture;
    }

    test_support::TempDir dir_{"quorvel-support-capture"};
};

TEST_F(Captured, EveryScriptedMachineReplaysToQuorvelsReport) {
    size_t machines = 0;
    for (const MachineVariant& variant : MachineVariants()) {
        SCOPED_TRACE(variant.name);
        Fresh();
        TypicalWorkstation();
        variant.machine(dir_.path());
        const std::string settingsBefore = ReadFile(dir_.File("quorvel.ini"));

        const std::string document = CaptureDocument(CaptureNow());
        // Only read: a settings file of another version is still there, untouched.
        EXPECT_EQ(ReadFile(dir_.File("quorvel.ini")), settingsBefore);
        EXPECT_EQ(fs::exists(dir_.File("quorvel.ini")), !settingsBefore.empty());
        // Nor is it copied: only a run keeps a file of another version beside it.
        EXPECT_FALSE(fs::exists(dir_.File("quorvel.ini.bak")));

        RunResult liveWord = 0;
        const std::string live = LiveRun(liveWord);
        ASSERT_FALSE(live.empty());

        const Capture back = ReadBack(document);
        EXPECT_EQ(CaptureDocument(back), document);  // nothing lost or changed on the way
        RunResult replayWord = 0;
        const std::string settingsAfterRun = ReadFile(dir_.File("quorvel.ini"));
        const std::string keptAfterRun = ReadFile(dir_.File("quorvel.ini.bak"));
        EXPECT_EQ(Replay(back, replayWord), live);
        EXPECT_EQ(replayWord, liveWord);
        // A replay of a capture of another version deletes, copies and writes nothing.
        EXPECT_EQ(ReadFile(dir_.File("quorvel.ini")), settingsAfterRun);
        EXPECT_EQ(ReadFile(dir_.File("quorvel.ini.bak")), keptAfterRun);
        ++machines;
    }
    EXPECT_EQ(machines, MachineVariants().size());
}

// Probe ends a watched child reports, and texts that are not UTF-8, survive the document.
TEST_F(Captured, AbnormalEndsAndRawBytesSurviveTheDocument) {
    TypicalWorkstation();
    const Capture typical = CaptureNow();

    const struct {
        const char* name;
        std::function<void(Capture&)> change;
    } cases[] = {
        {"OpenGL probe killed after its answers",
         [](Capture& c) { c.gl.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{5, 0}}; }},
        {"OpenGL probe without answer", [](Capture& c) {
             c.gl.answers = GlContextAnswers();
             c.gl.end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, ProbeStep{1, 0}};
             c.gl.answersArrived = false;
         }},
        {"Vulkan probe crashed inside the second device", [](Capture& c) {
             c.vulkan.answers.devices[1].reached = VkStep::DeviceExtensions;
             c.vulkan.answers.reached = VkStep::DeviceList;
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Exception, 0xC0000005u, ProbeStep{7, 1}};
         }},
        {"Vulkan probe gave no answer", [](Capture& c) {
             c.vulkan.answers = VulkanAnswers();
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, std::nullopt};
         }},
        {"driver strings and a settings file that are not UTF-8", [](Capture& c) {
             c.gl.answers.renderer = std::string("R\xe9nderer \x01\xff\0x", 14);
             c.vulkan.answers.devices[0].extensions.push_back("VK_\xc0\xaf");
             c.settings.state = SettingsFileState::Read;
             c.settings.bytes = "\xff\xfe[\0q\0";
             c.settings.texts[1] = std::wstring(L"1\xDC80") + wchar_t(0xD800);
             c.adapters.controllers.controllers[0].caption = PropertyValue::OfText(std::wstring(L"Intel\xDFFF"));
             c.computer = L"WS\x202E-1";
         }},
        {"a Windows machine's wide texts and registry", [](Capture& c) {
             c.platform = "windows";
             c.adapters.registry[L"System\\CurrentControlSet\\Video\\{1}\\0000"] = {true, L"31.0.15.3623", L""};
             c.adapters.registry[L"System\\x"] = {false, L"", L""};
             c.adapters.displays.status = DisplayDeviceList::Status::EntryMissing;
             c.adapters.controllers.controllers[1].adapterRam = PropertyValue{PropertyValue::Kind::Other, L"", 0};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture = typical;
        c.change(capture);
        const std::string document = CaptureDocument(capture);
        EXPECT_NO_THROW(json::parse(document));
        const Capture back = ReadBack(document);
        EXPECT_EQ(CaptureDocument(back), document);
        EXPECT_EQ(back.settings.bytes, capture.settings.bytes);
        EXPECT_EQ(back.settings.texts, capture.settings.texts);
        EXPECT_EQ(back.gl.answers.renderer, capture.gl.answers.renderer);
        EXPECT_EQ(back.gl.end, capture.gl.end);
        EXPECT_EQ(back.gl.answersArrived || !back.gl.end.Abnormal(), capture.gl.answersArrived || !capture.gl.end.Abnormal());
        EXPECT_EQ(back.vulkan.end, capture.vulkan.end);
        EXPECT_EQ(back.computer, capture.computer);
        RunResult original = 0, replayed = 0;
        EXPECT_EQ(Replay(back, replayed), Replay(capture, original));
        EXPECT_EQ(replayed, original);
    }
}

// A capture's own settings texts are read by its platform's rules; a settings file given to
// the replay by this platform's.
TEST_F(Captured, SettingsTextsAreReadByTheirPlatformsRules) {
    TypicalWorkstation();
    Capture capture = CaptureNow();
    capture.settings.state = SettingsFileState::Read;
    capture.settings.texts[0] = L"\xFF13";  // a full-width 3
    RunResult word = 0;

    capture.platform = "windows";
    EXPECT_EQ(Replay(capture, word).find("Wrong version"), std::string::npos);
    const RunResult windowsWord = word;
    capture.platform = "linux";
    EXPECT_NE(Replay(capture, word).find("Wrong version"), std::string::npos);

    // The same text in a file handed to the replay on Linux: read by Linux's rules.
    WriteFile(dir_.File("new.ini"), "[quorvel]\nversion=\xef\xbc\x93\n");
    capture.platform = "windows";
    const SettingsAnswers given = GatherSettings(PathFromBytes(dir_.File("new.ini")));
    EXPECT_NE(Replay(capture, word, given).find("Wrong version"), std::string::npos);
    EXPECT_EQ(Replay(capture, word, std::nullopt).find("Wrong version"), std::string::npos);
    EXPECT_EQ(word, windowsWord);
}

// A valid document changed one way each: every change is refused with where and why.
TEST_F(Captured, DamagedDocumentsAreRefused) {
    TypicalWorkstation();
    const std::string valid = CaptureDocument(CaptureNow());
    const json document = json::parse(valid);
    auto changed = [&](const std::function<void(json&)>& change) {
        json copy = document;
        change(copy);
        return copy.dump();
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');

    const struct {
        const char* name;
        std::string bytes;
        const char* why;  // a piece of the reason
    } cases[] = {
        {"empty", "", "not JSON"},
        {"truncated", valid.substr(0, valid.size() / 2), "not JSON"},
        {"not an object", "[1, 2, 3]", "not a quorvel capture"},
        {"a number no type holds", R"({"format": "quorvel-capture", "version": 1e999})", "not JSON"},
        {"another format", changed([](json& j) { j["format"] = "other"; }), "not a quorvel capture"},
        {"a later version", changed([](json& j) { j["version"] = 2; }), "capture format version 2"},
        {"a version as text", changed([](json& j) { j["version"] = "1"; }), "capture.version: expected an integer"},
        {"an unknown platform", changed([](json& j) { j["platform"] = "beos"; }), "unknown platform"},
        {"a flag of the wrong type", changed([](json& j) { j["remote"] = "yes"; }), "capture.remote: expected true or false"},
        {"a missing member", changed([](json& j) { j["vulkan"].erase("devices"); }), "capture.vulkan.devices: missing"},
        {"a number out of range", changed([](json& j) { j["vulkan"]["devices"][0]["queueFamilyCount"] = -1; }),
         "queueFamilyCount: out of range"},
        {"a fraction", changed([](json& j) { j["time"]["year"] = 2024.5; }), "capture.time.year: expected an integer"},
        {"an unknown step", changed([](json& j) { j["vulkan"]["reached"] = "beyond"; }), "unknown value \"beyond\""},
        {"twelve settings texts", changed([](json& j) { j["settings"]["texts"].erase(0); }), "expected 13 texts"},
        {"a huge device list", changed([](json& j) {
             for (int i = 0; i < 300; ++i) j["vulkan"]["devices"].push_back(j["vulkan"]["devices"][0]);
         }),
         "capture.vulkan.devices: more than 256 entries"},
        {"a huge controller list", changed([](json& j) {
             json& list = j["adapters"]["controllerQuery"]["controllers"];
             for (int i = 0; i < 1100; ++i) list.push_back(list[0]);
         }),
         "more than 1024 entries"},
        {"an OpenGL string past the limit", changed([](json& j) { j["opengl"]["vendor"] = std::string(5000, 'x'); }),
         "capture.opengl.vendor: longer than 4096 bytes"},
        {"invalid base64", changed([](json& j) { j["settings"]["bytes"] = {{"base64", "!!!!"}}; }),
         "capture.settings.bytes: invalid base64"},
        {"base64 without its padding", changed([](json& j) { j["settings"]["bytes"] = {{"base64", "QQ"}}; }),
         "invalid base64"},
        {"base64 with stray bits", changed([](json& j) { j["settings"]["bytes"] = {{"base64", "QR=="}}; }),
         "invalid base64"},
        {"a structure of another size", changed([](json& j) {
             j["vulkan"]["devices"][0]["features"]["base64"] = "AAAA";
         }),
         "features: not"},
        {"a structure of another type", changed([](json& j) {
             j["vulkan"]["devices"][0]["memory"]["struct"] = "VkPhysicalDeviceFeatures";
         }),
         "memory: expected a VkPhysicalDeviceMemoryProperties"},
        {"a code unit beyond Unicode", changed([](json& j) { j["computer"] = {{"code units", {0x110000}}}; }),
         "capture.computer"},
        {"a registry key twice", changed([](json& j) {
             const json entry = {{"key", "k"}, {"opened", true}, {"driverVersion", ""}, {"releaseVersion", ""}};
             j["adapters"]["registry"] = {entry, entry};
         }),
         "listed twice"},
        {"a Vulkan end no probe has", changed([](json& j) {
             j["vulkan"]["abnormal"] = {{"kind", "crashed"}, {"detail", "melted"}, {"step", nullptr}};
         }),
         "capture.vulkan.abnormal.detail: not the cause of a probe's end"},
        {"an OpenGL end that completed", changed([](json& j) {
             j["opengl"]["abnormal"] = {{"stop", {{"kind", "completed"}, {"code", 0}}}, {"answersArrived", true}};
         }),
         "capture.opengl.abnormal.stop.kind: not an abnormal end"},
        {"nested deeper than a capture", deep, "nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        std::string why;
        EXPECT_FALSE(ReadCaptureDocument(c.bytes, capture, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

// Arbitrary bytes, and a valid document with arbitrary bytes changed: refused, or read and
// replayed, never a crash.
TEST_F(Captured, ArbitraryBytesNeverCrash) {
    TypicalWorkstation();
    const std::string valid = CaptureDocument(CaptureNow());
    std::mt19937 random(20241001);
    size_t accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string bytes;
        if (round % 3 == 0) {
            bytes.resize(random() % 600);
            for (char& b : bytes) b = static_cast<char>(random());
        } else {
            bytes = valid;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < changes; ++k) {
                const size_t at = random() % bytes.size();
                if (round % 3 == 1) {
                    bytes[at] = "0123456789-\"{}[],:e.tfnx\\"[random() % 25];
                } else {
                    bytes.erase(at, 1 + random() % 40);
                }
            }
        }
        Capture capture;
        std::string why;
        if (!ReadCaptureDocument(bytes, capture, why)) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        ++accepted;
        RunResult word = 0;
        Replay(capture, word);
    }
    // Some changes (inside a text, a number) still leave a readable capture to replay.
    EXPECT_GT(accepted, 0u);
}

class CommandLine : public Captured {
protected:
    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return SupportMain(args, out_, err_);
    }
    std::string WriteCapture(const std::string& name) {
        const std::string path = dir_.File(name);
        WriteFile(path, CaptureDocument(CaptureNow()));
        return path;
    }
    std::ostringstream out_, err_;
};

TEST_F(CommandLine, ReplayWritesTheReportAndReturnsQuorvelsStatus) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    RunResult word = 0;
    const std::string live = LiveRun(word);

    EXPECT_EQ(Run({"replay", capture, "-o", dir_.File("replayed.txt")}), LinuxExitStatus(word)) << err_.str();
    EXPECT_EQ(scripted::ReportFile().files[PathFromBytes(dir_.File("replayed.txt"))], live);
    EXPECT_EQ(err_.str(), "");

    // Without -o, where quorvel's report goes before its file is open.
    scripted::ResetReportFile();
    EXPECT_EQ(Run({"replay", capture}), LinuxExitStatus(word));
    EXPECT_EQ(scripted::ReportFile().inheritedOutput, live);
}

TEST_F(CommandLine, BadInputIsNamedOnOneLine) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    WriteFile(dir_.File("damaged.json"), "{\"format\": \"quorvel-capture\", \"version\": 1, \"platform\": ");
    WriteFile(dir_.File("later.json"), "{\"format\": \"quorvel-capture\", \"version\": 7}");
    WriteFile(dir_.File("ok.ini"), "[quorvel]\nversion=3\n");
    fs::create_directories(dir_.File("folder.ini"));
    const struct {
        std::vector<std::string> args;
        std::string file;  // named at the start of the one line
        const char* why;
    } cases[] = {
        {{"replay", dir_.File("damaged.json")}, dir_.File("damaged.json"), "not JSON"},
        {{"replay", dir_.File("later.json")}, dir_.File("later.json"), "capture format version 7"},
        {{"replay", dir_.File("gone.json")}, dir_.File("gone.json"), "cannot be read"},
        {{"replay", capture, "--settings", dir_.File("gone.ini")}, dir_.File("gone.ini"), "cannot be read (no such file)"},
        {{"replay", capture, "--settings", dir_.File("folder.ini")}, dir_.File("folder.ini"), "cannot be read"},
        {{"what-if", "--settings", dir_.File("gone.ini"), capture}, dir_.File("gone.ini"), "cannot be read"},
        {{"what-if", "--settings", dir_.File("ok.ini"), capture, dir_.File("later.json")}, dir_.File("later.json"),
         "version 7"},
        {{"capture", "--settings", dir_.File("gone.ini")}, dir_.File("gone.ini"), "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.file);
        EXPECT_EQ(Run(c.args), kToolFailure);
        const std::string err = err_.str();
        EXPECT_EQ(err.rfind(c.file + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out_.str(), "");
    }
}

TEST_F(CommandLine, WhatIfListsTheMachinesWhoseWordChanges) {
    TypicalWorkstation();
    const std::string nvidia = WriteCapture("nvidia.json");
    scripted::Current().computer = L"WS-0043";
    scripted::OpenGl().answers.vendor = "Intel";
    scripted::Vulkan().devices.erase(scripted::Vulkan().devices.begin());
    const std::string intel = WriteCapture("intel.json");
    WriteFile(dir_.File("no-nvidia.ini"), "[quorvel]\nversion=3\nAllow GL NVIDIA=0\nAllow VK NVIDIA=0\n");

    EXPECT_EQ(Run({"what-if", "--settings", dir_.File("no-nvidia.ini"), nvidia, intel}), 0) << err_.str();
    EXPECT_EQ(out_.str(), nvidia + " (WS-0042): 0x1002121 supported -> 0x2000 not supported\n1 of 2 machines change\n");
    // The captures' files are left as they were, the settings file too.
    EXPECT_EQ(ReadFile(dir_.File("no-nvidia.ini")), "[quorvel]\nversion=3\nAllow GL NVIDIA=0\nAllow VK NVIDIA=0\n");
}

TEST_F(CommandLine, SummaryReadsCaptures) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.txt.json");
    // Also by content, whatever the name.
    WriteFile(dir_.File("renamed.txt"), ReadFile(capture));
    scripted::Vulkan().devices[1].features.samplerAnisotropy = VK_FALSE;
    const std::string missing = WriteCapture("missing.json");

    EXPECT_EQ(Run({"summary", "--format", "jsonl", capture, dir_.File("renamed.txt"), missing}), 0) << err_.str();
    std::vector<json> rows;
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) rows.push_back(json::parse(line));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["computer"], "WS-0042");
    EXPECT_EQ(rows[0]["date"], "2024-10-01 09:05");
    EXPECT_EQ(rows[0]["word"], "0x1002121");
    EXPECT_EQ(rows[0]["adapters"],
              json::parse(R"([{"caption": "intel(r) uhd graphics 630", "driverVersion": "31.0.101.4255", "driverDate": 20230315},
                              {"caption": "nvidia geforce rtx 3060", "driverVersion": "536.23.0.0", "driverDate": 20230518}])"));
    EXPECT_EQ(rows[0]["vulkan"][0]["firstMissing"], nullptr);
    EXPECT_EQ(rows[1]["word"], "0x1002121");
    EXPECT_EQ(rows[2]["vulkan"][1]["firstMissing"], "samplerAnisotropy");
    EXPECT_EQ(rows[3]["totals"]["files"], 3);

    Run({"summary", "--format", "csv", missing});
    EXPECT_NE(out_.str().find("(first missing: samplerAnisotropy)"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find(",intel(r) uhd graphics 630 (driver 31.0.101.4255 of 20230315); nvidia"),
              std::string::npos)
        << out_.str();

    // A damaged capture is named like a report that cannot be read; the others go on.
    WriteFile(dir_.File("damaged.json"), "{");
    EXPECT_EQ(Run({"summary", dir_.File("damaged.json"), capture}), kSomeReportsUnread);
    EXPECT_EQ(err_.str().rfind(dir_.File("damaged.json") + ": not JSON", 0), 0u) << err_.str();
}

// The real programs on this machine's drivers: quorvel's report, and the replay of a capture
// taken beside it, are the same bytes with the same status.
TEST(Programs, ReplayOfThisMachineEqualsQuorvelsReport) {
    test_support::TempDir dir("quorvel-support-replay");
    const std::string quorvel = dir.File("quorvel"), support = dir.File("quorvel-support");
    fs::copy_file(QUORVEL_PROGRAM, quorvel);
    fs::copy_file(QUORVEL_SUPPORT, support);
    test_support::ProgramCall call;
    call.program = support;
    call.args = {"capture", "-o", dir.File("capture.json")};
    const test_support::ProgramRun captured = test_support::RunProgram(call);
    ASSERT_EQ(captured.exitCode, 0) << captured.err;
    // The capture read the settings beside it as quorvel will, and wrote none.
    EXPECT_FALSE(fs::exists(dir.File("quorvel.ini")));

    call = test_support::ProgramCall();
    call.program = quorvel;
    call.workDir = dir.path();
    const test_support::ProgramRun run = test_support::RunProgram(call);
    ASSERT_EQ(run.reportFiles.size(), 1u);

    call = test_support::ProgramCall();
    call.program = support;
    call.args = {"replay", dir.File("capture.json")};
    const test_support::ProgramRun replay = test_support::RunProgram(call);
    EXPECT_EQ(replay.out, run.report);
    EXPECT_EQ(replay.exitCode, run.exitCode);

    call.args = {"replay", dir.File("capture.json"), "-o", dir.File("replayed.txt")};
    const test_support::ProgramRun toFile = test_support::RunProgram(call);
    EXPECT_EQ(toFile.exitCode, run.exitCode);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadFile(dir.File("replayed.txt")), run.report);
}

}  // namespace
}  // namespace quorvel::support
