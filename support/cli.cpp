#include "support/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <streambuf>
#include <utility>

#include "app/run.h"
#include "common/text.h"
#include "report/report.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/explain.h"
#include "support/files.h"
#include "support/report_parser.h"
#include "support/shown_report.h"
#include "support/summary.h"
#include "support/what_if.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;

// Each command: its synopsis, one line of what it does, and the rest of its --help.
struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* purpose;
    const char* details;
};
const CommandHelp kCommandHelp[] = {
    {"summary", "summary [OPTION...] PATH...", "one row per report or capture (files, or folders of them)",
     "Each PATH is a report, a capture, or a folder of *.txt and *.json files.\n"
     "  --format table|csv|jsonl|html      a table with the totals under it (the default), or rows\n"
     "                                     only, as CSV or JSON lines, or one self-contained HTML page\n"
     "                                     of the fleet, with the totals on standard error\n"
     "  --recursive                        read the folders' subfolders too\n"
     "  --latest                           one row per computer, its newest; of one minute, the\n"
     "                                     capture's rather than the report's\n"
     "  --verdict supported|not-supported  only the machines with that verdict\n"
     "  --vendor NAME                      only the machines whose OpenGL vendor, a Vulkan device or\n"
     "                                     an active adapter is of NAME: NVIDIA, AMD, Intel, Microsoft\n"
     "  -o FILE                            write the output to FILE instead of the standard output\n"
     "Exit status: 0 when every file was read, 1 when some could not be, 255 for bad usage or\n"
     "output that could not be written.\n"},
    {"explain", "explain [OPTION...] PATH...", "why each machine is or is not supported, and what to do",
     "Each PATH is a report, a capture, or a folder of *.txt and *.json files. Per machine: the\n"
     "computer, the date, the platform, the OpenGL and the Vulkan verdict, and every refusal with\n"
     "its reason, the values found and required, and the next step. A capture tells every value;\n"
     "a report what its lines show, and what only a capture would tell.\n"
     "  --format text|json  text (the default), or one JSON document: an array of machines\n"
     "  --recursive         read the folders' subfolders too\n"
     "Exit status: 0 when every file was read, 1 when some could not be, 255 for bad usage or\n"
     "output that could not be written.\n"},
    {"capture", "capture [--settings FILE] [-o FILE]", "record this machine's answers as a capture",
     "Writes what every source of this machine answered as one JSON document, to the standard\n"
     "output or to FILE. Reads quorvel.ini beside the program, or FILE of --settings, and never\n"
     "writes it. Exit status: 0, or 255 when the capture could not be written.\n"},
    {"replay", "replay CAPTURE [--settings INI] [-o REPORT]", "the report quorvel writes from a capture",
     "Writes the report quorvel wrote on the captured machine, to the standard output or to\n"
     "REPORT, with the capture's own settings or those of INI. Exit status: quorvel's for the\n"
     "word, or 255 for bad usage or input.\n"},
    {"what-if", "what-if --settings NEW.ini [OPTION...] PATH...", "machines whose word a settings file changes",
     "Replays each capture with its own settings and with NEW.ini and lists the machines whose\n"
     "word changes, with the reasons that now refuse them or no longer do, then how many change,\n"
     "by vendor and by kind of reason. Each PATH is a capture or a folder of them; a report is\n"
     "named and passed over, since only a capture holds what a new rule reads.\n"
     "  --format table|csv|jsonl  a table with the counts under it (the default), or rows only, as\n"
     "                            CSV or JSON lines, with the counts on standard error\n"
     "  --recursive               read the folders' subfolders too\n"
     "Exit status: 0 when every file was judged, 1 when some could not be, 255 for bad usage,\n"
     "a settings file that cannot be read, or output that could not be written.\n"},
};

std::string Usage() {
    std::string text = "usage: quorvel-support <command> ...\n";
    for (const CommandHelp& command : kCommandHelp) {
        std::string synopsis = std::string("  ") + command.synopsis;
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 47), ' ');
        text += synopsis + command.purpose + "\n";
    }
    text += "  --version                                    the program's version\n"
            "quorvel-support <command> --help tells more of a command.\n";
    return text;
}

const CommandHelp* FindCommand(const std::string& name) {
    for (const CommandHelp& command : kCommandHelp) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string CommandUsage(const CommandHelp& command) {
    return std::string("usage: quorvel-support ") + command.synopsis + "\n";
}

// The line saying what was wrong, then the usage: the command's when one was named.
int BadUsage(std::ostream& err, const std::string& why, const CommandHelp* command = nullptr) {
    err << "quorvel-support: " << why << "\n" << (command ? CommandUsage(*command) : Usage());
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

// The capture reader with every exception of the JSON library (an overflowing number, a value of
// another type) or any other turned into the file's reason: one damaged file never ends the run.
bool ReadCaptureChecked(const std::string& bytes, Capture& capture, std::string& why) {
    try {
        return ReadCaptureDocument(bytes, capture, why);
    } catch (const std::exception& e) {
        capture = Capture();
        why = std::string("damaged (") + e.what() + ")";
        return false;
    }
}

// "standard output: cannot be written (No space left on device)" once a write to it failed.
// error: errno as the failing write left it, 0 when it left none.
void StandardOutputFailed(int error, std::ostream& err) {
    err << "quorvel-support: the standard output cannot be written ("
        << (error != 0 ? std::strerror(error) : "write error") << ")\n";
}

// Writes bytes to out and flushes it; false after the line naming the system's reason.
bool EmitOutput(std::ostream& out, const std::string& bytes, std::ostream& err) {
    errno = 0;
    out << bytes;
    out.flush();
    if (out) return true;
    StandardOutputFailed(errno, err);
    return false;
}

// Opens a file the tool writes; false after its line naming the file and the reason.
bool OpenOutput(OutputFile& file, const fs::path& path, std::ostream& err) {
    std::string why;
    if (file.Open(path, why)) return true;
    err << Display(path) << ": cannot be written (" << why << ")\n";
    return false;
}

// Writes a whole file the tool produces; false after its line naming the file and the reason.
bool WriteOutput(OutputFile& file, const fs::path& path, const std::string& bytes, std::ostream& err) {
    std::string why;
    if (file.Write(bytes, why) && file.Close(why)) return true;
    err << Display(path) << ": cannot be written (" << why << ")\n";
    return false;
}

// The reports and captures named on a command line, read one at a time: files, and folders of
// *.txt and *.json files (their subfolders too when recursive). Each file ends in its
// command's OnReport or OnCapture, or in its line on standard error: nothing one file holds
// ends the others. The first failed write to the output ends the reading.
class FleetReader {
public:
    FleetReader(bool recursive, std::ostream& out, std::ostream& err) : out_(out), err_(err), recursive_(recursive) {}
    virtual ~FleetReader() = default;

    void Path(const std::string& argument) {
        if (OutputFailed()) return;
        const fs::path path = fs::u8path(argument);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            File(path);
            return;
        }
        // Links to folders are not followed, so a loop of them ends.
        if (recursive_) {
            fs::recursive_directory_iterator it(path, ec), end;
            for (; !ec && it != end && !OutputFailed(); it.increment(ec)) Entry(*it);
        } else {
            fs::directory_iterator it(path, ec), end;
            for (; !ec && it != end && !OutputFailed(); it.increment(ec)) Entry(*it);
        }
        if (ec) Unread(Display(path) + ": cannot be listed (" + ec.message() + ")");
    }

    // The command's last output (finish), then the status: 0, kSomeReportsUnread, or
    // kToolFailure after the line naming why the output could not be written.
    int Finish(const std::function<void()>& finish) {
        Output([&] {
            finish();
            out_.flush();
        });
        if (OutputFailed()) {
            if (outputFailed_) {
                outputFailed_();
            } else {
                StandardOutputFailed(outputError_, err_);
            }
            return kToolFailure;
        }
        return unread_ ? kSomeReportsUnread : 0;
    }

    // Names the output and its reason when a write to it failed, instead of the standard output.
    void OnOutputFailed(std::function<void()> named) { outputFailed_ = std::move(named); }

    bool OutputFailed() const { return !out_; }

protected:
    virtual void OnReport(const std::string& file, const Report& report) = 0;
    virtual void OnCapture(const std::string& file, const Capture& capture) = 0;
    // A file that could not be read: its line is written already.
    virtual void OnUnread() {}

    // Writes to the output, remembering the first failed write's reason.
    void Output(const std::function<void()>& write) {
        if (OutputFailed()) return;
        errno = 0;
        write();
        if (!out_) outputError_ = errno;
    }

    void Unread(const std::string& line) {
        err_ << line << '\n';
        unread_ = true;
        OnUnread();
    }

    std::ostream& out_;
    std::ostream& err_;

private:
    // A folder among the files is no report; anything else of a report's name is tried, so
    // that a FIFO or device there is named rather than passed over.
    void Entry(const fs::directory_entry& entry) {
        std::error_code ec;
        const bool wanted = HasExtension(entry.path(), ".txt") || HasExtension(entry.path(), ".json");
        if (wanted && !entry.is_directory(ec)) File(entry.path());
    }

    // Whatever one file holds ends in its command's call or its line: nothing it makes a
    // library throw takes the other files with it.
    void File(const fs::path& path) {
        if (OutputFailed()) return;
        try {
            ReadFile(path);
        } catch (const std::exception& e) {
            Unread(Display(path) + ": damaged (" + e.what() + ")");
        }
    }

    void ReadFile(const fs::path& path) {
        std::string why;
        const bool json = HasExtension(path, ".json");
        if (!ReadInputFile(path, json ? kMaxCaptureBytes : kMaxReportBytes, buffer_, why) ||
            (!json && LooksLikeCapture(buffer_) && buffer_.size() > kMaxReportBytes &&
             !ReadInputFile(path, kMaxCaptureBytes, buffer_, why))) {
            Unread(Display(path) + ": cannot be read (" + why + ")");
            return;
        }
        if (json || LooksLikeCapture(buffer_)) {
            Capture capture;
            if (!ReadCaptureChecked(buffer_, capture, why)) {
                Unread(Display(path) + ": " + why);
                return;
            }
            OnCapture(Display(path), capture);
            return;
        }
        const ParseOutcome outcome = ParseReport(buffer_);
        if (!outcome.ok) {
            Unread(Display(path) + ": line " + std::to_string(outcome.line) + ": " + outcome.error);
            return;
        }
        OnReport(Display(path), outcome.report);
    }

    bool recursive_;
    std::string buffer_;
    bool unread_ = false;
    int outputError_ = 0;
    std::function<void()> outputFailed_;
};

// An output stream onto a file the tool writes, in pieces as they fill, so that a streamed
// output stays in constant memory; the first failure ends the stream, with its reason kept.
class OutputFileBuffer : public std::streambuf {
public:
    explicit OutputFileBuffer(OutputFile& file) : file_(file) {}

    // Writes what is left and closes the file; false with the reason.
    bool Close() {
        if (!Flush()) return false;
        return file_.Close(why_);
    }
    const std::string& why() const { return why_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return Flush() ? traits_type::not_eof(c) : traits_type::eof();
        pending_.push_back(traits_type::to_char_type(c));
        return pending_.size() < kPiece || Flush() ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        pending_.append(bytes, static_cast<size_t>(count));
        return pending_.size() < kPiece || Flush() ? count : 0;
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    static constexpr size_t kPiece = 64 * 1024;

    bool Flush() {
        if (failed_) return false;
        if (pending_.empty()) return true;
        failed_ = !file_.Write(pending_, why_);
        pending_.clear();
        return !failed_;
    }

    OutputFile& file_;
    std::string pending_;
    std::string why_;
    bool failed_ = false;
};

// What a capture's replay with settings decided; nobody reads its report.
RunRecord Replayed(const Capture& capture, const std::optional<SettingsAnswers>& settings = std::nullopt) {
    NullReportSink nothing;
    RunRecord record;
    ReplayCapture(capture, settings, record, nothing);
    return record;
}

class Summary : public FleetReader {
public:
    Summary(const SummaryOptions& options, bool recursive, std::ostream& out, std::ostream& err)
        : FleetReader(recursive, out, err), writer_(options, out, err) {}

    int Finish() {
        return FleetReader::Finish([this] { writer_.Finish(); });
    }

private:
    void OnReport(const std::string& file, const Report& report) override {
        Output([&] { writer_.Add(MakeSummaryRow(file, report)); });
    }

    // A capture's row comes from what its replay decided: the values its report would show,
    // taken from the findings without rendering the report.
    void OnCapture(const std::string& file, const Capture& capture) override {
        const RunRecord record = Replayed(capture);
        Output([&] { writer_.Add(MakeCaptureRow(file, CapturedReport(record), capture, record)); });
    }

    void OnUnread() override { writer_.AddUnreadable(); }

    SummaryWriter writer_;
};

// The options and paths of a command that reads a fleet: "--name value" or "--name=value" for
// the options that take a value (the last one given counts), the bare flags, and the paths; "--"
// ends the options, and "-" alone is a path.
struct FleetArgs {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> paths;
};

// False with the usage error.
bool ParseFleetArgs(const std::vector<std::string>& args, const std::set<std::string>& withValue,
                    const std::set<std::string>& flags, FleetArgs& parsed, std::string& why) {
    bool more = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        const std::string name = more && arg.rfind("--", 0) == 0 && equals != std::string::npos ? arg.substr(0, equals) : arg;
        if (!more || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.paths.push_back(arg);
        } else if (arg == "--") {
            more = false;
        } else if (flags.count(arg) != 0) {
            parsed.flags.insert(arg);
        } else if (withValue.count(name) != 0) {
            if (name != arg) {
                parsed.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                parsed.values[name] = args[++i];
            } else {
                why = name + " needs a value";
                return false;
            }
        } else {
            why = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    return true;
}

// The value of an option that names one of a few choices, into chosen; false with the usage
// error for any other.
template <typename T>
bool Choose(const FleetArgs& parsed, const std::string& name, std::initializer_list<std::pair<const char*, T>> choices,
            T& chosen, std::string& why) {
    const auto given = parsed.values.find(name);
    if (given == parsed.values.end()) return true;
    for (const auto& [text, value] : choices) {
        if (given->second == text) {
            chosen = value;
            return true;
        }
    }
    why = "unknown " + name.substr(2) + " \"" + given->second + "\"";
    return false;
}

int RunSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("summary");
    SummaryOptions options;
    FleetArgs parsed;
    std::string why;
    bool supported = true;
    if (!ParseFleetArgs(args, {"--format", "--verdict", "--vendor", "-o", "--output"}, {"--recursive", "--latest"}, parsed,
                        why) ||
        !Choose(parsed, "--format",
                {{"table", SummaryFormat::Table},
                 {"csv", SummaryFormat::Csv},
                 {"jsonl", SummaryFormat::Jsonl},
                 {"html", SummaryFormat::Html}},
                options.format, why)) {
        return BadUsage(err, why, help);
    }
    if (parsed.values.count("--verdict") != 0) {
        if (!Choose(parsed, "--verdict", {{"supported", true}, {"not-supported", false}}, supported, why)) {
            return BadUsage(err, why + " (supported or not-supported)", help);
        }
        options.supported = supported;
    }
    if (const auto vendor = parsed.values.find("--vendor"); vendor != parsed.values.end()) {
        if ((options.vendor = VendorFromName(vendor->second)) == 0) {
            return BadUsage(err, "unknown vendor \"" + vendor->second + "\" (NVIDIA, AMD, Intel or Microsoft)", help);
        }
    }
    options.latest = parsed.flags.count("--latest") != 0;
    if (parsed.paths.empty()) return BadUsage(err, "summary needs at least one report or folder", help);

    const auto output = parsed.values.count("-o") != 0 ? parsed.values.find("-o") : parsed.values.find("--output");
    if (output == parsed.values.end()) {
        Summary summary(options, parsed.flags.count("--recursive") != 0, out, err);
        for (const std::string& path : parsed.paths) summary.Path(path);
        return summary.Finish();
    }
    // The file is opened (and refused) before anything is read, and held to the end.
    const fs::path outputPath = fs::u8path(output->second);
    OutputFile file;
    if (!OpenOutput(file, outputPath, err)) return kToolFailure;
    OutputFileBuffer buffer(file);
    std::ostream toFile(&buffer);
    Summary summary(options, parsed.flags.count("--recursive") != 0, toFile, err);
    summary.OnOutputFailed([&] { err << Display(outputPath) << ": cannot be written (" << buffer.why() << ")\n"; });
    for (const std::string& path : parsed.paths) summary.Path(path);
    const int status = summary.Finish();
    if (status == kToolFailure) return status;
    if (!buffer.Close()) {
        err << Display(outputPath) << ": cannot be written (" << buffer.why() << ")\n";
        return kToolFailure;
    }
    return status;
}

// Each machine's explanation, written as it is read.
class Explain : public FleetReader {
public:
    Explain(bool json, bool recursive, std::ostream& out, std::ostream& err)
        : FleetReader(recursive, out, err), json_(json), writer_(out) {}

    int Finish() {
        return FleetReader::Finish([this] {
            if (json_) writer_.End();
        });
    }

private:
    void OnReport(const std::string& file, const Report& report) override { Write(ExplainReport(file, report)); }
    void OnCapture(const std::string& file, const Capture& capture) override {
        Write(ExplainCapture(file, capture, Replayed(capture)));
    }

    void Write(const Explanation& explanation) {
        Output([&] {
            if (json_) {
                writer_.Add(explanation);
            } else {
                WriteExplanationText(out_, explanation);
            }
        });
    }

    bool json_;
    ExplanationJsonWriter writer_;
};

int RunExplain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("explain");
    FleetArgs parsed;
    std::string why;
    bool json = false;
    if (!ParseFleetArgs(args, {"--format"}, {"--recursive"}, parsed, why) ||
        !Choose(parsed, "--format", {{"text", false}, {"json", true}}, json, why)) {
        return BadUsage(err, why, help);
    }
    if (parsed.paths.empty()) return BadUsage(err, "explain needs at least one report, capture or folder", help);
    Explain explain(json, parsed.flags.count("--recursive") != 0, out, err);
    for (const std::string& path : parsed.paths) explain.Path(path);
    return explain.Finish();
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
    if (!ReadInputFile(path, kMaxCaptureBytes, bytes, why)) {
        err << Display(path) << ": cannot be read (" << why << ")\n";
        return false;
    }
    if (!ReadCaptureChecked(bytes, capture, why)) {
        err << Display(path) << ": " << why << "\n";
        return false;
    }
    return true;
}

int RunCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("capture");
    CommandOptions options;
    std::string why;
    if (!ParseCommandOptions(args, true, options, why)) return BadUsage(err, why, help);
    if (!options.inputs.empty()) return BadUsage(err, "capture takes no file but with --settings or -o", help);

    std::wstring settingsPath = QuorvelSettingsPath();
    if (options.settings) {
        SettingsAnswers answers;
        if (!GatherNamedSettings(*options.settings, answers, err)) return kToolFailure;
        settingsPath = answers.path;
    }
    // The file is opened (and refused) before the machine is probed, and held to the end.
    OutputFile file;
    if (options.output && !OpenOutput(file, fs::u8path(*options.output), err)) return kToolFailure;
    const std::unique_ptr<ProbeSource> probes = MakeCaptureProbes();
    const std::string document = CaptureDocument(CaptureThisMachine(*probes, settingsPath));

    if (options.output) return WriteOutput(file, fs::u8path(*options.output), document, err) ? 0 : kToolFailure;
    return EmitOutput(out, document, err) ? 0 : kToolFailure;
}

int RunReplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("replay");
    CommandOptions options;
    std::string why;
    if (!ParseCommandOptions(args, true, options, why)) return BadUsage(err, why, help);
    if (options.inputs.size() != 1) return BadUsage(err, "replay needs one capture", help);

    Capture capture;
    if (!LoadCapture(options.inputs[0], capture, err)) return kToolFailure;
    std::optional<SettingsAnswers> settings;
    if (options.settings) {
        settings.emplace();
        if (!GatherNamedSettings(*options.settings, *settings, err)) return kToolFailure;
    }
    OutputFile file;
    if (options.output && !OpenOutput(file, fs::u8path(*options.output), err)) return kToolFailure;
    CollectingReportSink report;
    RunRecord record;
    const RunResult word = ReplayCapture(capture, settings, record, report);
    // The report's bytes as they are: the standard output is binary on every platform.
    if (options.output) {
        if (!WriteOutput(file, fs::u8path(*options.output), report.bytes(), err)) return kToolFailure;
    } else {
        if (!EmitOutput(out, report.bytes(), err)) return kToolFailure;
    }
    return QuorvelExitStatus(word);
}

// Each capture replayed with its own settings and with the new ones; a report is named and
// passed over, since it lacks the answers a new rule reads.
class WhatIf : public FleetReader {
public:
    WhatIf(const SettingsAnswers& settings, WhatIfFormat format, bool recursive, std::ostream& out, std::ostream& err)
        : FleetReader(recursive, out, err), settings_(settings), writer_(format, out, err) {}

    int Finish() {
        return FleetReader::Finish([this] { writer_.Finish(); });
    }

private:
    void OnReport(const std::string& file, const Report&) override {
        Unread(file + ": a report, not a capture: only a capture holds what a new rule reads "
                      "(quorvel-support capture makes one)");
    }

    void OnCapture(const std::string& file, const Capture& capture) override {
        const MachineChange change = CompareExplanations(ExplainCapture(file, capture, Replayed(capture)),
                                                         ExplainCapture(file, capture, Replayed(capture, settings_)));
        Output([&] { writer_.Add(change); });
    }

    const SettingsAnswers& settings_;
    WhatIfWriter writer_;
};

int RunWhatIf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("what-if");
    FleetArgs parsed;
    std::string why;
    WhatIfFormat format = WhatIfFormat::Table;
    if (!ParseFleetArgs(args, {"--settings", "--format"}, {"--recursive"}, parsed, why) ||
        !Choose(parsed, "--format",
                {{"table", WhatIfFormat::Table}, {"csv", WhatIfFormat::Csv}, {"jsonl", WhatIfFormat::Jsonl}}, format,
                why)) {
        return BadUsage(err, why, help);
    }
    const auto settings = parsed.values.find("--settings");
    if (settings == parsed.values.end()) return BadUsage(err, "what-if needs --settings NEW.ini", help);
    if (parsed.paths.empty()) return BadUsage(err, "what-if needs at least one capture or folder", help);

    SettingsAnswers newSettings;
    if (!GatherNamedSettings(settings->second, newSettings, err)) return kToolFailure;
    WhatIf whatIf(newSettings, format, parsed.flags.count("--recursive") != 0, out, err);
    for (const std::string& path : parsed.paths) whatIf.Path(path);
    return whatIf.Finish();
}

// -h or --help among a command's options.
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

int Command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return BadUsage(err, "no command");
    const std::string& name = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (name == "--version") return EmitOutput(out, "quorvel-support " QUORVEL_VERSION "\n", err) ? 0 : kToolFailure;
    if (name == "-h" || name == "--help" || name == "help") {
        // "help summary" as "summary --help".
        if (rest.empty()) return EmitOutput(out, Usage(), err) ? 0 : kToolFailure;
        return Command({rest[0], "--help"}, out, err);
    }
    const CommandHelp* const command = FindCommand(name);
    if (command == nullptr) return BadUsage(err, "unknown command \"" + name + "\"");
    if (AsksForHelp(rest)) {
        return EmitOutput(out, CommandUsage(*command) + command->details, err) ? 0 : kToolFailure;
    }
    if (name == "summary") return RunSummary(rest, out, err);
    if (name == "explain") return RunExplain(rest, out, err);
    if (name == "capture") return RunCapture(rest, out, err);
    if (name == "replay") return RunReplay(rest, out, err);
    return RunWhatIf(rest, out, err);
}

}  // namespace

int SupportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Each file's own failures are caught where the file is handled; this is for the rest
    // (memory running out), which ends the command with its line rather than an abort.
    try {
        return Command(args, out, err);
    } catch (const std::exception& e) {
        err << "quorvel-support: " << e.what() << "\n";
        return kToolFailure;
    }
}

}  // namespace quorvel::support
