// The NSIS example installer of the README (packaging/examples/quorvel.nsi), built with
// makensis and run silently under Wine, with a stand-in for quorvel.exe that exits with a
// chosen word: what the installer decided is what it wrote to its engine.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/program_run.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

// The value of a key of engine.ini, whatever encoding and line ends the profile API chose.
std::string IniValue(std::string text, const std::string& key) {
    std::string plain;
    for (char c : text) {
        if (c != '\0' && c != '\r') plain += c;
    }
    const std::string start = "\n" + key + "=";
    plain.insert(0, "\n");
    const size_t at = plain.find(start);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + start.size();
    return plain.substr(from, plain.find('\n', from) - from);
}

TEST(NsisExample, ChoosesTheRendererFromTheWord) {
    const std::string dir = MakeTempDir();
    const std::string setup = dir + "/example-setup.exe";
    test_support::ProgramCall make;
    make.program = QUORVEL_MAKENSIS;
    // 64-bit stubs: the test's Wine runs 64-bit programs only. Real installers may keep the
    // 32-bit default; the script is the same.
    make.args = {"-V2", "-XTarget amd64-unicode", "-DQUORVEL_EXE=" + BuildDir() + "/tests/wine/runner/word_standin.exe",
                 "-DOUTFILE=" + setup, std::string(QUORVEL_SOURCE_DIR) + "/packaging/examples/quorvel.nsi"};
    const test_support::ProgramRun made = test_support::RunProgram(make);
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.out << made.err;

    const struct {
        const char* word;
        const char* renderer;
        const char* driverUpdate;
    } cases[] = {
        {"0", "none", "0"},
        {"2301", "vulkan", "0"},            // OpenGL and Vulkan on NVIDIA: Vulkan first
        {"1012004", "opengl", "0"},         // OpenGL on Intel, remote session, no Vulkan device supported
        {"3010", "none", "1"},              // OpenGL driver too old, Vulkan would be with a newer driver
        {"202301", "opengl", "1"},          // the Vulkan probe crashed after a supported device
        {"102400", "vulkan", "1"},          // the OpenGL probe crashed; Vulkan on Intel
        {"302000", "none", "1"},            // both probes crashed or hung
        {"c0000005", "default", "0"},       // quorvel itself crashed: no word
        {"7c", "default", "0"},             // a time-out wrapper's 124: no word
        {"89", "default", "0"},             // 128 + 9, a signal's status as a wrapper hands it on: no word
    };
    const std::string log = dir + "/arguments.txt";
    setenv("QUORVEL_STANDIN_LOG", WindowsPath(log).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string install = MakeTempDir();
        setenv("QUORVEL_STANDIN_WORD", c.word, 1);
        const Result run = RunUnderWine(setup, {"/S", "/D=" + WindowsPath(install)}, dir);
        ASSERT_TRUE(run.ran) << run.output;
        EXPECT_EQ(run.exitCode, 0u);
        const std::string ini = ReadFile(install + "/engine.ini");
        EXPECT_EQ(IniValue(ini, "renderer"), c.renderer) << ini;
        EXPECT_EQ(IniValue(ini, "driver_update"), c.driverUpdate) << ini;
    }
    unsetenv("QUORVEL_STANDIN_WORD");
    unsetenv("QUORVEL_STANDIN_LOG");
    // Every run started quorvel with one argument: no report file in the installer's folder.
    std::string expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) expected += "/noreport\n";
    EXPECT_EQ(ReadFile(log), expected);
}

}  // namespace
}  // namespace quorvel::wine
