/*
 * Keeps the report file's writes in memory: Open records every name in order and empties that
 * name's text, Write appends to the text of the name its handle indexes, and RunReport returns the
 * text of the last name opened.
 */
#include "tests/scripted/report_file_scripted.h"

#include "report/report_file.h"

namespace quorvel {
namespace scripted {
namespace {

ReportFileState g_file;

}  // namespace

ReportFileState& ReportFile() { return g_file; }

void ResetReportFile() { g_file = ReportFileState(); }

std::string WithLineFeeds(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Drops each \r directly before \n and keeps a lone one: "a\r\nb\r" becomes "a\nb\r".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

std::string RunReport() {
    if (g_file.openedNames.empty()) return std::string();
    const auto found = g_file.files.find(g_file.openedNames.back());
    return found == g_file.files.end() ? std::string() : found->second;
}

}  // namespace scripted

namespace report_file {

// A handle is the place of its name among the names opened.
Handle Open(const std::wstring& name) {
    scripted::ReportFileState& file = scripted::ReportFile();
    file.openedNames.push_back(name);
    // A failed open still takes a place, so later handles keep matching their names' places.
    if (file.openFails) return kNoFile;
    file.files[name].clear();
    return static_cast<Handle>(file.openedNames.size() - 1);
}

void Write(Handle handle, const std::string& bytes) {
    scripted::ReportFileState& file = scripted::ReportFile();
    // A handle outside the opened names writes nothing.
    if (handle >= 0 && static_cast<size_t>(handle) < file.openedNames.size()) {
        file.files[file.openedNames[static_cast<size_t>(handle)]] += bytes;
    }
}

void Close(Handle) { scripted::ReportFile().closed = true; }

void WriteStandardOutput(const std::string& bytes) { scripted::ReportFile().inheritedOutput += bytes; }

}  // namespace report_file
}  // namespace quorvel
