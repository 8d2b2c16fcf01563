/*
 * Keeps the report file in memory for tests: Open, Write and Close record into one shared
 * ReportFileState instead of a file. Writes go to inheritedOutput before any Open, to the last
 * opened name while it is open, and nowhere after Close or a failed Open.
 */
#include "report/report_file_scripted.h"

#include "report/report_file.h"

namespace quorvel {
namespace scripted {
namespace {

ReportFileState g_file;
enum class State { Inherited, Open, Closed };
State g_state = State::Inherited;
std::wstring g_openName;

}  // namespace

ReportFileState& ReportFile() { return g_file; }

void ResetReportFile() {
    g_file = ReportFileState();
    // Going back to Inherited sends writes made before the next Open to inheritedOutput again.
    g_state = State::Inherited;
    g_openName.clear();
}

std::string WithLineFeeds(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR directly followed by LF is dropped, and a lone CR is kept.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

std::string RunReport() {
    if (g_file.openedNames.empty()) return std::string();
    // The last name opened counts even if its Open failed; when nothing is kept under that name,
    // the result is empty.
    const auto found = g_file.files.find(g_file.openedNames.back());
    return found == g_file.files.end() ? std::string() : found->second;
}

}  // namespace scripted

namespace report_file {

bool Open(const std::wstring& name) {
    scripted::ReportFileState& file = scripted::ReportFile();
    file.openedNames.push_back(name);
    // The name is recorded even when the open fails, and later writes are dropped.
    if (file.openFails) {
        scripted::g_state = scripted::State::Closed;
        return false;
    }
    // Reopening a name empties its earlier bytes, as report_file::Open promises.
    file.files[name].clear();
    scripted::g_openName = name;
    scripted::g_state = scripted::State::Open;
    return true;
}

void Write(const std::string& bytes) {
    scripted::ReportFileState& file = scripted::ReportFile();
    if (scripted::g_state == scripted::State::Inherited) file.inheritedOutput += bytes;
    if (scripted::g_state == scripted::State::Open) file.files[scripted::g_openName] += bytes;
}

void Close() {
    scripted::ReportFile().closed = true;
    scripted::g_state = scripted::State::Closed;
}

}  // namespace report_file
}  // namespace quorvel
