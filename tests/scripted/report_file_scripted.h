// The scripted report file: what the report writer wrote, kept for the tests to read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/report.h"

namespace quorvel::scripted {

struct ReportFileState {
    bool openFails = false;

    // What the run did.
    std::string inheritedOutput;            // bytes written to the standard output
    std::vector<std::wstring> openedNames;  // every name the report was opened on
    std::map<std::wstring, std::string> files;  // report bytes per name ("nul" included)
    bool closed = false;
};

ReportFileState& ReportFile();
void ResetReportFile();

// Report bytes with each CR LF turned back into the line feed the code wrote; a lone CR stays,
// so that a stray one still shows.
std::string WithLineFeeds(const std::string& bytes);

// The bytes of the report a whole run opened last; empty when it opened none.
std::string RunReport();

}  // namespace quorvel::scripted
