#include "support/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "app/run.h"
#include "common/text.h"
#include "report/report.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/report_parser.h"
#include "support/shown_report.h"
#include "support/summary.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: quorvel-support <command> ...\n"
    "  summary [--format table|csv|jsonl] PATH...   one row per report or capture (files, or folders of them)\n"
    "  capture [--settings FILE] [-o FILE]          record this machine's answers as a capture\n"
    "  replay CAPTURE [--settings INI] [-o REPORT]  the report quorvel writes from a capture\n"
    "  what-if --settings NEW.ini CAPTURE...        machines whose word a settings file changes\n";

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

bool HasExtension(const fs::path& path, const char* wanted) {
    std::string extension = path.extension().u8string();
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == wanted;
}

// A capture is one JSON object; a report begins with its banner.
bool LooksLikeCapture(const std::string& bytes) {
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string::npos && bytes[first] == '{';
}

// The file's bytes into buffer, which is reused from file to file, up to one byte past limit
// (so a longer file shows as one). False with the reason.
bool ReadLimited(const fs::path& path, size_t limit, std::string& buffer, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    // In pieces, up to one byte past the limit, so a huge file costs no more.
    buffer.clear();
    char piece[64 * 1024];
    while (buffer.size() <= limit && file.read(piece, std::min(sizeof piece, limit + 1 - buffer.size())).gcount() > 0) {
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
            const bool wanted = HasExtension(it->path(), ".txt") || HasExtension(it->path(), ".json");
            if (wanted && it->is_regular_file(fileEc)) File(it->path());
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
        const bool json = HasExtension(path, ".json");
        if (!ReadLimited(path, json ? kMaxCaptureBytes : kMaxReportBytes, buffer_, why) ||
            (!json && LooksLikeCapture(buffer_) && buffer_.size() > kMaxReportBytes &&
             !ReadLimited(path, kMaxCaptureBytes, buffer_, why))) {
            Unread(Display(path) + ": cannot be read (" + why + ")");
            return;
        }
        if (json || LooksLikeCapture(buffer_)) {
            CaptureFile(path);
            return;
        }
        const ParseOutcome outcome = ParseReport(buffer_);
        if (!outcome.ok) {
            Unread(Display(path) + ": line " + std::to_string(outcome.line) + ": " + outcome.error);
            return;
        }
        writer_.Add(MakeSummaryRow(Display(path), outcome.report));
    }

    // A capture's row comes from what its replay decided: the values its report would show,
    // taken from the findings without rendering the report.
    void CaptureFile(const fs::path& path) {
        Capture capture;
        std::string why;
        if (!ReadCaptureDocument(buffer_, capture, why)) {
            Unread(Display(path) + ": " + why);
            return;
        }
        NullReportSink nothing;
        RunRecord record;
        ReplayCapture(capture, std::nullopt, record, nothing);
        writer_.Add(MakeCaptureRow(Display(path), ShownReport(record), capture, record));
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

// quorvel's exit status on this platform for a word.
int QuorvelExitStatus(RunResult word) {
#ifdef _WIN32
    return static_cast<int>(word);
#else
    return LinuxExitStatus(word);
#endif
}

struct CommandOptions {
    std::optional<std::string> settings;
    std::optional<std::string> output;
    std::vector<std::string> inputs;
};

// "--settings FILE" and, where the command writes a file, "-o FILE" (also as "--settings=FILE",
// "--output FILE"); "--" ends the options. False with the usage error.
bool ParseCommandOptions(const std::vector<std::string>& args, bool takesOutput, CommandOptions& options,
                         std::string& why) {
    bool more = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string>* target = nullptr;
        std::string name = arg, value;
        const size_t equals = arg.find('=');
        if (more && arg.rfind("--", 0) == 0 && equals != std::string::npos) name = arg.substr(0, equals);
        if (more && arg == "--") {
            more = false;
            continue;
        } else if (more && name == "--settings") {
            target = &options.settings;
        } else if (more && takesOutput && (name == "-o" || name == "--output")) {
            target = &options.output;
        } else if (more && arg.size() > 1 && arg[0] == '-') {
            why = "unknown option \"" + arg + "\"";
            return false;
        } else {
            options.inputs.push_back(arg);
            continue;
        }
        if (name != arg) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            why = name + " needs a value";
            return false;
        }
        if (target->has_value()) {
            why = name + " given twice";
            return false;
        }
        *target = value;
    }
    return true;
}

// A file named on the command line as the settings functions take it. Absolute, because the
// Windows profile functions look for a bare file name in the Windows folder.
std::wstring SettingsArgumentPath(const std::string& argument) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::u8path(argument), ec);
    if (ec) path = fs::u8path(argument);
#ifdef _WIN32
    return path.wstring();
#else
    return PathFromBytes(path.string());
#endif
}

// A settings file named on the command line must be there and readable: a replay with a file
// that is not would silently use the defaults.
bool GatherNamedSettings(const std::string& argument, SettingsAnswers& answers, std::ostream& err) {
    answers = GatherSettings(SettingsArgumentPath(argument));
    if (answers.state == SettingsFileState::Read || answers.state == SettingsFileState::ReadOnly) return true;
    err << Display(fs::u8path(argument)) << ": the settings file cannot be read"
        << (answers.state == SettingsFileState::Missing ? " (no such file)" : "") << "\n";
    return false;
}

// The capture file read and checked; false after its line on standard error.
bool LoadCapture(const std::string& argument, Capture& capture, std::ostream& err) {
    const fs::path path = fs::u8path(argument);
    std::string bytes, why;
    if (!ReadLimited(path, kMaxCaptureBytes, bytes, why)) {
        err << Display(path) << ": cannot be read (" << why << ")\n";
        return false;
    }
    if (!ReadCaptureDocument(bytes, capture, why)) {
        err << Display(path) << ": " << why << "\n";
        return false;
    }
    return true;
}

int RunCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandOptions options;
    std::string why;
    if (!ParseCommandOptions(args, true, options, why)) return BadUsage(err, why);
    if (!options.inputs.empty()) return BadUsage(err, "capture takes no file but with --settings or -o");

    std::wstring settingsPath = QuorvelSettingsPath();
    if (options.settings) {
        SettingsAnswers answers;
        if (!GatherNamedSettings(*options.settings, answers, err)) return kToolFailure;
        settingsPath = answers.path;
    }
    const std::unique_ptr<ProbeSource> probes = MakeCaptureProbes();
    const std::string document = CaptureDocument(CaptureThisMachine(*probes, settingsPath));

    if (options.output) {
        const fs::path path = fs::u8path(*options.output);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (file) file.write(document.data(), static_cast<std::streamsize>(document.size()));
        if (file) file.close();
        if (!file) {
            err << Display(path) << ": the capture could not be written\n";
            return kToolFailure;
        }
        return 0;
    }
    out << document;
    out.flush();
    if (!out) {
        err << "quorvel-support: the capture could not be written\n";
        return kToolFailure;
    }
    return 0;
}

int RunReplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandOptions options;
    std::string why;
    if (!ParseCommandOptions(args, true, options, why)) return BadUsage(err, why);
    if (options.inputs.size() != 1) return BadUsage(err, "replay needs one capture");

    Capture capture;
    if (!LoadCapture(options.inputs[0], capture, err)) return kToolFailure;
    std::optional<SettingsAnswers> settings;
    if (options.settings) {
        settings.emplace();
        if (!GatherNamedSettings(*options.settings, *settings, err)) return kToolFailure;
    }
    // Without -o the report goes where quorvel's goes before its file is open: this process's
    // standard output, byte for byte.
    out.flush();
    std::optional<ReportFileSink> file;
    if (options.output) {
        file.emplace(WidenUtf8(*options.output));
        if (!file->opened()) {
            err << Display(fs::u8path(*options.output)) << ": the report cannot be written there\n";
            return kToolFailure;
        }
    }
    StandardOutputSink standardOutput;
    RunRecord record;
    const RunResult word =
        ReplayCapture(capture, settings, record, file ? static_cast<ReportSink&>(*file) : standardOutput);
    return QuorvelExitStatus(word);
}

int RunWhatIf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandOptions options;
    std::string why;
    if (!ParseCommandOptions(args, false, options, why)) return BadUsage(err, why);
    if (!options.settings) return BadUsage(err, "what-if needs --settings NEW.ini");
    if (options.inputs.empty()) return BadUsage(err, "what-if needs at least one capture");

    SettingsAnswers newSettings;
    if (!GatherNamedSettings(*options.settings, newSettings, err)) return kToolFailure;
    // Every capture is read and checked before anything is said: a list with a damaged capture
    // in it is no answer.
    std::string lines;
    size_t changed = 0;
    NullReportSink discarded;
    for (const std::string& input : options.inputs) {
        Capture capture;
        if (!LoadCapture(input, capture, err)) return kToolFailure;
        RunRecord before, after;
        const RunResult oldWord = ReplayCapture(capture, std::nullopt, before, discarded);
        const RunResult newWord = ReplayCapture(capture, newSettings, after, discarded);
        if (oldWord == newWord) continue;
        ++changed;
        lines += Display(fs::u8path(input)) + " (" + NarrowUtf8(capture.computer) + "): " + WordText(oldWord) + " " +
                 VerdictText(oldWord) + " -> " + WordText(newWord) + " " + VerdictText(newWord) + "\n";
    }
    out << lines << changed << " of " << options.inputs.size() << " machines change\n";
    out.flush();
    if (!out) {
        err << "quorvel-support: the list could not be written\n";
        return kToolFailure;
    }
    return 0;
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
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "capture") return RunCapture(rest, out, err);
    if (command == "replay") return RunReplay(rest, out, err);
    if (command == "what-if") return RunWhatIf(rest, out, err);
    return BadUsage(err, "unknown command \"" + command + "\"");
}

}  // namespace quorvel::support
