#include "support/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/run.h"
#include "common/text.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings_file.h"
#include "support/capture.h"
#include "support/explain.h"
#include "support/files.h"
#include "support/judge.h"
#include "support/report_parser.h"
#include "support/requirements.h"
#include "support/shown_report.h"
#include "support/summary.h"
#include "support/vulkan_profile.h"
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
    bool readsFleet = false;  // takes the options of kReadingOptions, told before its exit status
};

// The options of every command that reads a fleet of files, and their help.
struct ReadingOption {
    const char* name;
    const char* value;  // nullptr for a flag
    const char* help;   // its lines, each but the first indented to the column of the first
};
const ReadingOption kReadingOptions[] = {
    {"--jobs", "N", "read N files at a time (by default one per processor\n"
                    "the process may use); the output is the same for any N"},
    {"--files-from", "LIST", "also read the paths in LIST, one a line, in its order\n"
                             "(- for the standard input)"},
    {"--null", nullptr, "LIST's paths each end with a NUL byte instead"},
};
constexpr size_t kMostJobs = 1024;
// A path of a list is at most this long: Windows' longest path as UTF-8, and some more.
constexpr size_t kMostListEntryBytes = 128 * 1024;

const CommandHelp kCommandHelp[] = {
    {"summary", "summary [OPTION...] PATH...", "one row per report or capture (files, or folders of them)",
     "Each PATH is a report, a capture, or a folder of *.txt and *.json files; a folder's files\n"
     "that are neither are skipped and counted. Rows come in the order of the PATHs; within a\n"
     "folder by computer, then date, then its subfolders by name.\n"
     "  --format table|csv|jsonl|html      a table with the totals under it (the default), or rows\n"
     "                                     only, as CSV or JSON lines, or one self-contained HTML page\n"
     "                                     of the fleet, with the totals on standard error\n"
     "  --wide                             every column in the table (it fits 120 columns without)\n"
     "  --recursive                        read the folders' subfolders too\n"
     "  --latest                           one row per computer, its newest; of one minute, the\n"
     "                                     capture's rather than the report's\n"
     "  --verdict supported|not-supported  only the machines with that verdict\n"
     "  --vendor NAME                      only the machines where quorvel judged NAME: the OpenGL\n"
     "                                     context's vendor, or a Vulkan device the settings allow;\n"
     "                                     NVIDIA, AMD, Intel or Microsoft\n"
     "  -o FILE                            write the output to FILE instead of the standard output\n"
     "Exit status: 0 when every file was read, 1 when some could not be, 255 for bad usage or\n"
     "output that could not be written.\n",
     true},
    {"explain", "explain [OPTION...] PATH...", "why each machine is or is not supported, and what to do",
     "Each PATH is a report, a capture, or a folder of *.txt and *.json files. Per machine: the\n"
     "computer, the date, the platform, the OpenGL and the Vulkan verdict, and every refusal with\n"
     "its reason, the values found and required, and the next step. A capture tells every value;\n"
     "a report what its lines show, and what only a capture would tell.\n"
     "  --format text|json  text (the default), or one JSON document: an array of machines\n"
     "  --recursive         read the folders' subfolders too\n"
     "Exit status: 0 when every file was read, 1 when some could not be, 255 for bad usage or\n"
     "output that could not be written.\n",
     true},
    {"judge", "judge [OPTION...] FILE|FOLDER...", "judge each device of Vulkan profile files by quorvel's rules",
     "Each FILE is a Vulkan profile (the JSON vulkaninfo writes, a hardware database export) or a folder of\n"
     "*.json files. Each device gets quorvel's Vulkan rules: its vendor and the settings' permission,\n"
     "its vendor's driver-version rule, its queue families and every capability requirement in\n"
     "order, each missing one by name, with the next step. The verdict is \"refused\" or \"fit as\n"
     "far as the file tells\", naming what a file cannot tell (the driver date, the memory, the\n"
     "machine's adapters, the OpenGL vendor, the loader's instance extensions).\n"
     "  --format text|json|csv|jsonl  text (the default), one JSON document, CSV rows, or JSON lines\n"
     "  --recursive                   read the folders' subfolders too\n"
     "  --settings FILE               the allow flags and driver dates of FILE, not the defaults\n"
     "Exit status: 0 when every file was judged, 1 when some could not be, 255 for bad usage, a\n"
     "settings file that cannot be read, or output that could not be written.\n",
     true},
    {"requirements", "requirements [--format text|vulkan-profile]", "quorvel's Vulkan requirements, or them as a Vulkan profile",
     "Writes the capability requirements in the order a run tests them (text, the default), or one\n"
     "Vulkan Profiles document of them (vulkan-profile) for the Khronos profile tools, whose\n"
     "description says what a profile cannot express. Exit status: 0, or 255 for bad usage or\n"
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
     "Judges each machine with its own settings and with NEW.ini and lists those whose word\n"
     "changes, with the reasons that now refuse them or no longer do, then how many change, by\n"
     "vendor and by kind of reason. Each PATH is a report, a capture, or a folder of them. A\n"
     "capture is replayed; a report is judged from its lines, and a machine whose new word rests\n"
     "on what they do not show counts as one a report cannot tell. NEW.ini must be a file a run\n"
     "applies as written: readable, with a [quorvel] section, of the current version.\n"
     "  --format table|csv|jsonl  a table with the counts under it (the default), or rows only, as\n"
     "                            CSV or JSON lines, with the counts on standard error\n"
     "  --recursive               read the folders' subfolders too\n"
     "Exit status: 0 when every file was judged, 1 when some could not be or NEW.ini is not one\n"
     "a run applies as written, 255 for bad usage or output that could not be written.\n",
     true},
};

std::string Usage() {
    std::string text = "usage: quorvel-support <command> ...\n";
    for (const CommandHelp& command : kCommandHelp) {
        std::string synopsis = std::string("  ") + command.synopsis;
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 47), ' ');
        text += synopsis + command.purpose + "\n";
    }
    text += "  --version                                    the program's version\n"
            "quorvel-support <command> --help (or -h) tells more of a command.\n";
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

// A command's --help: the reading options, where it takes them, after its own and in their
// column, before the exit status.
std::string CommandDetails(const CommandHelp& command) {
    std::string details = command.details;
    if (!command.readsFleet) return details;
    const size_t exit = details.find("Exit status:");
    // The column of the last option's words: after the first two blanks in its line.
    const size_t lastOption = details.rfind("\n  -", exit);
    size_t column = 0;
    if (lastOption != std::string::npos) {
        const size_t gap = details.find("  ", lastOption + 3);
        if (gap != std::string::npos) column = details.find_first_not_of(' ', gap) - (lastOption + 1);
    }
    std::string options;
    for (const ReadingOption& option : kReadingOptions) {
        std::string line = std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : "");
        line.resize(std::max(column, line.size() + 2), ' ');
        for (const char* p = option.help; *p != '\0'; ++p) {
            line += *p;
            if (*p == '\n') line.append(column, ' ');
        }
        options += line + "\n";
    }
    details.insert(exit == std::string::npos ? details.size() : exit, options);
    return details;
}

// The line saying what was wrong, then the usage: the command's when one was named.
int BadUsage(std::ostream& err, const std::string& why, const CommandHelp* command = nullptr) {
    err << "quorvel-support: " << why << "\n" << (command ? CommandUsage(*command) : Usage());
    return kToolFailure;
}

// A path as UTF-8 for the output; a Linux name need not be valid UTF-8.
std::string Display(const fs::path& path) {
    try {
        std::string bytes = path.u8string();
        // ASCII, as nearly every fleet's names are, is its own UTF-8.
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            return bytes;
        }
        return NarrowUtf8(WidenUtf8(bytes));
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
bool IsQuorvelReport(const std::string& bytes) { return bytes.rfind(LineTemplateText(line::kBanner), 0) == 0; }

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

// Why a file named or found was not read.
enum class Unreadable { File, Report, Capture, Folder, Damaged };

// A report begins with its banner; a file of a folder that begins neither so nor as a capture
// is no file of the fleet.
bool LooksLikeReport(const std::string& bytes) {
    const size_t end = std::min(bytes.find('\n'), bytes.size());
    std::string_view first(bytes.data(), end);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return MatchLine(line::kBanner, first).has_value();
}

// One file to read: named (on the command line or in a list), so read whatever it holds, or
// found in a folder, where its name tells whether it is one of the fleet's and its listing
// whether it is a regular file.
struct FileTask {
    fs::path path;
    bool named = false;
    bool fleetName = false;
    bool regular = false;
};

// What reading one file came to, handed to the command in the order the files were found.
struct FileOutcome {
    enum class Kind { Skipped, Unread, Note, Read } kind = Kind::Skipped;
    bool counted = false;  // taken for a report or a capture, read well or not
    Unreadable why = Unreadable::File;
    std::string line;               // Unread, Note: the line for standard error
    std::function<void()> deliver;  // Read: the command's output of it
};

// The files of a fleet read by `jobs` threads, while the one that walks the folders hands
// each outcome on in the walk's order: what a command writes is the same whatever the number.
// Outcomes wait in a window of a few per thread, so memory holds one file per thread and the
// window's rows, however large the fleet. With one job nothing is started: each file is read
// where it is found.
class OrderedReading {
public:
    using Load = std::function<FileOutcome(const FileTask&, std::string& buffer)>;
    using Take = std::function<void(FileOutcome&)>;

    OrderedReading(size_t jobs, Load load, Take take)
        : jobs_(std::max<size_t>(jobs, 1)), load_(std::move(load)), take_(std::move(take)) {}
    ~OrderedReading() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void File(FileTask task) {
        if (jobs_ == 1) {
            FileOutcome outcome = load_(task, buffer_);
            take_(outcome);
            return;
        }
        if (threads_.empty()) {
            // A system that starts fewer threads than asked for reads with those it starts;
            // one that starts none, here.
            try {
                for (size_t i = 0; i < jobs_; ++i) threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) jobs_ = 1;
            }
            if (jobs_ == 1) {
                File(std::move(task));
                return;
            }
        }
        auto slot = std::make_shared<Slot>();
        slot->task = std::move(task);
        bool idle = false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            todo_.push_back(slot);
            idle = idle_ != 0;
        }
        // A thread is woken only when one waits for work; a busy one finds it when done.
        if (idle) work_.notify_one();
        Queue(std::move(slot));
    }

    // A step of the walk's own (a line about a folder) in its place among the files.
    void Step(std::function<void()> step) {
        if (jobs_ == 1) {
            step();
            return;
        }
        auto slot = std::make_shared<Slot>();
        slot->step = std::move(step);
        slot->done = true;
        Queue(std::move(slot));
    }

    // Hands on every outcome still waiting.
    void Drain() {
        while (!window_.empty()) TakeFront();
    }

private:
    struct Slot {
        FileTask task;
        std::function<void()> step;
        bool done = false;
        FileOutcome outcome;
    };

    void Queue(std::shared_ptr<Slot> slot) {
        window_.push_back(std::move(slot));
        while (window_.size() > 4 * jobs_) TakeFront();
    }

    void TakeFront() {
        std::shared_ptr<Slot> slot = std::move(window_.front());
        window_.pop_front();
        {
            std::unique_lock<std::mutex> hold(mutex_);
            waitingFor_ = slot.get();
            done_.wait(hold, [&] { return slot->done; });
            waitingFor_ = nullptr;
        }
        if (slot->step) {
            slot->step();
        } else {
            take_(slot->outcome);
        }
    }

    void Work() {
        std::string buffer;
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                ++idle_;
                work_.wait(hold, [&] { return stop_ || !todo_.empty(); });
                --idle_;
                if (stop_) return;
                slot = std::move(todo_.front());
                todo_.pop_front();
            }
            FileOutcome outcome = load_(slot->task, buffer);
            // A buffer grown by a file near the limit goes back to the size of a report.
            if (buffer.capacity() > 4 * kMaxReportBytes) std::string().swap(buffer);
            bool awaited = false;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                slot->outcome = std::move(outcome);
                slot->done = true;
                awaited = waitingFor_ == slot.get();
            }
            // Only the outcome the walk waits for wakes it: the others wait their turn.
            if (awaited) done_.notify_one();
        }
    }

    size_t jobs_;
    Load load_;
    Take take_;
    std::string buffer_;
    std::deque<std::shared_ptr<Slot>> window_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::shared_ptr<Slot>> todo_;
    const Slot* waitingFor_ = nullptr;
    size_t idle_ = 0;  // threads waiting for work
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The reports and captures named on a command line or in a list: files, and folders of *.txt
// and *.json files (their subfolders too when recursive). Each file ends in its command's
// PrepareReport or PrepareCapture, or in its line on standard error: nothing one file holds
// ends the others, nor does a folder that cannot be listed. The first failed write to the
// output ends the reading.
//
// The order is the same for every command, output and number of jobs: the paths as given;
// within a folder its files by the computer, then the date their names hold (other names
// after, by name), then its subfolders by name, each read whole before the next. A walk holds
// the names of one folder at a time and of the subfolders still to come on its way down, never
// a row but those in flight, and no folder stays open while its files are read: depth costs no
// handles.
//
// The files are read and made into rows by the reading's threads (PrepareReport and
// PrepareCapture run there, and must touch nothing but what they are given and what stays
// fixed while the fleet is read); what they hand back is written here, in order.
class FleetReader {
public:
    FleetReader(bool recursive, std::ostream& out, std::ostream& err, size_t jobs = 1)
        : out_(out),
          err_(err),
          recursive_(recursive),
          reading_(
              jobs, [this](const FileTask& task, std::string& buffer) { return Load(task, buffer); },
              [this](FileOutcome& outcome) { Take(outcome); }) {}
    virtual ~FleetReader() = default;

    // The file the command writes to: found in a folder, or named, it is not read.
    void LeaveOut(const FileIdentity& output) { output_ = output; }

    void Path(const std::string& argument) {
        if (OutputFailed()) return;
        const fs::path path = fs::u8path(argument);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            reading_.File({path, true, true, false});
            return;
        }
        Walk(path);
    }

    // The paths of a list (see OpenList), each read as it comes as a path given on the command
    // line. Each ends with a line feed (a carriage return before it is dropped) or, with null,
    // a NUL byte; empty ones are passed over. A list that fails midway, or a path too long to
    // be one, is named as a file not read.
    void List(std::FILE* in, const fs::path& path, bool null) {
        const char end = null ? '\0' : '\n';
        std::string entry;
        size_t number = 0;
        bool tooLong = false;
        auto take = [&] {
            ++number;
            if (!null && !entry.empty() && entry.back() == '\r') entry.pop_back();
            if (tooLong) {
                reading_.Step([this, line = Display(path) + ": path " + std::to_string(number) + " is longer than " +
                                            std::to_string(kMostListEntryBytes) + " bytes, not read"] {
                    Unread(Unreadable::File, line);
                });
            } else if (!entry.empty()) {
                Path(entry);
            }
            entry.clear();
            tooLong = false;
        };
        std::vector<char> piece(64 * 1024);
        while (!OutputFailed()) {
            const size_t n = std::fread(piece.data(), 1, piece.size(), in);
            for (size_t i = 0; i < n; ++i) {
                if (piece[i] == end) {
                    take();
                } else if (entry.size() < kMostListEntryBytes) {
                    entry += piece[i];
                } else {
                    tooLong = true;
                }
            }
            if (n < piece.size()) break;
        }
        if (!entry.empty() || tooLong) take();
        if (std::ferror(in) && !OutputFailed()) {
            reading_.Step([this, line = Display(path) + ": the list of files cannot be read to its end (" +
                                        std::strerror(errno) + ")"] { Unread(Unreadable::File, line); });
        }
    }

    // The command's last output (finish), then the status: 0, kSomeReportsUnread, or
    // kToolFailure after the line naming why the output could not be written.
    int Finish(const std::function<void()>& finish) {
        reading_.Drain();
        if (skipped_ != 0) {
            err_ << "skipped: " << skipped_ << (skipped_ == 1 ? " file" : " files")
                 << " of the folders neither a report nor a capture\n";
        }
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
    // The command's work on one file, on a reading thread; what it returns writes it, in order.
    virtual std::function<void()> PrepareReport(const std::string& file, const Report& report) = 0;
    virtual std::function<void()> PrepareCapture(const std::string& file, const Capture& capture) = 0;
    // A file that could not be read: its line is written already.
    virtual void OnUnread() {}
    // The line naming a file that could not be read, and why; written at once unless a
    // command gathers them.
    virtual void OnUnreadLine(Unreadable kind, const std::string& line) {
        (void)kind;
        err_ << line << '\n';
    }

    // Hands on every file still being read, so that what the command gathers is whole.
    void Drain() { reading_.Drain(); }

    // Writes to the output, remembering the first failed write's reason.
    void Output(const std::function<void()>& write) {
        if (OutputFailed()) return;
        errno = 0;
        write();
        if (!out_) outputError_ = errno;
    }

    void Unread(Unreadable kind, const std::string& line) {
        OnUnreadLine(kind, line);
        unread_ = true;
        OnUnread();
    }

    std::ostream& out_;
    std::ostream& err_;

private:
    // A folder on the way down, with its subfolders still to be read (the next one last).
    struct Level {
        fs::path folder;
        std::vector<fs::path> subfolders;
    };

    void Walk(const fs::path& top) {
        std::vector<Level> levels;
        levels.push_back({fs::path(), {top}});
        while (!levels.empty() && !OutputFailed()) {
            Level& level = levels.back();
            if (level.subfolders.empty()) {
                levels.pop_back();
                continue;
            }
            const fs::path folder = level.folder / level.subfolders.back();
            level.subfolders.pop_back();
            std::vector<fs::path> subfolders = Folder(folder);
            if (recursive_ && !subfolders.empty()) {
                std::reverse(subfolders.begin(), subfolders.end());
                levels.push_back({folder, std::move(subfolders)});
            }
        }
    }

    // Reads a folder's files; its subfolders by name. Links to folders are not followed, so a
    // loop of them ends.
    std::vector<fs::path> Folder(const fs::path& folder) {
        std::vector<FolderEntry> entries;
        std::string why;
        if (!ListFolder(folder, entries, why)) {
            reading_.Step([this, line = Display(folder) + ": cannot be listed (" + why + ")"] {
                Unread(Unreadable::Folder, line);
            });
            return {};
        }
        struct Named {
            std::optional<ReportFileName> parsed;
            std::string name;  // as the file system holds it, for the order of the rest
            fs::path path;
            bool regular;
        };
        std::vector<Named> files;
        std::vector<fs::path> subfolders;
        for (FolderEntry& entry : entries) {
            if (entry.kind == FolderEntry::Kind::Folder) {
                subfolders.push_back(std::move(entry.name));
            } else if (entry.kind == FolderEntry::Kind::File && Wanted(entry.name)) {
                std::string name = entry.name.u8string();
                std::optional<ReportFileName> parsed = ParseReportFileName(name);
                files.push_back({std::move(parsed), std::move(name), std::move(entry.name), entry.regular});
            }
        }
        entries = std::vector<FolderEntry>();
        std::sort(files.begin(), files.end(), [](const Named& a, const Named& b) {
            if (a.parsed.has_value() != b.parsed.has_value()) return a.parsed.has_value();
            if (a.parsed && a.parsed->computer != b.parsed->computer) return a.parsed->computer < b.parsed->computer;
            if (a.parsed && a.parsed->minute != b.parsed->minute) return a.parsed->minute < b.parsed->minute;
            return a.name < b.name;
        });
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
        // Whether any of the folder's files was taken is known once the last of them is.
        auto before = std::make_shared<size_t>();
        reading_.Step([this, before] { *before = filesRead_; });
        for (const Named& file : files) {
            if (OutputFailed()) break;
            reading_.File({folder / file.path, false, file.parsed.has_value() || HasExtension(file.path, ".json"),
                           file.regular});
        }
        if (!recursive_ && !subfolders.empty()) {
            reading_.Step([this, before, folder] {
                if (filesRead_ == *before) {
                    err_ << Display(folder) << ": no report or capture here, only folders (--recursive reads them)\n";
                }
            });
        }
        return subfolders;
    }

    // On a reading thread: whatever one file holds ends in an outcome; nothing it makes a
    // library throw takes the other files with it. A folder's file that is neither a report
    // nor a capture, by its name and by what it holds, is only counted.
    FileOutcome Load(const FileTask& task, std::string& buffer) {
        FileOutcome outcome;
        FileIdentity identity;
        if (output_ && IdentifyFile(task.path, identity) && identity == *output_) {
            outcome.kind = FileOutcome::Kind::Note;
            if (task.named) outcome.line = Display(task.path) + ": the output file itself, not read";
            return outcome;
        }
        try {
            LoadFile(task, buffer, outcome);
        } catch (const std::exception& e) {
            outcome.kind = FileOutcome::Kind::Unread;
            outcome.why = Unreadable::Damaged;
            outcome.line = Display(task.path) + ": damaged (" + e.what() + ")";
            outcome.deliver = nullptr;
        }
        return outcome;
    }

protected:
    // Which files of a folder are read, and how one is (on a reading thread): reports and
    // captures unless a command reads something else.
    virtual bool Wanted(const fs::path& path) const {
        return HasExtension(path, ".txt") || HasExtension(path, ".json");
    }

    virtual     void LoadFile(const FileTask& task, std::string& buffer, FileOutcome& outcome) {
        const fs::path& path = task.path;
        const std::string shown = Display(path);
        auto unread = [&](Unreadable why, std::string line) {
            outcome.kind = FileOutcome::Kind::Unread;
            outcome.why = why;
            outcome.line = std::move(line);
        };
        std::string why;
        const bool json = HasExtension(path, ".json");
        const bool fleetName = task.named || task.fleetName;
        if (!ReadInputFile(path, json ? kMaxCaptureBytes : kMaxReportBytes, buffer, why, task.regular) ||
            (!json && LooksLikeCapture(buffer) && buffer.size() > kMaxReportBytes &&
             !ReadInputFile(path, kMaxCaptureBytes, buffer, why, task.regular))) {
            if (!fleetName) return;
            outcome.counted = true;
            unread(Unreadable::File, shown + ": cannot be read (" + why + ")");
            return;
        }
        if (!fleetName && !LooksLikeCapture(buffer) && !LooksLikeReport(buffer)) return;
        outcome.counted = true;
        if (json || LooksLikeCapture(buffer)) {
            Capture capture;
            if (!ReadCaptureChecked(buffer, capture, why)) {
                unread(Unreadable::Capture, shown + ": " + why);
                return;
            }
            outcome.deliver = PrepareCapture(shown, capture);
            outcome.kind = FileOutcome::Kind::Read;
            return;
        }
        const ParseOutcome parsed = ParseReport(buffer);
        if (!parsed.ok) {
            unread(Unreadable::Report, shown + ": line " + std::to_string(parsed.line) + ": " + parsed.error);
            return;
        }
        outcome.deliver = PrepareReport(shown, parsed.report);
        outcome.kind = FileOutcome::Kind::Read;
    }

    // Here, in the walk's order.
    void Take(FileOutcome& outcome) {
        if (outcome.counted) ++filesRead_;
        switch (outcome.kind) {
        case FileOutcome::Kind::Skipped: ++skipped_; break;
        case FileOutcome::Kind::Note:
            if (!outcome.line.empty()) err_ << outcome.line << '\n';
            break;
        case FileOutcome::Kind::Unread: Unread(outcome.why, outcome.line); break;
        case FileOutcome::Kind::Read: outcome.deliver(); break;
        }
    }

private:
    bool recursive_;
    std::optional<FileIdentity> output_;
    bool unread_ = false;
    size_t skipped_ = 0;
    size_t filesRead_ = 0;  // files taken for reports or captures, read well or not
    int outputError_ = 0;
    std::function<void()> outputFailed_;
    OrderedReading reading_;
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
    Summary(const SummaryOptions& options, bool recursive, size_t jobs, std::ostream& out, std::ostream& err)
        : FleetReader(recursive, out, err, jobs), writer_(options, out, err) {}

    int Finish() {
        return FleetReader::Finish([this] { writer_.Finish(); });
    }

private:
    std::function<void()> PrepareReport(const std::string& file, const Report& report) override {
        return Adding(MakeSummaryRow(file, report));
    }

    // A capture's row comes from what its replay decided: the values its report would show,
    // taken from the findings without rendering the report.
    std::function<void()> PrepareCapture(const std::string& file, const Capture& capture) override {
        const RunRecord record = Replayed(capture);
        return Adding(MakeCaptureRow(file, CapturedReport(record), capture, record));
    }

    std::function<void()> Adding(SummaryRow row) {
        auto kept = std::make_shared<SummaryRow>(std::move(row));
        return [this, kept] { Output([&] { writer_.Add(std::move(*kept)); }); };
    }

    void OnUnread() override { writer_.AddUnreadable(); }

    SummaryWriter writer_;
};

// The options and paths of a command that reads a fleet: "--name value" or "--name=value" for
// the options that take a value (the last one given counts), the bare flags, and the paths; "--"
// ends the options, and "-" alone is a path.
// Every such command takes kReadingOptions besides its own.
struct FleetArgs {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> paths;
    size_t jobs = 1;
    std::optional<std::string> list;  // --files-from
    bool null = false;

    bool NoPaths() const { return paths.empty() && !list; }
};

// The reading options' values into parsed; false with the usage error.
bool TakeReadingOptions(FleetArgs& parsed, std::string& why) {
    parsed.jobs = std::min(UsableProcessors(), kMostJobs);
    if (const auto jobs = parsed.values.find("--jobs"); jobs != parsed.values.end()) {
        const std::string& text = jobs->second;
        size_t n = 0;
        for (const char c : text) n = c >= '0' && c <= '9' && n <= kMostJobs ? n * 10 + (c - '0') : kMostJobs + 1;
        if (text.empty() || n < 1 || n > kMostJobs) {
            why = "--jobs needs a number from 1 to " + std::to_string(kMostJobs) + ", not \"" + text + "\"";
            return false;
        }
        parsed.jobs = n;
    }
    if (const auto list = parsed.values.find("--files-from"); list != parsed.values.end()) parsed.list = list->second;
    parsed.null = parsed.flags.count("--null") != 0;
    if (parsed.null && !parsed.list) {
        why = "--null goes with --files-from";
        return false;
    }
    return true;
}

// False with the usage error.
bool ParseFleetArgs(const std::vector<std::string>& args, std::set<std::string> withValue, std::set<std::string> flags,
                    FleetArgs& parsed, std::string& why) {
    for (const ReadingOption& option : kReadingOptions) (option.value ? withValue : flags).insert(option.name);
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
    return TakeReadingOptions(parsed, why);
}

// A list of paths: a file of them, or "-" for the standard input (a FIFO is read as it is
// written: it is what a list piped in by another program is); nullptr after the line naming the
// list and why it cannot be opened.
std::FILE* OpenList(const std::string& name, std::ostream& err) {
    if (name == "-") return stdin;
    const fs::path path = fs::u8path(name);
#ifdef _WIN32
    std::FILE* const in = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* const in = std::fopen(path.c_str(), "rb");
#endif
    if (in == nullptr) err << Display(path) << ": the list of files cannot be read (" << std::strerror(errno) << ")\n";
    return in;
}

// The paths given, then those of the list; false after the line naming a list that cannot be
// opened, before anything is read.
bool ReadPaths(FleetReader& reader, const FleetArgs& parsed, std::ostream& err) {
    std::FILE* const list = parsed.list ? OpenList(*parsed.list, err) : nullptr;
    if (parsed.list && list == nullptr) return false;
    for (const std::string& path : parsed.paths) reader.Path(path);
    if (list != nullptr) {
        reader.List(list, fs::u8path(*parsed.list), parsed.null);
        if (list != stdin) std::fclose(list);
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
    if (!ParseFleetArgs(args, {"--format", "--verdict", "--vendor", "-o", "--output"}, {"--recursive", "--latest", "--wide"}, parsed,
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
    options.wide = parsed.flags.count("--wide") != 0;
    if (parsed.NoPaths()) return BadUsage(err, "summary needs at least one report or folder", help);

    const auto output = parsed.values.count("-o") != 0 ? parsed.values.find("-o") : parsed.values.find("--output");
    if (output == parsed.values.end()) {
        Summary summary(options, parsed.flags.count("--recursive") != 0, parsed.jobs, out, err);
        if (!ReadPaths(summary, parsed, err)) return kToolFailure;
        return summary.Finish();
    }
    // The file is opened (and refused) before anything is read, and held to the end.
    const fs::path outputPath = fs::u8path(output->second);
    OutputFile file;
    if (!OpenOutput(file, outputPath, err)) return kToolFailure;
    OutputFileBuffer buffer(file);
    std::ostream toFile(&buffer);
    Summary summary(options, parsed.flags.count("--recursive") != 0, parsed.jobs, toFile, err);
    if (FileIdentity identity; file.Identify(identity)) summary.LeaveOut(identity);
    summary.OnOutputFailed([&] { err << Display(outputPath) << ": cannot be written (" << buffer.why() << ")\n"; });
    if (!ReadPaths(summary, parsed, err)) return kToolFailure;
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
    Explain(bool json, bool recursive, size_t jobs, std::ostream& out, std::ostream& err)
        : FleetReader(recursive, out, err, jobs), json_(json), writer_(out) {}

    int Finish() {
        return FleetReader::Finish([this] {
            if (json_) writer_.End();
        });
    }

private:
    std::function<void()> PrepareReport(const std::string& file, const Report& report) override {
        return Writing(ExplainReport(file, report));
    }
    std::function<void()> PrepareCapture(const std::string& file, const Capture& capture) override {
        return Writing(ExplainCapture(file, capture, Replayed(capture)));
    }

    std::function<void()> Writing(Explanation explanation) {
        auto kept = std::make_shared<Explanation>(std::move(explanation));
        return [this, kept] {
            Output([&] {
                if (json_) {
                    writer_.Add(*kept);
                } else {
                    WriteExplanationText(out_, *kept);
                }
            });
        };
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
    if (parsed.NoPaths()) return BadUsage(err, "explain needs at least one report, capture or folder", help);
    Explain explain(json, parsed.flags.count("--recursive") != 0, parsed.jobs, out, err);
    if (!ReadPaths(explain, parsed, err)) return kToolFailure;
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
    if (!LooksLikeCapture(bytes) && IsQuorvelReport(bytes)) {
        err << Display(path) << ": a quorvel report, not a capture; quorvel-support capture makes a capture\n";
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

// Each device of each profile file, judged as it is read.
class Judge : public FleetReader {
public:
    Judge(const SettingsValues& settings, JudgeFormat format, bool recursive, size_t jobs, std::ostream& out,
          std::ostream& err)
        : FleetReader(recursive, out, err, jobs), settings_(settings), writer_(format, out) {}

    int Finish() {
        return FleetReader::Finish([this] { writer_.Finish(); });
    }

private:
    // Profiles are read here, never as reports or captures.
    std::function<void()> PrepareReport(const std::string&, const Report&) override { return [] {}; }
    std::function<void()> PrepareCapture(const std::string&, const Capture&) override { return [] {}; }
    bool Wanted(const fs::path& path) const override { return HasExtension(path, ".json"); }

    // On a reading thread: the judgements are made here, written in the walk's order.
    void LoadFile(const FileTask& task, std::string& buffer, FileOutcome& outcome) override {
        const std::string shown = Display(task.path);
        std::string why;
        std::vector<ProfileDevice> devices;
        outcome.counted = true;
        if (!ReadInputFile(task.path, kMaxProfileBytes, buffer, why, task.regular)) {
            outcome.kind = FileOutcome::Kind::Unread;
            outcome.why = Unreadable::File;
            outcome.line = shown + ": cannot be read (" + why + ")";
            return;
        }
        if (!ReadProfileDocument(buffer, devices, why)) {
            outcome.kind = FileOutcome::Kind::Unread;
            outcome.why = Unreadable::Damaged;
            outcome.line = shown + ": " + why;
            return;
        }
        auto judgements = std::make_shared<std::vector<Judgement>>();
        for (const ProfileDevice& device : devices) judgements->push_back(JudgeDevice(shown, device, settings_));
        outcome.kind = FileOutcome::Kind::Read;
        outcome.deliver = [this, judgements] {
            for (const Judgement& judgement : *judgements) Output([&] { writer_.Add(judgement); });
        };
    }

    const SettingsValues& settings_;
    JudgementWriter writer_;
};

int RunJudge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("judge");
    FleetArgs parsed;
    std::string why;
    JudgeFormat format = JudgeFormat::Text;
    if (!ParseFleetArgs(args, {"--format", "--settings"}, {"--recursive"}, parsed, why) ||
        !Choose(parsed, "--format",
                {{"text", JudgeFormat::Text}, {"json", JudgeFormat::Json}, {"csv", JudgeFormat::Csv},
                 {"jsonl", JudgeFormat::Jsonl}},
                format, why)) {
        return BadUsage(err, why, help);
    }
    if (parsed.NoPaths()) return BadUsage(err, "judge needs at least one profile file or folder", help);
    SettingsValues settings = DefaultSettingsValues();
    if (const auto named = parsed.values.find("--settings"); named != parsed.values.end()) {
        SettingsAnswers answers;
        if (!GatherNamedSettings(named->second, answers, err)) return kToolFailure;
        settings = InterpretSettings(answers, PlatformDecimalSet()).values;
    }
    Judge judge(settings, format, parsed.flags.count("--recursive") != 0, parsed.jobs, out, err);
    if (!ReadPaths(judge, parsed, err)) return kToolFailure;
    return judge.Finish();
}

int RunRequirements(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const CommandHelp* const help = FindCommand("requirements");
    FleetArgs parsed;
    std::string why;
    bool profile = false;
    if (!ParseFleetArgs(args, {"--format"}, {}, parsed, why) ||
        !Choose(parsed, "--format", {{"text", false}, {"vulkan-profile", true}}, profile, why)) {
        return BadUsage(err, why, help);
    }
    if (!parsed.paths.empty()) return BadUsage(err, "requirements takes no file", help);
    return EmitOutput(out, profile ? RequirementsProfileDocument() : RequirementsText(), err) ? 0 : kToolFailure;
}

// Each capture replayed with its own settings and with the new ones; each report judged from its
// lines. Files that cannot be judged are named once per kind, with their count, at the end.
class WhatIf : public FleetReader {
public:
    WhatIf(const SettingsAnswers& settings, WhatIfFormat format, bool recursive, size_t jobs, std::ostream& out,
           std::ostream& err)
        : FleetReader(recursive, out, err, jobs),
          settings_(settings),
          findings_(InterpretSettings(settings, PlatformDecimalSet())),
          writer_(format, out, err) {}

    int Finish() {
        Drain();
        for (const auto& [kind, unread] : unread_) {
            err_ << unread.first << " (" << UnreadCount(kind, unread.count) << ")\n";
        }
        return FleetReader::Finish([this] { writer_.Finish(); });
    }

private:
    std::function<void()> PrepareReport(const std::string& file, const Report& report) override {
        return Adding(CompareReport(file, report, settings_, findings_));
    }

    std::function<void()> PrepareCapture(const std::string& file, const Capture& capture) override {
        return Adding(CompareExplanations(ExplainCapture(file, capture, Replayed(capture)),
                                          ExplainCapture(file, capture, Replayed(capture, settings_))));
    }

    std::function<void()> Adding(MachineChange change) {
        auto kept = std::make_shared<MachineChange>(std::move(change));
        return [this, kept] { Output([&] { writer_.Add(*kept); }); };
    }

    void OnUnread() override { writer_.AddSkipped(); }

    void OnUnreadLine(Unreadable kind, const std::string& line) override {
        Kept& kept = unread_[kind];
        if (kept.count++ == 0) kept.first = line;
    }

    // "the first of 3 damaged reports, none judged"
    static std::string UnreadCount(Unreadable kind, size_t count) {
        struct Words {
            const char* one;
            const char* many;
        };
        Words words{"damaged file", "damaged files"};
        switch (kind) {
        case Unreadable::File: words = {"unreadable file", "unreadable files"}; break;
        case Unreadable::Report: words = {"damaged report", "damaged reports"}; break;
        case Unreadable::Capture: words = {"damaged capture", "damaged captures"}; break;
        case Unreadable::Folder: words = {"folder that cannot be listed", "folders that cannot be listed"}; break;
        case Unreadable::Damaged: break;
        }
        if (count == 1) return std::string("1 ") + words.one + ", not judged";
        return "the first of " + std::to_string(count) + " " + words.many + ", none judged";
    }

    struct Kept {
        size_t count = 0;
        std::string first;
    };
    const SettingsAnswers& settings_;
    const SettingsFindings findings_;
    WhatIfWriter writer_;
    std::map<Unreadable, Kept> unread_;
};

// A settings file what-if judges with: one a run applies as written. False after the line
// naming what it is instead.
bool WhatIfSettings(const std::string& argument, SettingsAnswers& answers, std::ostream& err) {
    if (!GatherNamedSettings(argument, answers, err)) return false;
    const SettingsFindings findings = InterpretSettings(answers, PlatformDecimalSet());
    switch (WhatIfSettingsUse(answers, findings)) {
    case SettingsUse::Applied: return true;
    case SettingsUse::Unreadable:
        err << Display(fs::u8path(argument)) << ": the settings file cannot be read\n";
        return false;
    case SettingsUse::NoSection:
        err << Display(fs::u8path(argument)) << ": no [" << NarrowUtf8(kSettingsSection)
            << "] section: a run gives every key its default\n";
        return false;
    case SettingsUse::OtherVersion: {
        std::string words = NarrowUtf8(LineText(line::kWrongVersion, findings.expectedVersion, findings.fileVersion));
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
        err << Display(fs::u8path(argument)) << ": " << words << ": a run deletes it and goes on with the defaults\n";
        return false;
    }
    }
    return false;
}

// A settings file what-if does not judge with.
constexpr int kSettingsNotApplied = 1;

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
    if (parsed.NoPaths()) return BadUsage(err, "what-if needs at least one report, capture or folder", help);

    SettingsAnswers newSettings;
    if (!WhatIfSettings(settings->second, newSettings, err)) return kSettingsNotApplied;
    WhatIf whatIf(newSettings, format, parsed.flags.count("--recursive") != 0, parsed.jobs, out, err);
    if (!ReadPaths(whatIf, parsed, err)) return kToolFailure;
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
        return EmitOutput(out, CommandUsage(*command) + CommandDetails(*command), err) ? 0 : kToolFailure;
    }
    if (name == "summary") return RunSummary(rest, out, err);
    if (name == "explain") return RunExplain(rest, out, err);
    if (name == "judge") return RunJudge(rest, out, err);
    if (name == "requirements") return RunRequirements(rest, out, err);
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
