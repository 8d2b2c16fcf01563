// The version resource of the Windows programs, read back under Wine as an installer reads it
// (the version functions, without running the program).
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

// The manual page's NAME line, the programs' description.
std::string DescriptionOf(const std::string& program) {
    // The page comes from the source tree's packaging folder, so the expected description follows
    // the manual page as written there rather than anything in the build.
    const std::string page = ReadFile(std::string(QUORVEL_SOURCE_DIR) + "/packaging/" + program + ".1");
    const std::string start = "\n" + program + " \\- ";
    // The leading newline anchors the match to the start of a line, so only a line of the form
    // "program \- text" counts as the NAME line.
    const size_t at = page.find(start);
    if (at == std::string::npos) return "<no NAME line>";
    const size_t from = at + start.size();
    // When the NAME line is the page's last line without a newline, find gives npos and substr
    // takes everything to the end.
    return page.substr(from, page.find('\n', from) - from);
}

TEST(WineVersionResource, EachProgramCarriesTheProjectsVersion) {
    const std::string version = QUORVEL_VERSION;
    const std::string fixed = version + ".0";
    const struct {
        std::string program;
        std::string builtAt;
    } programs[] = {{"quorvel", "/quorvel.exe"}, {"quorvel-support", "/support/quorvel-support.exe"}};
    for (const auto& [program, builtAt] : programs) {
        SCOPED_TRACE(program);
        // The reader runs in a fresh empty folder and is given the program's Windows path, so the
        // program itself is never started.
        const Result read = RunUnderWine(BuildDir() + "/tests/wine/runner/version_reader.exe",
                                         {WindowsPath(BuildDir() + builtAt)}, MakeTempDir());
        ASSERT_TRUE(read.ran) << read.output;
        EXPECT_EQ(read.exitCode, 0u) << read.output;
        // Compared as one whole string, so an extra, missing or reordered field fails the test.
        EXPECT_EQ(read.output, "fixed FileVersion=" + fixed + "\nfixed ProductVersion=" + fixed +
                                   "\nCompanyName=The quorvel authors\nFileDescription=" + DescriptionOf(program) +
                                   "\nFileVersion=" + version + "\nInternalName=" + program +
                                   "\nOriginalFilename=" + program + ".exe\nProductName=quorvel\nProductVersion=" +
                                   version + "\n");
    }
}

}  // namespace
}  // namespace quorvel::wine
