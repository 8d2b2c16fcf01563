#include "support/cli.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "common/text.h"
#include "support/report_parser.h"
#include "support/summary.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: quorvel-support <command> ...\n"
    "  summary [--format table|csv|jsonl] PATH...   one row per report (.txt files, or folders of them)\n"
    "  capture [--settings FILE] [-o FILE]          record this machine's answers (not built yet)\n"
    "  replay CAPTURE [--settings INI] [-o REPORT]  the report a capture gives (not built yet)\n"
    "  what-if --settings NEW.ini CAPTURE...        machines whose word a settings file changes (not built yet)\n";

int BadUsage(std::ostream& err, const std::string& why) {
    err << "quorvel-support: " << why << "\n" << kUsage;
    return kToolFailure;
}

// A path as UTF-8 for the output; a Linux name need not be valid UTF-8.
std::string Display(const fs::path& path) {
    try {
        return NarrowUtf8(WidenUtf8(path.u8string()));
    } catch (const std::exception&) {
        return "?";
    }
}

bool HasReportExtension(const fs::path& path) {
    std::string extension = path.extension().u8string();
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == ".txt";
}

// The file's bytes into buffer, which is reused from file to file. False with the reason.
bool ReadReport(const fs::path& path, std::string& buffer, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    // In pieces, up to one byte past the largest report, so a huge file costs no more.
    buffer.clear();
    char piece[64 * 1024];
    while (buffer.size() <= kMaxReportBytes && file.read(piece, sizeof piece).gcount() > 0) {
        buffer.append(piece, static_cast<size_t>(file.gcount()));
    }
    if (file.bad()) {
        why = "read error";
        return false;
    }
    return true;
}

class Summary {
public:
    Summary(SummaryFormat format, std::ostream& out, std::ostream& err) : writer_(format, out), err_(err) {}

    void Path(const std::string& argument) {
        const fs::path path = fs::u8path(argument);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            File(path);
            return;
        }
        fs::directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code fileEc;
            if (HasReportExtension(it->path()) && it->is_regular_file(fileEc)) File(it->path());
        }
        if (ec) Unread(Display(path) + ": cannot be listed (" + ec.message() + ")");
    }

    int Finish() {
        writer_.Finish();
        return unread_ ? kSomeReportsUnread : 0;
    }

private:
    void File(const fs::path& path) {
        std::string why;
        if (!ReadReport(path, buffer_, why)) {
            Unread(Display(path) + ": cannot be read (" + why + ")");
            return;
        }
        const ParseOutcome outcome = ParseReport(buffer_);
        if (!outcome.ok) {
            Unread(Display(path) + ": line " + std::to_string(outcome.line) + ": " + outcome.error);
            return;
        }
        writer_.Add(MakeSummaryRow(Display(path), outcome.report));
    }

    void Unread(const std::string& line) {
        err_ << line << '\n';
        writer_.AddUnreadable();
        unread_ = true;
    }

    SummaryWriter writer_;
    std::ostream& err_;
    std::string buffer_;
    bool unread_ = false;
};

int RunSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SummaryFormat format = SummaryFormat::Table;
    std::vector<std::string> paths;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--format" || arg.rfind("--format=", 0) == 0)) {
            std::string value;
            if (arg == "--format") {
                if (i + 1 == args.size()) return BadUsage(err, "--format needs a value");
                value = args[++i];
            } else {
                value = arg.substr(9);
            }
            if (value == "table") {
                format = SummaryFormat::Table;
            } else if (value == "csv") {
                format = SummaryFormat::Csv;
            } else if (value == "jsonl") {
                format = SummaryFormat::Jsonl;
            } else {
                return BadUsage(err, "unknown format \"" + value + "\"");
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return BadUsage(err, "unknown option \"" + arg + "\"");
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return BadUsage(err, "summary needs at least one report or folder");

    Summary summary(format, out, err);
    for (const std::string& path : paths) summary.Path(path);
    const int status = summary.Finish();
    out.flush();
    if (!out) {
        err << "quorvel-support: the summary could not be written\n";
        return kToolFailure;
    }
    return status;
}

}  // namespace

int SupportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return BadUsage(err, "no command");
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
        out << kUsage;
        return 0;
    }
    if (command == "summary") return RunSummary({args.begin() + 1, args.end()}, out, err);
    if (command == "capture" || command == "replay" || command == "what-if") {
        err << "quorvel-support: " << command << " is not built yet\n";
        return kToolFailure;
    }
    return BadUsage(err, "unknown command \"" + command + "\"");
}

}  // namespace quorvel::support
