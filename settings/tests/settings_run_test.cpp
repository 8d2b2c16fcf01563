// The settings block of whole runs on the scripted machine, with a real settings file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/run_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "app/probe_source.h"
#include "app/run.h"
#include "settings/tests/test_support.h"

namespace quorvel {
namespace {

using namespace settings_test;

const wchar_t kReportName[] = L"quorvel_WS-0042_2024-10-1_0905.txt";

// The part of the report between the banner and the adapter phase.
std::string SettingsBlockOf(const std::string& report) {
    // Both markers pass through ReportBytes, so their line feeds become carriage return plus line
    // feed as in the report; plain "\n" text would never be found.
    const std::string banner = ReportBytes("OpenGL and Vulkan test application version: 5.1\n\n");
    const std::string next = ReportBytes("Adapters test ...\n");
    const size_t start = report.find(banner);
    const size_t end = report.find(next);
    // A missing or out-of-order marker gives a sentinel text, so the comparison fails and shows
    // it, instead of substr running on npos offsets.
    if (start == std::string::npos || end == std::string::npos || end < start) return "(no settings block)";
    return report.substr(start + banner.size(), end - start - banner.size());
}

// Fixture giving each test its own temporary folder with bin/ for the executable and its settings
// file, and work/ as the folder runs start from, so a test can tell a file beside the executable
// from one in the working folder.
class SettingsRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(::mkdir(dir_.File("bin").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir_.File("work").c_str(), 0700), 0);
        ini_ = dir_.File("bin/quorvel.ini");
    }
    // Clears the scripted machine so no test inherits another's executable path, files or report.
    void TearDown() override { scripted::Reset(); }

    // A run of the program installed in bin/, started from work/.
    std::string Run() {
        // The reset comes first, so one test can make several runs that each start from a fresh
        // machine and keep only the files on disk.
        scripted::Reset();
        scripted::Current().executablePath = WidenUtf8(dir_.File("bin/quorvel.exe"));
        // The old working folder is restored only if getcwd could read it. EXPECT is used rather
        // than ASSERT because an ASSERT can only return from a function that returns void.
        char previous[4096];
        const bool haveCwd = ::getcwd(previous, sizeof previous) != nullptr;
        EXPECT_EQ(::chdir(dir_.File("work").c_str()), 0);
        scripted::RunInProcess();
        if (haveCwd) {
            EXPECT_EQ(::chdir(previous), 0);
        }
        // The report is looked up by kReportName, the only report name these tests read.
        return scripted::ReportFile().files[kReportName];
    }

    TempDir dir_;
    std::string ini_;
};

// A driver probe that throws where the run asks it, standing for any exception that unwinds
// the run driver.
class ThrowingProbes : public InProcessProbes {
public:
    enum class Where { Start, OpenGl, Vulkan };
    // Each instance throws in just one place; every other call runs the InProcessProbes behaviour.
    explicit ThrowingProbes(Where where) : InProcessProbes(nullptr), where_(where) {}
    void Start() override { Throw(Where::Start); }
    GlProbeOutcome OpenGl() override {
        // The base call below runs only when this probe was not the one chosen to throw.
        Throw(Where::OpenGl);
        return InProcessProbes::OpenGl();
    }
    VkProbeOutcome Vulkan(VulkanGatherSink& sink) override {
        Throw(Where::Vulkan);
        return InProcessProbes::Vulkan(sink);
    }

private:
    void Throw(Where where) const {
        if (where == where_) throw std::runtime_error("probe failed");
    }
    Where where_;
};

// The settings are saved however the run ends once they were read, and never before.
TEST_F(SettingsRun, AnExceptionUnwindingTheRunStillSavesTheSettingsItRead) {
    using Where = ThrowingProbes::Where;
    // A current-version file that differs from the defaults in one key, so a save that rewrites it
    // can be told apart from the file as written.
    const std::string edited = "[quorvel]\nversion=3\nAllow GL Intel=1\n";
    // The file's own keys first, then the others as a save adds them.
    std::string saved = DefaultSettingsFile();
    // Removes from the defaults the three lines the edited file already holds, then puts the
    // edited text in front. The result is the file's own keys in their order, followed by the
    // remaining defaults in their usual order.
    for (const char* line : {"[quorvel]\n", "version=3\n", "Allow GL Intel=0\n"}) saved.erase(saved.find(line), std::strlen(line));
    saved = edited + saved;
    const struct {
        const char* label;
        Where where;
        const std::string& fileAfter;
    } cases[] = {
        {"before the settings are read", Where::Start, edited},
        {"in the OpenGL probe", Where::OpenGl, saved},
        {"in the Vulkan probe", Where::Vulkan, saved},
    };
    for (const auto& c : cases) {
        // Rewritten before every case because the earlier cases save over it.
        WriteFile(ini_, edited);
        scripted::Reset();
        scripted::Current().executablePath = WidenUtf8(dir_.File("bin/quorvel.exe"));
        ThrowingProbes probes(c.where);
        RunRecord record;
        // RunDiagnostics is called with the throwing probes directly, without Run's switch of
        // working folder. A throw at Start comes before the settings are read, so the file must
        // stay as edited; a throw in either driver probe comes after the read, so the file must be
        // saved.
        EXPECT_THROW(RunDiagnostics(probes, record), std::runtime_error) << c.label;
        EXPECT_EQ(ReadFile(ini_), c.fileAfter) << c.label;
    }
}

TEST_F(SettingsRun, FirstRunWritesTheDefaultsBesideTheExecutable) {
    EXPECT_EQ(SettingsBlockOf(Run()), ReportBytes(DefaultSettingsBlock()));
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
    // Entries also returns an empty set when the folder cannot be opened, so this checks only that
    // nothing was listed there.
    EXPECT_TRUE(Entries(dir_.File("work")).empty());
    // The next run reads the file it left.
    EXPECT_EQ(SettingsBlockOf(Run()), ReportBytes(DefaultSettingsBlock()));
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
}

// The report shows version 2 being rejected, and the whole file, including the [extra] section, is
// replaced by the defaults.
TEST_F(SettingsRun, AnOldVersionIsReplacedByTheDefaults) {
    WriteFile(ini_, "[quorvel]\nversion=2\nAllow GL Intel=1\n[extra]\nx=1\n");
    EXPECT_EQ(SettingsBlockOf(Run()),
              ReportBytes("Reading config file...\nversion = 2\nWrong version, expected: 3, current version is 2 \n\n"));
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
}

TEST_F(SettingsRun, TheFileIsReadAsWritten) {
    // The report echoes each value as the file spells it ("03", "yes", "-1"). The saved file
    // writes version and Intel as 3 and 1, keeps -1, and appends the missing keys after the given
    // ones.
    WriteFile(ini_, "[quorvel]\nversion=03\nAllow GL Intel=yes\nVK NV driver date=-1\n");
    EXPECT_EQ(SettingsBlockOf(Run()),
              ReportBytes("Reading config file...\n"
                          "version = 03\n"
                          "Allow GL NVIDIA = 1\n"
                          "Allow GL AMD = 1\n"
                          "Allow GL Intel = yes\n"
                          "Allow VK NVIDIA = 1\n"
                          "Allow VK AMD = 1\n"
                          "Allow VK Intel = 0\n"
                          "GL NV driver date = 20211026\n"
                          "GL AMD driver date = 20211203\n"
                          "GL Intel driver date = 20210820\n"
                          "VK NV driver date = -1\n"
                          "VK AMD driver date = 20220428\n"
                          "VK Intel driver date = 20220601\n"
                          "\n"));
    EXPECT_EQ(ReadFile(ini_),
              "[quorvel]\n"
              "version=3\n"
              "Allow GL Intel=1\n"
              "VK NV driver date=-1\n"
              "Allow GL NVIDIA=1\n"
              "Allow GL AMD=1\n"
              "Allow VK NVIDIA=1\n"
              "Allow VK AMD=1\n"
              "Allow VK Intel=0\n"
              "GL NV driver date=20211026\n"
              "GL AMD driver date=20211203\n"
              "GL Intel driver date=20210820\n"
              "VK AMD driver date=20220428\n"
              "VK Intel driver date=20220601\n");
}

}  // namespace
}  // namespace quorvel
