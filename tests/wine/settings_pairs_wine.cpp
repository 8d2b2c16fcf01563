// Two runs of the Windows program started together beside one settings file, as a launcher
// started twice or an installer and a user at once do. Slow (each round two whole runs under
// Wine), so it is a test of its own with a Wine prefix of its own, run beside the others.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/wine/settings_lines.h"
#include "tests/wine/wine_harness.h"

namespace quorvel::wine {
namespace {

// Every round is a new pair on a fresh install: its saves (and, on a file of another version,
// its deletes) meet at different moments, so some rounds interleave them. The file must end
// with the 13 keys, and an administrator's file of another version kept beside it.
TEST(WineSettingsPairs, TwoRunsAtOnceKeepTheSettingsWhole) {
    const std::string edited = "; by hand\r\n[quorvel]\r\nversion=4\r\nAllow GL Intel=1\r\n";
    // The prefix is made before the runs, so that both start in a ready one.
    RunWineProgram({"cmd", "/c", "rem"});
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const bool mismatch = round % 3 == 2;
        const Installed it = InstallQuorvel();
        const std::string ini = it.dir + "/quorvel.ini";
        if (mismatch) {
            ASSERT_TRUE(WriteFile(ini, edited));
        }
        std::vector<std::thread> runs;
        bool ran[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            const std::string work = MakeTempDir();
            runs.emplace_back([&it, work, &ran, i] { ran[i] = RunUnderWine(it.exe, {"-1"}, work).ran; });
        }
        for (auto& run : runs) run.join();
        EXPECT_TRUE(ran[0] && ran[1]);
        EXPECT_EQ(LinesOf(ReadFile(ini)), DefaultFileLines());
        if (mismatch) {
            EXPECT_EQ(ReadFile(ini + ".bak"), edited);
        }
        EXPECT_EQ(ListFiles(it.dir, "quorvel.ini"),
                  mismatch ? (std::vector<std::string>{"quorvel.ini", "quorvel.ini.bak"})
                           : std::vector<std::string>{"quorvel.ini"});
    }
}

}  // namespace
}  // namespace quorvel::wine
