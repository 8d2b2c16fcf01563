// The report parser against reports the program itself renders on scripted machines, against
// the abnormal probe ends, and against damaged, truncated and arbitrary bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "adapters/adapters_scripted.h"
#include "app/platform_scripted.h"
#include "app/run.h"
#include "opengl/opengl_scripted.h"
#include "report/report.h"
#include "support/report_parser.h"
#include "tests/support/files.h"
#include "tests/support/report_text.h"
#include "tests/support/workstation_scripted.h"
#include "vulkan/vulkan_scripted.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;

class Rendered : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        scripted::ResetAll();
        scripted::Current().executablePath = fs::path(dir_.File("quorvel.exe")).wstring();
        fs::remove(dir_.File("quorvel.ini"));
    }

    // The report and word of a whole run on the scripted machine as it stands.
    std::string Render(RunResult& word) {
        word = RunDiagnostics(nullptr);
        return scripted::RunReport();
    }
    std::string RenderTypical() {
        Fresh();
        scripted::ScriptTypicalWorkstation();
        RunResult word;
        return Render(word);
    }

    test_support::TempDir dir_{"quorvel-support-parser"};
};

// What every rendered report must give back, whatever the machine.
void ExpectConsistent(const ParseOutcome& parsed, RunResult word, const std::string& report) {
    ASSERT_TRUE(parsed.ok) << "line " << parsed.line << ": " << parsed.error << "\n" << report;
    const Report& r = parsed.report;
    EXPECT_EQ(r.word, word);
    EXPECT_EQ(r.supportedCard, (word & 0x707) != 0);
    EXPECT_EQ(r.openGl.supported.has_value(), r.openGl.hasContext);
    EXPECT_EQ(r.settings.keys.front().name, "version");
    // The Vulkan word is or-ed into the run's word last: none of its bits is lost.
    if (r.vulkan.supportedVendorsWord) {
        EXPECT_EQ(*r.vulkan.supportedVendorsWord & ~word, 0u);
    }
}

TEST_F(Rendered, EveryScriptedMachineReadsBack) {
    using Check = std::function<void(const Report&)>;
    const struct {
        const char* name;
        std::function<void()> machine;  // changes to the typical workstation
        Check check;
    } cases[] = {
        {"typical workstation", [] {},
         [](const Report& r) {
             EXPECT_EQ(r.settings.keys.size(), 13u);
             EXPECT_EQ(r.settings.keys.back().name, "VK Intel driver date");
             EXPECT_EQ(r.settings.keys.back().text, "20220601");
             EXPECT_EQ(r.adapters.activeCount, 2);
             EXPECT_EQ(r.adapters.captions, (std::vector<std::string>{"intel(r) uhd graphics 630", "nvidia geforce rtx 3060"}));
             ASSERT_TRUE(r.openGl.memory);
             EXPECT_EQ(r.openGl.memory->caption, "nvidia geforce rtx 3060");
             EXPECT_EQ(r.openGl.memory->megabytes, 4095);
             EXPECT_TRUE(r.openGl.memory->orMore);
             EXPECT_EQ(r.openGl.vendor, "NVIDIA Corporation");
             EXPECT_EQ(r.openGl.renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
             EXPECT_EQ(r.openGl.version, "4.6.0 NVIDIA 536.23");
             EXPECT_EQ(r.openGl.shadingLanguage, std::optional<std::string>("4.60 NVIDIA"));
             ASSERT_TRUE(r.openGl.adapter);
             EXPECT_EQ(r.openGl.adapter->caption, "nvidia geforce rtx 3060");
             EXPECT_EQ(r.openGl.adapter->deviceId, "pci\\ven_10de&dev_2504&subsys_88661043&rev_a1\\4&1f5b7a2&0&0008");
             EXPECT_EQ(r.openGl.adapter->driverVersion, "536.23.0.0");
             ASSERT_TRUE(r.openGl.driverDate);
             EXPECT_EQ(r.openGl.driverDate->actual, 20230518);
             EXPECT_EQ(r.openGl.driverDate->required, 20211026);
             EXPECT_TRUE(r.openGl.driverDate->ok);
             EXPECT_TRUE(r.openGl.switchable);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(true));
             ASSERT_EQ(r.vulkan.devices.size(), 2u);
             EXPECT_EQ(r.vulkan.enumerated, std::optional<int32_t>(2));
             EXPECT_EQ(r.vulkan.devices[0].name, std::optional<std::string>("NVIDIA GeForce RTX 3060"));
             EXPECT_EQ(r.vulkan.devices[0].apiVersion, "1.3.250");
             EXPECT_EQ(r.vulkan.devices[0].heaps.size(), 1u);
             EXPECT_EQ(r.vulkan.devices[0].heaps[0].megabytes, 8192);
             EXPECT_EQ(r.vulkan.devices[0].memoryVerdict, "Memory OK");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[0]), "supported");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[1]), "vendor not supported");
             EXPECT_EQ(r.vulkan.supportedVendors, std::vector<std::string>{"NVIDIA"});
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(true));
             EXPECT_EQ(r.word, 0x1002121u);
         }},
        {"remote session, OpenGL vendor not allowed",
         [] {
             scripted::Current().remote = true;
             scripted::OpenGl().answers.vendor = "Intel";
         },
         [](const Report& r) {
             EXPECT_TRUE(r.adapters.remoteSession);
             EXPECT_TRUE(r.openGl.vendorNotSupported);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(false));
         }},
        {"OpenGL driver too old, 3 GB",
         [] {
             auto& nvidia = scripted::Adapters().controllers.controllers[1];
             nvidia.driverDate = PropertyValue::OfText(L"20200101");
             nvidia.adapterRam = PropertyValue::OfInteger(3 << 30);
         },
         [](const Report& r) {
             ASSERT_TRUE(r.openGl.driverDate);
             EXPECT_FALSE(r.openGl.driverDate->ok);
             EXPECT_EQ(r.openGl.memory->remark, "Warning! The memory is less than 4 GB !");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[0]), "driver update could help");
             EXPECT_EQ(r.word & 0x1010u, 0x1010u);
         }},
        {"OpenGL memory under 2 GB",
         [] { scripted::Adapters().controllers.controllers[1].adapterRam = PropertyValue::OfInteger(1 << 30); },
         [](const Report& r) {
             EXPECT_EQ(r.openGl.memory->remark, "Error! The memory is less than 2 GB !");
             EXPECT_FALSE(r.openGl.driverDateChecked);
             EXPECT_FALSE(r.openGl.shadingLanguage);
         }},
        {"OpenGL version too old", [] { scripted::OpenGl().answers.version = "3.3.0"; },
         [](const Report& r) { EXPECT_TRUE(r.openGl.versionTooOld); }},
        {"OpenGL strings missing, vendor unknown",
         [] {
             auto& gl = scripted::OpenGl().answers;
             gl.vendor = "VMware, Inc.";
             gl.renderer.reset();
             gl.shadingLanguage.reset();
         },
         [](const Report& r) {
             EXPECT_FALSE(r.openGl.memory);
             EXPECT_EQ(r.openGl.renderer, "(null)");
             EXPECT_TRUE(r.openGl.vendorNotSupported);
         }},
        {"no window", [] { scripted::OpenGl().answers.step = GlStep::NoWindow; },
         [](const Report& r) {
             EXPECT_EQ(r.openGl.contextError, "error : Can't create window !");
             EXPECT_FALSE(r.openGl.hasContext);
         }},
        {"no pixel format", [] { scripted::OpenGl().answers.step = GlStep::NoPixelFormat; },
         [](const Report& r) { EXPECT_EQ(r.openGl.contextError, "error : ChoosePixelFormat fails !"); }},
        {"format not set", [] { scripted::OpenGl().answers.step = GlStep::FormatNotSet; },
         [](const Report& r) { EXPECT_EQ(r.openGl.contextError, "error : SetPixelFormat fails !"); }},
        {"no context, no line", [] { scripted::OpenGl().answers.step = GlStep::NoContext; },
         [](const Report& r) {
             EXPECT_TRUE(r.openGl.contextError.empty());
             EXPECT_FALSE(r.openGl.hasContext);
         }},
        {"no Vulkan loader", [] { scripted::Vulkan().libraryOpen = false; },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: invalid dynamic loader!"});
             EXPECT_FALSE(r.vulkan.supported);
         }},
        {"no vkGetInstanceProcAddr", [] { scripted::Vulkan().hasGetInstanceProcAddr = false; },
         [](const Report& r) { EXPECT_EQ(r.vulkan.errors.size(), 1u); }},
        {"instance extension missing", [] { scripted::Vulkan().instanceExtensions.pop_back(); },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: instance extension not supported !"});
         }},
        {"vkCreateInstance missing", [] { scripted::Vulkan().missingEntryPoints = {"vkCreateInstance"}; },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors,
                       (std::vector<std::string>{"error: vkCreateInstance is nullptr !", "error: createInstance failed!"}));
         }},
        {"instance not created", [] { scripted::Vulkan().createResult = VK_ERROR_INITIALIZATION_FAILED; },
         [](const Report& r) { EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: createInstance failed!"}); }},
        {"enumeration fails", [] { scripted::Vulkan().deviceCountResult = VK_ERROR_INITIALIZATION_FAILED; },
         [](const Report& r) {
             EXPECT_FALSE(r.vulkan.enumerated);
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(false));
         }},
        {"no devices", [] { scripted::Vulkan().devices.clear(); },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors, std::vector<std::string>{"error: No physical devices found !"});
         }},
        {"enumeration incomplete twice", [] {
             scripted::Vulkan().deviceCountResult = VK_INCOMPLETE;
             scripted::Vulkan().deviceListResult = VK_INCOMPLETE;
         },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.errors.size(), 2u);
             EXPECT_EQ(r.vulkan.devices.size(), 2u);
         }},
        {"second enumeration gives no handles", [] { scripted::Vulkan().devicesWritten = 0u; },
         [](const Report& r) {
             EXPECT_TRUE(r.vulkan.devices.empty());
             EXPECT_EQ(r.vulkan.supportedVendorsWord, std::optional<uint32_t>(0));
         }},
        {"null device handles", [] { scripted::Vulkan().nullDeviceHandles = true; },
         [](const Report& r) {
             EXPECT_TRUE(r.vulkan.devices.empty());
             EXPECT_EQ(r.vulkan.errors.size(), 2u);
         }},
        {"device extensions unreadable, unknown vendor, tiny heap, no queue",
         [] {
             auto& device = scripted::Vulkan().devices[0];
             device.extensionCountResult = VK_ERROR_INITIALIZATION_FAILED;
             auto& other = scripted::Vulkan().devices[1];
             other.vendorID = 0x1234;
             other.heaps = {{1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {32ull << 30, 0}};
             other.queueFamilyCount = 0;
         },
         [](const Report& r) {
             ASSERT_EQ(r.vulkan.devices.size(), 2u);
             EXPECT_FALSE(r.vulkan.devices[0].name);
             EXPECT_EQ(r.vulkan.devices[1].errors,
                       (std::vector<std::string>{"error: Adapter info not found !", "error: QueueFamily count is 0 !"}));
             EXPECT_EQ(r.vulkan.devices[1].heaps.size(), 2u);
             EXPECT_EQ(r.vulkan.devices[1].memoryVerdict, "Error ! Memory is less than 2GB !");
         }},
        {"memory properties entry missing",
         [] { scripted::Vulkan().missingEntryPoints = {"vkGetPhysicalDeviceMemoryProperties"}; },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.devices[0].errors,
                       std::vector<std::string>{"error: vkGetPhysicalDeviceMemoryProperties is nullptr !"});
             EXPECT_TRUE(r.vulkan.devices[0].memoryVerdict.empty());
         }},
        {"AMD driver too old, vendor differs from OpenGL's",
         [] {
             auto& amd = scripted::Vulkan().devices[1];
             amd.vendorID = 0x1002;
             amd.driverVersion = 0x8000D6;
             scripted::Adapters().controllers.controllers[0].caption = PropertyValue::OfText(L"AMD Radeon RX 580");
             scripted::OpenGl().answers.vendor = "ATI Technologies Inc.";
         },
         [](const Report& r) {
             EXPECT_EQ(r.vulkan.devices[0].errors,
                       std::vector<std::string>{"error: Vendor must be the same as for OpenGL !"});
             EXPECT_EQ(r.vulkan.devices[1].errors, std::vector<std::string>{"error: wrong driver version !"});
         }},
        {"adapter query fails", [] { scripted::Adapters().controllers.failure = ControllerQuery::Failure::Fetch; },
         [](const Report& r) {
             EXPECT_EQ(r.adapters.errors, std::vector<std::string>{"Error enumerating devices ! "});
             EXPECT_EQ(r.adapters.activeCount, -1);
             EXPECT_TRUE(r.adapters.captions.empty());
         }},
        {"property reads fail, notices, no display enumeration",
         [] {
             auto& adapters = scripted::Adapters();
             adapters.controllers.notices = {SourceNotice::PciListUnreadable};
             adapters.controllers.controllers[0].caption = PropertyValue::Failed();
             adapters.controllers.controllers[1].driverVersion = PropertyValue::Failed();
             adapters.displays.status = DisplayDeviceList::Status::ModuleMissing;
         },
         [](const Report& r) {
             EXPECT_EQ(r.adapters.notices.size(), 1u);
             EXPECT_EQ(r.adapters.errors,
                       (std::vector<std::string>{"Error get caption ! ", "dll not found !", "Error get driver version !",
                                                 "dll not found !"}));
             EXPECT_EQ(r.adapters.activeCount, -1);
         }},
        {"texts beyond ASCII",
         [] {
             scripted::Adapters().controllers.controllers[1].caption = PropertyValue::OfText(L"NVIDIA Caf\u00e9 \u4e2d");
             scripted::OpenGl().answers.renderer = "R\xe9nderer \x01\x7f\xff";
         },
         [](const Report& r) {
             EXPECT_EQ(r.adapters.captions[1], "nvidia caf\xc3\xa9 ?");
             EXPECT_EQ(r.openGl.renderer, "R\xc3\xa9nderer \x01\x7f\xc3\xbf");
         }},
        {"settings of another version",
         [this] { test_support::WriteFile(dir_.File("quorvel.ini"), "[quorvel]\nversion=2\n"); },
         [](const Report& r) {
             EXPECT_TRUE(r.settings.wrongVersion);
             EXPECT_EQ(r.settings.expectedVersion, 3);
             EXPECT_EQ(r.settings.fileVersion, 2);
             EXPECT_EQ(r.settings.keys.size(), 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        scripted::ScriptTypicalWorkstation();
        c.machine();
        RunResult word = 0;
        const std::string report = Render(word);
        const ParseOutcome parsed = ParseReport(report);
        ExpectConsistent(parsed, word, report);
        if (parsed.ok) c.check(parsed.report);
    }

    // Nothing at all on the machine.
    Fresh();
    RunResult word = 0;
    const std::string report = Render(word);
    const ParseOutcome parsed = ParseReport(report);
    ExpectConsistent(parsed, word, report);
    EXPECT_EQ(parsed.report.adapters.activeCount, 0);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The word on the return value line with more bits.
std::string AddBits(const std::string& report, uint32_t bits) {
    const size_t at = report.rfind("return value: ");
    uint32_t word = 0;
    EXPECT_TRUE(test_support::ReturnValueOf(report, word));
    return report.substr(0, at) + EncodeReportBytes(FormatReport(L"return value: %#x\n", word | bits));
}

// A probe's watched child that ends abnormally leaves one line where it stopped.
TEST_F(Rendered, AbnormalProbeEnds) {
    const std::string typical = RenderTypical();
    RunResult word = 0;

    Fresh();
    scripted::ScriptTypicalWorkstation();
    scripted::OpenGl().answers.step = GlStep::NoWindow;
    const std::string noWindow = Render(word);
    Fresh();
    scripted::ScriptTypicalWorkstation();
    scripted::Vulkan().createResult = VK_ERROR_INITIALIZATION_FAILED;
    const std::string noInstance = Render(word);
    Fresh();
    scripted::ScriptTypicalWorkstation();
    scripted::Vulkan().deviceCountResult = VK_ERROR_INITIALIZATION_FAILED;
    const std::string noEnumeration = Render(word);

    const size_t intel = typical.find("\r\nDevice name: Intel");
    const size_t intelDriver = typical.find("Check driver version...\r\n", intel) + 25;
    const std::string inSecondDevice = typical.substr(0, intelDriver) +
                                       "error: the Vulkan probe crashed (exception 0xc0000005) !\r\n" +
                                       typical.substr(typical.find("\r\nSupportedVendors"));

    const struct {
        const char* name;
        std::string report;
        std::function<void(const Report&)> check;
    } cases[] = {
        {"OpenGL before its strings",
         AddBits(Replace(noWindow, "error : Can't create window !", "error : the OpenGL probe crashed (signal 11) !"),
                 0x100000),
         [](const Report& r) {
             ASSERT_TRUE(r.openGl.abnormal);
             EXPECT_EQ(AbnormalEndText(*r.openGl.abnormal), "crashed (signal 11)");
             EXPECT_FALSE(r.openGl.hasContext);
             EXPECT_TRUE(r.openGl.contextError.empty());
         }},
        {"OpenGL after its strings",
         AddBits(Replace(typical, "* OpenGL is supported\r\n",
                         "* OpenGL is supported\r\nerror : the OpenGL probe gave no answer within 20 s !\r\n"),
                 0x100000),
         [](const Report& r) {
             ASSERT_TRUE(r.openGl.abnormal);
             EXPECT_EQ(r.openGl.abnormal->kind, ProbeAbnormalEnd::Kind::NoAnswer);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(true));
         }},
        {"Vulkan at instance creation",
         AddBits(Replace(noInstance, "error: createInstance failed!", "error: the Vulkan probe crashed (exit code 3) !"),
                 0x200000),
         [](const Report& r) {
             ASSERT_TRUE(r.vulkan.abnormal);
             EXPECT_EQ(r.vulkan.abnormal->cause, "exit code 3");
             EXPECT_FALSE(r.vulkan.supported);
         }},
        {"Vulkan at the device enumeration",
         AddBits(Replace(noEnumeration, "error: enumerate physical devices fails !",
                         "error: the Vulkan probe gave no answer within 20 s !"),
                 0x200000),
         [](const Report& r) {
             ASSERT_TRUE(r.vulkan.abnormal);
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(false));
         }},
        {"Vulkan in the second device", AddBits(inSecondDevice, 0x200000),
         [](const Report& r) {
             ASSERT_EQ(r.vulkan.devices.size(), 2u);
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[0]), "supported");
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[1]), "probe ended");
             ASSERT_TRUE(r.vulkan.devices[1].abnormal);
             EXPECT_EQ(r.vulkan.devices[1].abnormal->cause, "exception 0xc0000005");
             EXPECT_EQ(r.vulkan.supported, std::optional<bool>(true));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseOutcome parsed = ParseReport(c.report);
        ASSERT_TRUE(parsed.ok) << "line " << parsed.line << ": " << parsed.error << "\n" << c.report;
        c.check(parsed.report);
    }
}

// The 1-based number of the line that holds text.
size_t LineOf(const std::string& report, const std::string& text) {
    const size_t at = report.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return static_cast<size_t>(std::count(report.begin(), report.begin() + static_cast<long>(at), '\n')) + 1;
}

TEST_F(Rendered, DamagedReportsStopWhereTheyLeaveTheGrammar) {
    const std::string typical = RenderTypical();
    const size_t lastLine = LineOf(typical, "return value: ");
    const size_t renderer = typical.find("GL Renderer");
    const struct {
        const char* name;
        std::string report;
        size_t line;
        const char* why;  // a piece of the reason
    } cases[] = {
        {"empty file", "", 1, "ends"},
        {"not a report", "hello\r\n", 1, "expected"},
        {"cut at a line end", typical.substr(0, renderer), LineOf(typical, "GL Renderer"), "ends"},
        {"cut inside a line", typical.substr(0, renderer + 5), LineOf(typical, "GL Renderer"), "breaks off"},
        {"last line end missing", typical.substr(0, typical.size() - 2), lastLine, "breaks off"},
        {"a line misspelt", Replace(typical, "Check memory...", "Check memroy..."), LineOf(typical, "Check memory..."),
         "Check memory"},
        {"a settings key missing", Replace(typical, "Allow GL AMD = 1\r\n", ""), LineOf(typical, "Allow GL AMD"),
         "Allow GL AMD"},
        {"word and verdict disagree", Replace(typical, "return value: 0x1002121", "return value: 0x2000"), lastLine,
         "agree"},
        {"word in capitals", Replace(typical, "return value: 0x1002121", "return value: 0x1002ABC"), lastLine,
         "return value"},
        {"more captions than counted", Replace(typical, "2 active video", "1 active video"),
         LineOf(typical, "caption: nvidia"), "expected"},
        {"fewer captions than counted", Replace(typical, "2 active video", "3 active video"),
         LineOf(typical, "Memory size"), "caption"},
        {"vendor names and word disagree", Replace(typical, "( NVIDIA )", "( AMD )"), LineOf(typical, "SupportedVendors"),
         "match"},
        {"not a number", Replace(typical, "Heap 0 size: 8192 MB", "Heap 0 size: 8l92 MB"), LineOf(typical, "Heap 0"),
         "number"},
        {"text after the end", typical + "more\r\n", lastLine + 1, "follows"},
        {"a second report appended", typical + typical, lastLine + 1, "follows"},
        {"larger than any report", std::string(kMaxReportBytes + 1, '\n'), 1, "larger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseOutcome parsed = ParseReport(c.report);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.line, c.line) << parsed.error;
        EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
    }

    // Every cut short of the whole is refused, at a line no later than the one it breaks in.
    for (size_t size = 0; size < typical.size(); ++size) {
        const std::string cut = typical.substr(0, size);
        const ParseOutcome parsed = ParseReport(cut);
        ASSERT_FALSE(parsed.ok) << size;
        ASSERT_LE(parsed.line, static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n')) + 1) << size;
    }

    // Line ends turned into bare line feeds on the way are still read.
    const ParseOutcome bare = ParseReport(scripted::WithLineFeeds(typical));
    EXPECT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(bare.report.word, 0x1002121u);
}

// Arbitrary bytes, and reports with random damage, never take the parser down (the sanitizer
// build watches every read).
TEST_F(Rendered, ArbitraryBytesAreRefusedSafely) {
    const std::string typical = RenderTypical();
    std::mt19937 random(20241001);
    auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        switch (round % 4) {
        case 0:
            bytes.resize(below(600));
            for (char& c : bytes) c = static_cast<char>(random());
            break;
        case 1:
            bytes = typical;
            for (int i = 0; i < 3; ++i) bytes[below(bytes.size())] = static_cast<char>(random());
            break;
        case 2: {
            bytes = typical;
            const size_t at = below(bytes.size());
            bytes.erase(at, below(80));
            break;
        }
        case 3: {
            bytes = typical;
            const size_t from = below(bytes.size());
            bytes.insert(below(bytes.size()), bytes.substr(from, below(120)));
            break;
        }
        }
        const ParseOutcome parsed = ParseReport(bytes);
        if (!parsed.ok) {
            ASSERT_GE(parsed.line, 1u);
            ASSERT_FALSE(parsed.error.empty());
        }
    }
}

}  // namespace
}  // namespace quorvel::support
