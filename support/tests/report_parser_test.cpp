// The report parser against reports the program itself renders on scripted machines, against
// the abnormal probe ends, and against damaged, truncated and arbitrary bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/support/run_scripted.h"
#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/run.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "support/report_parser.h"
#include "support/tests/scripted_machines.h"
#include "tests/support/files.h"
#include "tests/support/report_text.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

// Each render in this file goes through a scripted run of the whole program, and the tests then
// parse the report it leaves behind; the fixture sets its own temporary folder name for that run.
class Rendered : public ScriptedMachineTest {
protected:
    Rendered() : ScriptedMachineTest("quorvel-support-parser") {}

    // The report and word of a whole run on the scripted machine as it stands.
    std::string Render(RunResult& word) {
        // The run's word is handed back through the out parameter so that callers can compare it
        // with the word the parser reads from the report's last line.
        word = scripted::RunInProcess();
        const auto& files = scripted::ReportFile().files;
        // With no report file written, an empty string is returned; the parser then sees an empty
        // input instead of the test failing here.
        return files.empty() ? std::string() : files.begin()->second;
    }
    std::string RenderTypical() {
        // Fresh and then TypicalWorkstation, in this order, come before every render in this file.
        Fresh();
        TypicalWorkstation();
        RunResult word;
        return Render(word);
    }
};

// What every rendered report must give back, whatever the machine.
void ExpectConsistent(const ParseOutcome& parsed, RunResult word, const std::string& report) {
    ASSERT_TRUE(parsed.ok) << "line " << parsed.line << ": " << parsed.error << "\n" << report;
    const Report& r = parsed.report;
    EXPECT_EQ(r.word, word);
    // The card counts as supported exactly when the word shares at least one bit with the mask
    // 0x707.
    EXPECT_EQ(r.supportedCard, (word & 0x707) != 0);
    // An OpenGL verdict, supported or not, is only read when a context was made, so having a
    // verdict and having a context must agree.
    EXPECT_EQ(r.openGl.supported.has_value(), r.openGl.hasContext);
    EXPECT_EQ(r.settings.keys.front().name, "version");
    // The Vulkan word is or-ed into the run's word last: none of its bits is lost.
    if (r.vulkan.supportedVendorsWord) {
        EXPECT_EQ(*r.vulkan.supportedVendorsWord & ~word, 0u);
    }
}

TEST_F(Rendered, EveryScriptedMachineReadsBack) {
    for (const MachineVariant& c : MachineVariants()) {
        SCOPED_TRACE(c.name);
        Fresh();
        TypicalWorkstation();
        // The variant changes the typical workstation and is given the temporary folder, in which
        // it can place files of its own.
        c.machine(dir_.path());
        RunResult word = 0;
        const std::string report = Render(word);
        const ParseOutcome parsed = ParseReport(report);
        ExpectConsistent(parsed, word, report);
        // ASSERT_TRUE inside ExpectConsistent returns only from that helper, so the variant's own
        // check is guarded here and never runs on a report that failed to parse.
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

// Only the first occurrence is replaced. A text that is missing fails the test, but the report is
// returned unchanged so that the remaining cases still run.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The word on the return value line with more bits.
std::string AddBits(const std::string& report, uint32_t bits) {
    // Everything from the last return value line onward is dropped and written again with the same
    // format and encoding the program uses, now with the extra bits or-ed in.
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
    TypicalWorkstation();
    // Each abnormal report starts from a render that fails at the matching point, so its normal
    // error line can then be swapped for an abnormal-end line.
    scripted::OpenGl().answers.step = GlStep::NoWindow;
    const std::string noWindow = Render(word);
    Fresh();
    TypicalWorkstation();
    scripted::Vulkan().createResult = VK_ERROR_INITIALIZATION_FAILED;
    const std::string noInstance = Render(word);
    Fresh();
    TypicalWorkstation();
    scripted::Vulkan().deviceCountResult = VK_ERROR_INITIALIZATION_FAILED;
    const std::string noEnumeration = Render(word);

    const size_t intel = typical.find("\r\nDevice name: Intel");
    // The +25 is the length of "Check driver version...\r\n" (23 characters plus CR LF), so the
    // cut falls just after the Intel device's driver check line.
    const size_t intelDriver = typical.find("Check driver version...\r\n", intel) + 25;
    // The crash line goes after that line, and the report resumes at SupportedVendors, which drops
    // the rest of the second device's lines the way a probe that stopped there would.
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
             EXPECT_EQ(r.openGl.abnormal->outcome, ProbeEnd::Outcome::TimedOut);
             EXPECT_EQ(r.openGl.supported, std::optional<bool>(true));
         }},
        {"Vulkan at instance creation",
         AddBits(Replace(noInstance, "error: createInstance failed!", "error: the Vulkan probe crashed (exit code 3) !"),
                 0x200000),
         [](const Report& r) {
             ASSERT_TRUE(r.vulkan.abnormal);
             // The report does not show the step at which the probe stopped, so the parsed end
             // must carry no step.
             EXPECT_EQ(*r.vulkan.abnormal, (ProbeEnd{ProbeEnd::Outcome::ExitCode, 3, std::nullopt}));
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
             // Only the second device takes the abnormal end; the first keeps its verdict, and so
             // Vulkan as a whole still reads as supported.
             EXPECT_STREQ(DeviceVerdictText(r.vulkan.devices[1]), "probe ended");
             ASSERT_TRUE(r.vulkan.devices[1].abnormal);
             EXPECT_EQ(*r.vulkan.devices[1].abnormal, (ProbeEnd{ProbeEnd::Outcome::Exception, 0xC0000005u, std::nullopt}));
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
    // The line number is the count of line feeds before the match plus one; for example, text on
    // the third line has two line feeds before it, giving 3.
    return static_cast<size_t>(std::count(report.begin(), report.begin() + static_cast<long>(at), '\n')) + 1;
}

TEST_F(Rendered, DamagedReportsStopWhereTheyLeaveTheGrammar) {
    const std::string typical = RenderTypical();
    // Cases that break the return value line, or add text after it, are expected to fail at this
    // line or at the one after it.
    const size_t lastLine = LineOf(typical, "return value: ");
    const size_t renderer = typical.find("GL Renderer");
    // Each case gives the line the parser must stop at and a fragment its error message must
    // contain.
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
        // The line number is part of the contract, as the cases above pin the exact line at which
        // each damage is first noticed.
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
    const ParseOutcome bare = ParseReport(test_support::WithoutCarriageReturns(typical));
    EXPECT_TRUE(bare.ok) << bare.error;
    // The word read must be the typical report's own word, the value the Replace cases above
    // search for.
    EXPECT_EQ(bare.report.word, 0x1002121u);
}

// Arbitrary bytes, and reports with random damage, never take the parser down (the sanitizer
// build watches every read).
TEST_F(Rendered, ArbitraryBytesAreRefusedSafely) {
    const std::string typical = RenderTypical();
    // The fixed seed makes all 3000 rounds produce the same bytes on every run, so any failure can
    // be repeated.
    std::mt19937 random(20241001);
    // A bound of zero gives 0 rather than taking a modulo by zero.
    auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // The rounds cycle through four kinds of input: up to 599 random bytes, three random bytes
        // overwritten, up to 79 bytes erased at a random point, and up to 119 bytes copied from
        // one random point and inserted at another.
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
        // The main check is that parsing returns at all; a refusal must still name a line of at
        // least 1 and give a reason.
        if (!parsed.ok) {
            ASSERT_GE(parsed.line, 1u);
            ASSERT_FALSE(parsed.error.empty());
        }
    }
}

}  // namespace
}  // namespace quorvel::support
