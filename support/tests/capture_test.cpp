// Captures: a scripted machine captured, written, read back and replayed gives the report and
// word quorvel gave there; the settings file is only ever read; damaged and arbitrary documents
// are refused without harm; replay and what-if on the command line, and the real programs on
// this machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/scripted/adapters_scripted.h"
#include "tests/support/run_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/cli.h"
#include "support/files.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/scripted/vulkan_scripted.h"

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
    for (const auto& c : cases) for (const int version : {1, kCaptureFormatVersion}) {
        SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
        Capture capture = typical;
        c.change(capture);
        capture.version = version;
        const std::string document = CaptureDocument(capture);
        EXPECT_EQ(json::parse(document)["version"], version);
        const Capture back = ReadBack(document);
        EXPECT_EQ(back.version, version);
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

// Every probe's end has one form in a new capture; a completed probe has none.
TEST_F(Captured, EveryProbesEndHasOneForm) {
    TypicalWorkstation();
    Capture capture = CaptureNow();
    capture.gl.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{5, 0}};
    capture.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Exception, 0x5u, std::nullopt};
    const json document = json::parse(CaptureDocument(capture));
    EXPECT_EQ(document["version"], 2);
    EXPECT_EQ(document["opengl"]["end"], json::parse(R"({"outcome": "signal", "code": 11, "step": {"step": 5, "index": 0}})"));
    EXPECT_EQ(document["opengl"]["answersArrived"], true);
    EXPECT_EQ(document["vulkan"]["end"], json::parse(R"({"outcome": "exception", "code": 5})"));
    EXPECT_FALSE(document["vulkan"].contains("answersArrived"));
    EXPECT_FALSE(document["opengl"].contains("abnormal"));

    const json completed = json::parse(CaptureDocument(CaptureNow()));
    EXPECT_TRUE(completed["opengl"]["end"].is_null());
    EXPECT_FALSE(completed["opengl"].contains("answersArrived"));
    EXPECT_TRUE(completed["vulkan"]["end"].is_null());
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
    // The same capture as version 1 wrote it, both probes completed, then changed.
    auto changedVersion1 = [&](const std::function<void(json&)>& change) {
        return changed([&](json& j) {
            j["version"] = 1;
            for (const char* probe : {"opengl", "vulkan"}) {
                j[probe].erase("end");
                j[probe]["abnormal"] = nullptr;
            }
            change(j);
        });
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
        {"a later version", changed([](json& j) { j["version"] = 3; }), "capture format version 3"},
        {"no version there was", changed([](json& j) { j["version"] = 0; }), "capture format version 0"},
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
        {"an end no probe has", changed([](json& j) { j["vulkan"]["end"] = {{"outcome", "melted"}, {"code", 0}}; }),
         "capture.vulkan.end.outcome: unknown value \"melted\""},
        {"an end that completed", changed([](json& j) { j["opengl"]["end"] = {{"outcome", "completed"}, {"code", 0}}; }),
         "capture.opengl.end.outcome: not an abnormal end"},
        {"an OpenGL end without whether its answers arrived", changed([](json& j) {
             j["opengl"]["end"] = {{"outcome", "signal"}, {"code", 11}};
         }),
         "capture.opengl.answersArrived: missing"},
        {"version 1's form in version 2", changed([](json& j) { j["vulkan"]["abnormal"] = nullptr; j["vulkan"].erase("end"); }),
         "capture.vulkan.end: missing"},
        {"version 2's form in version 1", changedVersion1([](json& j) { j["vulkan"].erase("abnormal"); j["vulkan"]["end"] = nullptr; }),
         "capture.vulkan.abnormal: missing"},
        {"a version-1 Vulkan end no probe has", changedVersion1([](json& j) {
             j["vulkan"]["abnormal"] = {{"kind", "crashed"}, {"detail", "melted"}, {"step", nullptr}};
         }),
         "capture.vulkan.abnormal.detail: not the cause of a probe's end"},
        {"a version-1 OpenGL end that completed", changedVersion1([](json& j) {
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
    // The standard output, written to the file name, as Python's csv module reads it: the
    // expression over rows (every record, the heading first), as JSON.
    json CsvAsPythonReadsIt(const std::string& name, const std::string& expression) {
        WriteFile(dir_.File(name), out_.str());
        test_support::ProgramCall call;
        call.program = "python3";
        call.args = {"-c",
                     "import csv, json, sys\n"
                     "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                     "print(json.dumps(" + expression + "))\n",
                     dir_.File(name)};
        const test_support::ProgramRun python = test_support::RunProgram(call);
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return json::parse(python.out);
    }
    // quorvel's report of the scripted machine as it stands.
    std::string WriteReport(const std::string& name) {
        RunResult word = 0;
        const std::string path = dir_.File(name);
        WriteFile(path, LiveRun(word));
        return path;
    }
    // The jsonl rows of the last run, by file.
    std::map<std::string, json> JsonRows() const {
        std::map<std::string, json> rows;
        std::istringstream lines(out_.str());
        for (std::string line; std::getline(lines, line);) {
            const json row = json::parse(line);
            rows[row["file"].get<std::string>()] = row;
        }
        return rows;
    }
    std::ostringstream out_, err_;
};

TEST_F(CommandLine, ReplayWritesTheReportAndReturnsQuorvelsStatus) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    RunResult word = 0;
    const std::string live = LiveRun(word);

    // A longer file there is replaced whole.
    WriteFile(dir_.File("replayed.txt"), std::string(live.size() + 100, 'x'));
    EXPECT_EQ(Run({"replay", capture, "-o", dir_.File("replayed.txt")}), LinuxExitStatus(word)) << err_.str();
    EXPECT_EQ(ReadFile(dir_.File("replayed.txt")), live);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(out_.str(), "");

    // Without -o, to the standard output, byte for byte.
    EXPECT_EQ(Run({"replay", capture}), LinuxExitStatus(word));
    EXPECT_EQ(out_.str(), live);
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
    EXPECT_EQ(out_.str(),
              nvidia + " (WS-0042): 0x1002121 supported -> 0x2000 not supported\n"
                       "  OpenGL: supported -> not supported\n"
                       "  Vulkan: supported -> not supported\n"
                       "    OpenGL: now: the settings do not allow NVIDIA for OpenGL (Allow GL NVIDIA = 0)\n"
                       "    Vulkan: now: NVIDIA GeForce RTX 3060: the settings do not allow NVIDIA for Vulkan (Allow VK NVIDIA = 0)\n"
                       "1 of 2 machines change\n"
                       "by vendor: NVIDIA 1\n"
                       "by reason now: vendor-refused 1\n");
    // The captures' files are left as they were, the settings file too.
    EXPECT_EQ(ReadFile(dir_.File("no-nvidia.ini")), "[quorvel]\nversion=3\nAllow GL NVIDIA=0\nAllow VK NVIDIA=0\n");
}

// A fleet's folder: captures in a subfolder, a damaged one and a report among them. The damaged
// file is named and passed over, the others judged, the report from its lines; csv and jsonl
// hold rows only, with the counts on standard error.
TEST_F(CommandLine, WhatIfOverAFolder) {
    TypicalWorkstation();
    fs::create_directories(dir_.File("fleet/site"));
    WriteReport("fleet/quorvel_WS-0042_2024-10-1_0905.txt");
    WriteCapture("fleet/ws42.json");
    scripted::Current().computer = L"=WS-0043";
    WriteCapture("fleet/site/ws43.json");
    WriteFile(dir_.File("fleet/damaged.json"), "{");
    WriteFile(dir_.File("new.ini"), "[quorvel]\nversion=3\nVK NV driver date=20240101\n");
    const std::vector<std::string> whatIf = {"what-if", "--settings", dir_.File("new.ini"), "--recursive"};

    std::vector<std::string> args = whatIf;
    args.push_back(dir_.File("fleet"));
    EXPECT_EQ(Run(args), kSomeReportsUnread);
    const std::string err = err_.str();
    EXPECT_EQ(err.rfind(dir_.File("fleet/damaged.json") + ": not JSON", 0), 0u) << err;
    EXPECT_NE(err.find(" (1 damaged capture, not judged)\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string out = out_.str();
    EXPECT_NE(out.find("    Vulkan: now: NVIDIA GeForce RTX 3060: the NVIDIA driver is dated 2023-05-18, older than "
                       "the required 2024-01-01\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n3 of 3 machines change\nby vendor: NVIDIA 3\nby reason now: driver-too-old 3\n"
                       "1 file not judged\n"),
              std::string::npos)
        << out;
    // Without --recursive the subfolder is not read.
    Run({"what-if", "--settings", dir_.File("new.ini"), dir_.File("fleet")});
    EXPECT_NE(out_.str().find("\n2 of 2 machines change\n"), std::string::npos) << out_.str();

    args = whatIf;
    args.insert(args.end(), {"--format", "jsonl", dir_.File("fleet")});
    EXPECT_EQ(Run(args), kSomeReportsUnread);
    EXPECT_NE(err_.str().find("3 of 3 machines change\n"), std::string::npos) << err_.str();
    std::istringstream lines(out_.str());
    size_t rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        const json row = json::parse(line);
        EXPECT_EQ(row["before"]["wordNumber"], 0x1002121);
        EXPECT_EQ(row["after"]["vulkan"], "not supported");
        EXPECT_EQ(row["changes"][0]["change"], "now");
        EXPECT_EQ(row["changes"][0]["kind"], "driver-too-old");
        EXPECT_EQ(row["changes"][0]["found"], "2023-05-18");
        EXPECT_EQ(row["changes"][0]["required"], "2024-01-01");
        EXPECT_EQ(row["changes"][0]["setting"], "VK NV driver date = 20240101");
    }
    EXPECT_EQ(rows, 3u);

    // Python's csv module reads every row as wide as the heading; the computer that looks like
    // a formula is defused.
    args = whatIf;
    args.insert(args.end(), {"--format", "csv", dir_.File("fleet")});
    EXPECT_EQ(Run(args), kSomeReportsUnread);
    const json loaded = CsvAsPythonReadsIt(
        "what-if.csv",
        "{'widths': sorted({len(r) for r in rows}), 'heading': rows[0], 'computers': sorted(r[1] for r in rows[1:])}");
    EXPECT_EQ(loaded["widths"], json::parse("[11]"));
    EXPECT_EQ(loaded["heading"], json::parse(R"(["file", "computer", "old word", "old verdict", "new word", "new verdict",
                                                 "OpenGL", "Vulkan", "changes", "vendors", "reasons"])"));
    EXPECT_EQ(loaded["computers"], json::parse(R"(["'=WS-0043", "WS-0042", "WS-0042"])"));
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
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["computer"], "WS-0042");
    EXPECT_EQ(rows[0]["date"], "2024-10-01 09:05");
    EXPECT_EQ(rows[0]["word"], "0x1002121");
    EXPECT_EQ(rows[0]["adapters"],
              json::parse(R"([{"caption": "intel(r) uhd graphics 630", "driverVersion": "31.0.101.4255", "driverDate": 20230315},
                              {"caption": "nvidia geforce rtx 3060", "driverVersion": "536.23.0.0", "driverDate": 20230518}])"));
    EXPECT_EQ(rows[0]["vulkan"][0]["firstMissing"], nullptr);
    EXPECT_EQ(rows[1]["word"], "0x1002121");
    EXPECT_EQ(rows[2]["vulkan"][1]["firstMissing"], "samplerAnisotropy");
    EXPECT_NE(err_.str().find("files: 3 (0 not read)\n"), std::string::npos) << err_.str();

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

// A file the tool writes is never reached through a link planted at its name, is a regular
// file or nothing, and is left alone while another program holds it; each refusal names the
// file and why, before anything is probed or replayed.
TEST_F(CommandLine, OutputsAreNeverFollowedNorShared) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    WriteFile(dir_.File("root-only"), "secret\n");
    ASSERT_TRUE(test_support::MakeLink(dir_.File("root-only"), dir_.File("planted.txt")));
    ASSERT_TRUE(test_support::MakeLink(dir_.File("not-yet"), dir_.File("dangling.txt")));
    // A second name of the same file needs no rights over the file itself where the kernel
    // does not protect hard links.
    ASSERT_EQ(::link(dir_.File("root-only").c_str(), dir_.File("hard.txt").c_str()), 0);
    fs::create_directories(dir_.File("folder.txt"));
    WriteFile(dir_.File("held.txt"), "held\n");
    const int holder = ::open(dir_.File("held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const struct {
        std::string output;
        const char* why;
    } cases[] = {
        {dir_.File("planted.txt"), "(a symbolic link, which is not followed)"},
        {dir_.File("dangling.txt"), "(a symbolic link, which is not followed)"},
        {dir_.File("hard.txt"), "(a file with another name, which is not written through)"},
        {dir_.File("folder.txt"), "(a folder, not a file)"},
        {"/dev/null", "(a device, not a file)"},
        {dir_.File("no-folder/r.txt"), "(No such file or directory)"},
        {dir_.File("held.txt"), "(in use: another program holds its lock)"},
    };
    for (const char* command : {"replay", "capture", "summary"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " -o " + c.output);
            std::vector<std::string> args = {command, "-o", c.output};
            if (std::string(command) != "capture") args.push_back(capture);
            EXPECT_EQ(Run(args), kToolFailure);
            EXPECT_EQ(err_.str(), c.output + ": cannot be written " + c.why + "\n");
            EXPECT_EQ(out_.str(), "");
        }
    }
    ::close(holder);
    EXPECT_EQ(ReadFile(dir_.File("root-only")), "secret\n");
    EXPECT_FALSE(fs::exists(dir_.File("not-yet")));
    EXPECT_EQ(ReadFile(dir_.File("held.txt")), "held\n");
}

// summary -o writes exactly what it would write to the standard output, in every format, and
// the totals and unread files still go to standard error.
TEST_F(CommandLine, SummaryWritesToAFile) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    const std::string report = WriteReport("quorvel_WS-0042_2024-10-1_0905.txt");
    WriteFile(dir_.File("damaged.json"), "{");
    for (const char* format : {"table", "csv", "jsonl", "html"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> inputs = {capture, report, dir_.File("damaged.json")};
        std::vector<std::string> args = {"summary", "--format", format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ASSERT_EQ(Run(args), kSomeReportsUnread);
        const std::string expectedOut = out_.str(), expectedErr = err_.str();
        ASSERT_FALSE(expectedOut.empty());

        const std::string output = dir_.File(std::string("summary.") + format);
        WriteFile(output, "an older and much longer summary that the new one replaces entirely\n");
        args = {"summary", "--format", format, "-o", output};
        args.insert(args.end(), inputs.begin(), inputs.end());
        EXPECT_EQ(Run(args), kSomeReportsUnread);
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(err_.str(), expectedErr);
        EXPECT_EQ(ReadFile(output), expectedOut);
    }
}

// An output file is held from the start but keeps its old bytes until the new ones are ready:
// a capture that is stopped while it probes loses nothing.
TEST(OutputFile, OldBytesStayUntilTheNewAreWritten) {
    test_support::TempDir dir("quorvel-support-output");
    const std::string path = dir.File("ws.json");
    WriteFile(path, "the capture of last week, longer than the new one\n");
    OutputFile file;
    std::string why;
    ASSERT_TRUE(file.Open(fs::u8path(path), why)) << why;
    EXPECT_EQ(ReadFile(path), "the capture of last week, longer than the new one\n");
    ASSERT_TRUE(file.Write("new\n", why)) << why;
    ASSERT_TRUE(file.Write("more\n", why)) << why;
    ASSERT_TRUE(file.Close(why)) << why;
    EXPECT_EQ(ReadFile(path), "new\nmore\n");
}

// A number past what a double holds makes the JSON library throw out of its parser; the file
// still ends in its one line, and in a summary the other rows stay.
TEST_F(CommandLine, AnOverflowingNumberIsOneDamagedFile) {
    TypicalWorkstation();
    const std::string good = WriteCapture("good.json");
    std::string document = ReadFile(good);
    const size_t year = document.find("\"year\": ");
    ASSERT_NE(year, std::string::npos);
    document.replace(year, document.find(',', year) - year, "\"year\": 1e999");
    fs::create_directories(dir_.File("fleet"));
    const std::string overflow = dir_.File("fleet/overflow.json");
    WriteFile(overflow, document);
    fs::copy_file(good, dir_.File("fleet/good.json"));
    WriteFile(dir_.File("ok.ini"), "[quorvel]\nversion=3\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"replay", overflow}, {"what-if", "--settings", dir_.File("ok.ini"), good, overflow}}) {
        SCOPED_TRACE(args[0]);
        // what-if judges the others, as summary summarises them.
        const bool replay = args[0] == "replay";
        EXPECT_EQ(Run(args), replay ? kToolFailure : kSomeReportsUnread);
        const std::string err = err_.str();
        EXPECT_EQ(err.rfind(overflow + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("1e999"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out_.str(), replay ? "" : "0 of 1 machines change\n1 file not judged\n");
    }
    EXPECT_EQ(Run({"summary", "--format", "jsonl", dir_.File("fleet")}), kSomeReportsUnread);
    EXPECT_EQ(err_.str().rfind(overflow + ": ", 0), 0u) << err_.str();
    EXPECT_NE(out_.str().find("\"file\":\"" + dir_.File("fleet/good.json") + "\""), std::string::npos) << out_.str();
}

// The real program, where a wait would show as a hang: FIFOs and devices given as inputs or
// outputs are refused at once and named for what they are; a full standard output is named
// with the system's reason.
TEST_F(CommandLine, ProgramNeverWaitsOnAFifoNorReadsADevice) {
    TypicalWorkstation();
    const std::string capture = WriteCapture("ws.json");
    WriteFile(dir_.File("ok.ini"), "[quorvel]\nversion=3\n");
    ASSERT_EQ(::mkfifo(dir_.File("fifo.json").c_str(), 0600), 0);
    fs::create_directories(dir_.File("fleet"));
    ASSERT_EQ(::mkfifo(dir_.File("fleet/quorvel_WS_2024-10-1_0905.txt").c_str(), 0600), 0);
    fs::copy_file(capture, dir_.File("fleet/ws.json"));
    const std::string fifo = dir_.File("fifo.json");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // the first line of standard error
    } cases[] = {
        {{"replay", fifo}, 255, fifo + ": cannot be read (a FIFO, not a file)"},
        {{"replay", "/dev/zero"}, 255, "/dev/zero: cannot be read (a device, not a file)"},
        {{"what-if", "--settings", dir_.File("ok.ini"), capture, fifo}, 1,
         fifo + ": cannot be read (a FIFO, not a file) (1 unreadable file, not judged)"},
        {{"summary", fifo, capture}, 1, fifo + ": cannot be read (a FIFO, not a file)"},
        {{"summary", "/dev/zero"}, 1, "/dev/zero: cannot be read (a device, not a file)"},
        {{"summary", dir_.File("fleet")}, 1,
         dir_.File("fleet/quorvel_WS_2024-10-1_0905.txt") + ": cannot be read (a FIFO, not a file)"},
        {{"replay", capture, "--settings", fifo}, 255, fifo + ": the settings file cannot be read"},
        {{"replay", capture, "-o", fifo}, 255, fifo + ": cannot be written (a FIFO, not a file)"},
        {{"capture", "-o", fifo}, 255, fifo + ": cannot be written (a FIFO, not a file)"},
        {{"capture", "-o", "/dev/zero"}, 255, "/dev/zero: cannot be written (a device, not a file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        test_support::ProgramCall call;
        call.program = QUORVEL_SUPPORT;
        call.args = c.args;
        call.timeoutSeconds = 60;
        const test_support::ProgramRun run = test_support::RunProgram(call);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
    }

    // Standard output on a full disk: the command fails and says why.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"replay", capture}, {"summary", "--format", "csv", capture}, {"--help"}}) {
        SCOPED_TRACE(args[0]);
        test_support::ProgramCall call;
        call.program = "/bin/sh";
        call.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", QUORVEL_SUPPORT};
        call.args.insert(call.args.end(), args.begin(), args.end());
        const test_support::ProgramRun run = test_support::RunProgram(call);
        EXPECT_EQ(run.exitCode, 255) << run.err;
        EXPECT_NE(run.err.find("the standard output cannot be written (No space left on device)"), std::string::npos)
            << run.err;
    }
}

// The columns that tell a machine's facts the word drops or shares (remote session, switchable
// graphics, memory classes) come from the report's lines; as a report and as a capture alike.
TEST_F(CommandLine, MachineFactsComeFromTheReportsLines) {
    const struct {
        const char* name;
        std::function<void()> machine;
        json expected;  // the fields of the row that must hold these values
    } cases[] = {
        {"typical", [] {},
         {{"wordNumber", 0x1002121}, {"openGlSupportedVendor", "NVIDIA"}, {"vulkanSupportedVendors", {"NVIDIA"}},
          {"updateCouldHelp", false}, {"switchableGraphics", true}, {"remote", false}, {"openGlMemoryClass", 2},
          {"vulkanMemoryClass", 2}}},
        // The refused OpenGL vendor clears the word's 0x20; the line stays.
        {"OpenGL NVIDIA not allowed",
         [this] { WriteFile(dir_.File("quorvel.ini"), "[quorvel]\nversion=3\nAllow GL NVIDIA=0\n"); },
         {{"wordNumber", 0x1002100}, {"openGlSupportedVendor", nullptr}, {"switchableGraphics", true},
          {"openGlMemoryClass", 2}}},
        {"remote, OpenGL Intel refused",
         [] {
             scripted::Current().remote = true;
             scripted::OpenGl().answers.vendor = "Intel";
         },
         {{"remote", true}, {"switchableGraphics", false}}},
        {"OpenGL driver too old, 3 GB; Vulkan 3 GiB and 16 GiB",
         [] {
             auto& nvidia = scripted::Adapters().controllers.controllers[1];
             nvidia.driverDate = PropertyValue::OfText(L"20200101");
             nvidia.adapterRam = PropertyValue::OfInteger(3 << 30);
             scripted::Vulkan().devices[0].heaps = {{3ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
             scripted::Vulkan().devices[1].heaps = {{1ull << 30, 0}, {16ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
         },
         {{"updateCouldHelp", true}, {"openGlMemoryClass", 1}, {"vulkanMemoryClass", 3}, {"switchableGraphics", false}}},
        {"1.5 GB, one Vulkan device of 1 GiB",
         [] {
             scripted::Adapters().controllers.controllers[1].adapterRam = PropertyValue::OfInteger(1536u << 20);
             scripted::Vulkan().devices.resize(1);
             scripted::Vulkan().devices[0].heaps = {{1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
         },
         {{"openGlMemoryClass", 0}, {"vulkanMemoryClass", 0}, {"vulkanSupportedVendors", json::array()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        TypicalWorkstation();
        c.machine();
        const std::string capture = WriteCapture("machine.json");
        const std::string report = WriteReport("quorvel_WS-0042_2024-10-1_0905.txt");
        EXPECT_EQ(Run({"summary", "--format", "jsonl", capture, report}), 0) << err_.str();
        std::map<std::string, json> rows = JsonRows();
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& [file, row] : rows) {
            SCOPED_TRACE(file);
            for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(row[key], value) << key;
        }
        EXPECT_EQ(rows[capture]["wordNumber"], rows[report]["wordNumber"]);
    }
}

// --latest: one row per computer, the newest; a report and a capture of one minute are one
// machine and the capture's row stands; renamed reports are never merged. The filters then
// see only the rows kept.
TEST_F(CommandLine, LatestKeepsTheNewestRowOfEachComputer) {
    const auto at = [this](const wchar_t* computer, LocalTime time) {
        Fresh();
        TypicalWorkstation();
        scripted::Current().computer = computer;
        scripted::Current().time = time;
    };
    at(L"WS-A", {2024, 10, 1, 9, 5});
    const std::string olderA = WriteReport("quorvel_WS-A_2024-10-1_0905.txt");
    fs::copy_file(olderA, dir_.File("renamed1.txt"));
    fs::copy_file(olderA, dir_.File("renamed2.txt"));
    at(L"WS-A", {2024, 10, 2, 10, 0});
    WriteFile(dir_.File("quorvel.ini"), "[quorvel]\nversion=3\nAllow GL NVIDIA=0\nAllow VK NVIDIA=0\n");
    const std::string newerA = WriteReport("quorvel_WS-A_2024-10-2_1000.txt");
    at(L"WS-B", {2024, 10, 1, 9, 5});
    const std::string captureB = WriteCapture("b.json");
    const std::string reportB = WriteReport("quorvel_WS-B_2024-10-1_0905.txt");
    at(L"WS-C", {2024, 10, 1, 9, 5});
    const std::string captureC = WriteCapture("c.json");
    at(L"WS-C", {2024, 10, 3, 8, 0});
    const std::string reportC = WriteReport("quorvel_WS-C_2024-10-3_0800.txt");
    // A computer name with a control character: the report's name has "_" in its place.
    at(L"WS\x1b" L"D", {2024, 10, 1, 9, 5});
    const std::string captureD = WriteCapture("d.json");
    const std::string reportD = WriteReport("quorvel_WS_D_2024-10-1_0905.txt");
    const std::string renamed1 = dir_.File("renamed1.txt"), renamed2 = dir_.File("renamed2.txt");

    const struct {
        std::vector<std::string> options;
        std::set<std::string> files;
        const char* totals;  // the first line of the totals
    } cases[] = {
        {{},
         {olderA, newerA, captureB, reportB, captureC, reportC, captureD, reportD, renamed1, renamed2},
         "files: 10 (0 not read)"},
        {{"--latest"}, {newerA, captureB, reportC, captureD, renamed1, renamed2}, "machines: 6 (0 not read)"},
        {{"--latest", "--verdict", "supported"}, {captureB, reportC, captureD, renamed1, renamed2},
         "machines: 5 (0 not read)"},
        {{"--verdict=not-supported"}, {newerA}, "files: 1 (0 not read)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"summary", "--format", "jsonl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir_.path());
        SCOPED_TRACE(args.size());
        EXPECT_EQ(Run(args), 0) << err_.str();
        const std::map<std::string, json> rows = JsonRows();
        std::set<std::string> files;
        for (const auto& entry : rows) files.insert(entry.first);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), c.totals);
        if (rows.count(captureD)) {
            EXPECT_EQ(rows.at(captureD)["computer"], "WS_D");
            EXPECT_EQ(rows.at(captureD)["date"], "2024-10-01 09:05");
        }
    }
}

// The csv as spreadsheet and database readers load it: every row as wide as the heading, no
// row that is not a machine, texts that look like formulas defused, numbers left numbers.
TEST_F(CommandLine, CsvLoadsAsOneTable) {
    const char* renderers[] = {"=HYPERLINK(\"http://x\")", "+1", "-1", "@SUM(A1)", "\tTab", "plain, \"quoted\""};
    for (size_t i = 0; i < std::size(renderers); ++i) {
        Fresh();
        TypicalWorkstation();
        scripted::OpenGl().answers.renderer = renderers[i];
        scripted::Current().computer = L"WS-" + std::to_wstring(i);
        WriteCapture("machine" + std::to_string(i) + ".json");
    }
    WriteFile(dir_.File("damaged.json"), "{");
    ASSERT_EQ(Run({"summary", "--format", "csv", dir_.path()}), kSomeReportsUnread);
    const std::string csv = dir_.File("fleet.csv");

    // Python's csv module: the width of every record, and each renderer cell as read.
    const json loaded = CsvAsPythonReadsIt("fleet.csv",
                                           "{'widths': sorted({len(r) for r in rows}), 'rows': len(rows) - 1,\n"
                                           "  'renderers': sorted(r[rows[0].index('renderer')] for r in rows[1:]),\n"
                                           "  'numbers': sorted({r[rows[0].index('word number')] for r in rows[1:]})}");
    EXPECT_EQ(loaded["widths"], json::parse("[23]"));
    EXPECT_EQ(loaded["rows"], std::size(renderers));
    // The report keeps a driver's tab off its line as "?"; the csv keeps what the report says.
    EXPECT_EQ(loaded["renderers"], json::parse(R"j(["'+1", "'-1", "'=HYPERLINK(\"http://x\")", "'@SUM(A1)", "?Tab",
                                                    "plain, \"quoted\""])j"));
    EXPECT_EQ(loaded["numbers"], json::parse(R"(["16785697"])"));  // 0x1002121

    // A file named with a tab first, as a folder listing or a shell hands it over.
    fs::copy_file(dir_.File("machine0.json"), dir_.File("\tTab.json"));
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    Run({"summary", "--format", "csv", "\tTab.json"});
    fs::current_path(before);
    const std::string tabbed = out_.str();
    EXPECT_EQ(tabbed.substr(tabbed.find('\n') + 1).rfind("'\tTab.json,", 0), 0u) << tabbed;

    // sqlite3 makes a table of the heading and imports every row, with no complaint.
    test_support::ProgramCall call;
    call.program = "sqlite3";
    call.args = {":memory:", ".import --csv " + csv + " fleet", "SELECT count(*), sum(\"word number\") FROM fleet;"};
    const test_support::ProgramRun sqlite = test_support::RunProgram(call);
    EXPECT_EQ(sqlite.exitCode, 0);
    EXPECT_EQ(sqlite.err, "");
    EXPECT_EQ(sqlite.out, std::to_string(std::size(renderers)) + "|" + std::to_string(std::size(renderers) * 0x1002121) + "\n");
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
