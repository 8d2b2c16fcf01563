// How quorvel-support reads a fleet: any number of jobs writes the same bytes as one, over a
// made-up fleet with damaged files among it, in every command and format; lists of paths from a
// file or standard input, by line or NUL-separated, in the list's order; the options' errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

test_support::ProgramRun Support(const std::vector<std::string>& args, const std::string& workDir) {
    test_support::ProgramCall call;
    call.program = QUORVEL_SUPPORT;
    call.args = args;
    call.workDir = workDir;
    // Generous: the suite runs its tests side by side on a loaded machine.
    call.timeoutSeconds = 600;
    return test_support::RunProgram(call);
}

// The fleet maker's machines (one in ten a capture) in two folders, and files no fleet should
// hold: a report cut short, one with a damaged number, one of another program, a broken
// capture, a FIFO where a report should be, a folder of folders only.
class Reading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fleet_ = dir_.File("fleet");
        fs::create_directories(fleet_ + "/site2/deeper");
        fs::create_directories(fleet_ + "/only-folders/inner");
        for (const auto& [folder, machines] : {std::pair<std::string, const char*>{fleet_, "150"}, {fleet_ + "/site2", "40"}}) {
            test_support::ProgramCall call;
            call.program = QUORVEL_FLEET_MAKER;
            call.args = {folder, machines, "10"};
            call.timeoutSeconds = 600;
            const test_support::ProgramRun made = test_support::RunProgram(call);
            ASSERT_TRUE(made.exited && made.exitCode == 0) << made.err;
        }
        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(fleet_)) {
            if (entry.path().extension() == ".txt") reports.push_back(entry.path());
        }
        std::sort(reports.begin(), reports.end());
        ASSERT_GE(reports.size(), 100u);
        fs::resize_file(reports[3], 700);
        std::string bytes = test_support::ReadFile(reports[10].string());
        const size_t heap = bytes.find("size: ");
        ASSERT_NE(heap, std::string::npos);
        bytes.insert(heap + 6, "x");
        ASSERT_TRUE(WriteFile(reports[10].string(), bytes));
        ASSERT_TRUE(WriteFile(fleet_ + "/notes.txt", "not a report\n"));
        ASSERT_TRUE(WriteFile(fleet_ + "/WS-99999.json", "{\"broken\": "));
        ASSERT_TRUE(WriteFile(fleet_ + "/site2/deeper/quorvel_WS-88888_2024-10-1_0905.txt", "quorvel\n"));
        ASSERT_EQ(::mkfifo((fleet_ + "/quorvel_WS-77777_2024-10-1_0905.txt").c_str(), 0644), 0);
        ASSERT_TRUE(WriteFile(dir_.File("new.ini"), "[quorvel]\nAllow GL NVIDIA=0\nAllow VK Intel=1\n"));
    }

    TempDir dir_{"quorvel-reading"};
    std::string fleet_;
};

TEST_F(Reading, AnyNumberOfJobsWritesTheBytesOfOne) {
    const std::vector<std::vector<std::string>> commands = {
        {"summary", "--format", "table"},
        {"summary", "--format", "table", "--wide"},
        {"summary", "--format", "csv"},
        {"summary", "--format", "jsonl"},
        {"summary", "--format", "html"},
        {"summary", "--format", "csv", "--latest"},
        {"summary", "--format", "jsonl", "--verdict", "not-supported", "--vendor", "AMD"},
        {"explain"},
        {"explain", "--format", "json"},
        {"what-if", "--settings", "new.ini"},
        {"what-if", "--settings", "new.ini", "--format", "csv"},
        {"what-if", "--settings", "new.ini", "--format", "jsonl"},
    };
    for (const std::vector<std::string>& command : commands) {
        for (const bool recursive : {false, true}) {
            std::vector<std::string> args = command;
            if (recursive) args.push_back("--recursive");
            args.push_back("fleet");
            args.push_back("fleet/only-folders");
            std::vector<std::string> one = args;
            one.insert(one.begin() + 1, {"--jobs", "1"});
            const test_support::ProgramRun alone = Support(one, dir_.path());
            ASSERT_TRUE(alone.exited) << alone.err;
            EXPECT_EQ(alone.exitCode, 1) << alone.err;
            EXPECT_NE(alone.err.find("a FIFO, not a file"), std::string::npos) << alone.err;
            for (const char* jobs : {"2", "8", "33"}) {
                std::vector<std::string> many = args;
                many.insert(many.begin() + 1, {"--jobs", jobs});
                SCOPED_TRACE(::testing::PrintToString(many));
                const test_support::ProgramRun run = Support(many, dir_.path());
                ASSERT_TRUE(run.exited) << run.err;
                EXPECT_EQ(run.exitCode, alone.exitCode);
                EXPECT_TRUE(run.out == alone.out) << "the output differs from one job's";
                EXPECT_EQ(run.err, alone.err);
            }
        }
    }
}

// A list gives the rows of its paths in its order, as the same paths on the command line do:
// by line (a carriage return dropped, empty lines passed over) or NUL-separated, from a file or
// standard input, folders walked as given; a name with a line feed in it needs --null.
TEST_F(Reading, AListReadsItsPathsInItsOrder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(fleet_ + "/site2")) {
        if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), dir_.path()).string());
    }
    std::sort(paths.rbegin(), paths.rend());
    ASSERT_GE(paths.size(), 40u);
    const std::string odd = "fleet/site2/quorvel_WS\nLINE_2024-10-1_0905.txt";
    fs::copy_file(dir_.path() + "/" + paths[0], dir_.path() + "/" + odd);
    paths.insert(paths.begin() + 2, "fleet/site2/deeper");

    std::string lines, nulls;
    for (const std::string& path : paths) {
        lines += path + (path.size() % 2 ? "\r\n" : "\n\n");
        nulls += path + '\0';
    }
    nulls += odd + '\0';
    ASSERT_TRUE(WriteFile(dir_.File("list"), lines));
    ASSERT_TRUE(WriteFile(dir_.File("list0"), nulls));

    std::vector<std::string> given = {"summary", "--format", "jsonl"};
    given.insert(given.end(), paths.begin(), paths.end());
    const test_support::ProgramRun expected = Support(given, dir_.path());
    ASSERT_TRUE(expected.exited) << expected.err;
    given.push_back(odd);
    const test_support::ProgramRun expectedOdd = Support(given, dir_.path());
    ASSERT_TRUE(expectedOdd.exited) << expectedOdd.err;
    EXPECT_NE(expectedOdd.out, expected.out);

    struct Case {
        const char* name;
        std::string command;
        const test_support::ProgramRun* expected;
    };
    const std::string program = QUORVEL_SUPPORT;
    const Case cases[] = {
        {"lines from a file", program + " summary --format jsonl --files-from list", &expected},
        {"lines on standard input", program + " summary --format jsonl --jobs 4 --files-from - <list", &expected},
        {"NUL-separated from a file", program + " summary --format jsonl --files-from=list0 --null", &expectedOdd},
        {"NUL-separated on standard input", "cat list0 | " + program + " summary --format jsonl --files-from - --null",
         &expectedOdd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ProgramCall call;
        call.program = "/bin/sh";
        call.args = {"-c", c.command};
        call.workDir = dir_.path();
        call.timeoutSeconds = 600;
        const test_support::ProgramRun run = test_support::RunProgram(call);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.exitCode, c.expected->exitCode) << run.err;
        EXPECT_TRUE(run.out == c.expected->out) << "not the rows of the same paths given on the command line";
        EXPECT_EQ(run.err, c.expected->err);
    }

    // Paths given come first, then the list's.
    const test_support::ProgramRun both =
        Support({"summary", "--format", "csv", paths[5], "--files-from", "list"}, dir_.path());
    const test_support::ProgramRun first = Support({"summary", "--format", "csv", paths[5]}, dir_.path());
    ASSERT_TRUE(both.exited && first.exited);
    EXPECT_EQ(both.out.rfind(first.out, 0), 0u) << both.out.substr(0, 400);
}

TEST_F(Reading, ABadListOrJobCountEndsTheCommandBeforeAnythingIsRead) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"summary", "--files-from", "missing.list", "fleet"}, "missing.list: the list of files cannot be read (No such file or directory)\n"},
        {{"explain", "--null", "fleet"}, "quorvel-support: --null goes with --files-from\n"},
        {{"summary", "--jobs", "0", "fleet"}, "quorvel-support: --jobs needs a number from 1 to 1024, not \"0\"\n"},
        {{"what-if", "--settings", "new.ini", "--jobs=many", "fleet"},
         "quorvel-support: --jobs needs a number from 1 to 1024, not \"many\"\n"},
        {{"summary", "--jobs", "99999999999999999999999", "fleet"},
         "quorvel-support: --jobs needs a number from 1 to 1024, not \"99999999999999999999999\"\n"},
        {{"summary", "--jobs"}, "quorvel-support: --jobs needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const test_support::ProgramRun run = Support(c.args, dir_.path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err);
    }
}

// A path in a list longer than any path can be is named and passed over, and the list goes on.
TEST_F(Reading, AnOverlongPathInAListIsNamedAndTheRestRead) {
    const std::string report = "fleet/site2/" + fs::directory_iterator(fleet_ + "/site2")->path().filename().string();
    ASSERT_TRUE(WriteFile(dir_.File("list"), std::string(200 * 1024, 'a') + "\n" + report + "\n"));
    const test_support::ProgramRun run = Support({"summary", "--format", "csv", "--files-from", "list"}, dir_.path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("list: path 1 is longer than 131072 bytes, not read\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quorvel::support
