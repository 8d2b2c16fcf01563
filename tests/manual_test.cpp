// The manual pages against what the programs print: every option a --help prints is in the
// manual page's synopsis of its command, and every option the manual page names anywhere is one
// that some --help prints. A command or option added to one and not to the other fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Options = std::set<std::string>;

// "-o", "--format": a hyphen inside a word ("quorvel-support", "not-supported") starts none, and
// neither does one before a digit ("-1", an argument quorvel looks for, not an option).
Options OptionsIn(const std::string& text) {
    static const std::regex option(R"((^|[^A-Za-z0-9_-])(--?[a-z][a-z0-9-]*))");
    Options found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[2].str());
    }
    return found;
}

std::string Join(const Options& options) {
    std::string text;
    for (const std::string& option : options) text += (text.empty() ? "" : " ") + option;
    return text;
}

// A manual page as text: each request's name dropped (".B", ".RB", ".TP"), font changes and
// the escapes the pages use turned into what they print.
struct ManualLine {
    std::string request;  // ".SH", ".br", ...; empty for running text
    std::string text;
};

std::vector<ManualLine> ReadManual(const std::string& path) {
    std::istringstream in(test_support::ReadFile(path));
    std::vector<ManualLine> lines;
    std::string raw;
    while (std::getline(in, raw)) {
        ManualLine line;
        if (!raw.empty() && raw[0] == '.') {
            const size_t space = raw.find(' ');
            line.request = raw.substr(0, space);
            raw = space == std::string::npos ? "" : raw.substr(space + 1);
        }
        std::string text;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                text += raw[i];
            } else if (raw[i + 1] == '-') {
                text += '-';
                ++i;
            } else if (raw[i + 1] == 'f' && i + 2 < raw.size()) {
                i += 2;
            } else if (raw[i + 1] == '(' && i + 3 < raw.size()) {
                text += ' ';
                i += 3;
            } else {
                ++i;  // "\&", "\ ": nothing an option is made of
            }
        }
        line.text = text;
        lines.push_back(line);
    }
    return lines;
}

// The text of one section (".SH NAME" to the next ".SH").
std::string Section(const std::vector<ManualLine>& manual, const std::string& name) {
    std::string text;
    bool inside = false;
    for (const ManualLine& line : manual) {
        if (line.request == ".SH") {
            inside = line.text == name;
            continue;
        }
        if (inside) text += line.text + (line.request == ".br" ? "\n" : " ");
    }
    return text;
}

std::string All(const std::vector<ManualLine>& manual) {
    std::string text;
    for (const ManualLine& line : manual) text += line.text + "\n";
    return text;
}

std::string Manual(const char* page) { return std::string(QUORVEL_SOURCE_DIR) + "/packaging/" + page; }

std::string Help(const std::vector<std::string>& args) {
    test_support::ProgramCall call;
    call.program = QUORVEL_SUPPORT;
    call.args = args;
    call.timeoutSeconds = 120;
    const test_support::ProgramRun run = test_support::RunProgram(call);
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
}

// The synopsis of quorvel-support: each form's options by its command ("--version" and
// "COMMAND --help" are forms of their own, named by their first word after the program's).
std::map<std::string, Options> SynopsisForms(const std::string& synopsis) {
    std::map<std::string, Options> forms;
    std::istringstream in(synopsis);
    std::string form;
    while (std::getline(in, form)) {
        std::istringstream words(form);
        std::string program, command;
        words >> program >> command;
        if (program.empty()) continue;
        EXPECT_EQ(program, "quorvel-support") << form;
        forms[command] = OptionsIn(form.substr(form.find(command) + command.size()));
    }
    return forms;
}

TEST(Manual, EachCommandsHelpAndItsSynopsisNameTheSameOptions) {
    const std::vector<ManualLine> manual = ReadManual(Manual("quorvel-support.1"));
    std::map<std::string, Options> forms = SynopsisForms(Section(manual, "SYNOPSIS"));

    // The commands the list prints: "  summary [OPTION...] PATH...   one row per ...".
    const std::string usage = Help({"--help"});
    std::istringstream lines(usage);
    std::string line;
    std::vector<std::string> commands;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == '-' || line[2] == ' ') continue;
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_FALSE(commands.empty()) << usage;

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto form = forms.find(command);
        ASSERT_NE(form, forms.end()) << "quorvel-support(1) has no synopsis of " << command;
        const Options help = OptionsIn(Help({command, "--help"}));
        EXPECT_EQ(Join(help), Join(form->second)) << "its --help, then its synopsis in quorvel-support(1)";
        forms.erase(form);
    }
    // What is left are the forms without a command: --version and COMMAND --help.
    for (const auto& [command, options] : forms) {
        EXPECT_TRUE(command.rfind("-", 0) == 0 || command == "COMMAND")
            << "quorvel-support(1) shows a command the program does not list: " << command;
    }
    // The list's own lines: the forms without a command, and how to ask for more.
    std::string ownLines;
    std::istringstream again(usage);
    while (std::getline(again, line)) {
        const bool commandLine = line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != '-' && line[2] != ' ';
        if (!commandLine && line.rfind("usage:", 0) != 0) ownLines += line + "\n";
    }
    for (const std::string& option : OptionsIn(ownLines)) {
        const bool shown = forms.count(option) != 0 || (forms.count("COMMAND") != 0 && forms["COMMAND"].count(option) != 0);
        EXPECT_TRUE(shown) << option << " is in quorvel-support --help but not in the synopsis of quorvel-support(1)";
    }
}

TEST(Manual, EveryOptionTheSupportPageNamesIsOneTheProgramPrints) {
    Options printed = OptionsIn(Help({"--help"}));
    std::istringstream lines(Help({"--help"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == '-' || line[2] == ' ') continue;
        const Options help = OptionsIn(Help({line.substr(2, line.find(' ', 2) - 2), "--help"}));
        printed.insert(help.begin(), help.end());
    }
    // Options of other programs the page shows how to run.
    const Options quoted = {"--json" /* vulkaninfo */};
    for (const std::string& option : OptionsIn(All(ReadManual(Manual("quorvel-support.1"))))) {
        if (quoted.count(option) != 0) continue;
        EXPECT_EQ(printed.count(option), 1u) << option << " is in quorvel-support(1) but no --help prints it";
    }
}

// quorvel has no options: any one argument discards the report, --help and --version included,
// so the program prints nothing and its page's synopsis shows no option either.
TEST(Manual, QuorvelPrintsNoOptionAndItsPageShowsNone) {
    test_support::TempDir dir("quorvel-manual");
    const std::string exe = dir.File("bin/quorvel");
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(QUORVEL_PROGRAM, exe);
    for (const char* argument : {"--help", "--version"}) {
        SCOPED_TRACE(argument);
        test_support::ProgramCall call;
        call.program = exe;
        call.args = {argument};
        call.workDir = dir.path();
        call.timeoutSeconds = 120;
        const test_support::ProgramRun run = test_support::RunProgram(call);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_LT(run.exitCode, 126);
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_TRUE(run.reportFiles.empty());
    }
    const std::vector<ManualLine> manual = ReadManual(Manual("quorvel.1"));
    EXPECT_EQ(Join(OptionsIn(Section(manual, "SYNOPSIS"))), "");
    EXPECT_EQ(Section(manual, "OPTIONS"), "");
}

}  // namespace
}  // namespace quorvel
