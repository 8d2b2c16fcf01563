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
    std::string inheritedOutput;            // bytes written before the report was opened
    std::vector<std::wstring> openedNames;  // every name the report was opened on
    std::map<std::wstring, std::string> files;  // report bytes per name ("nul" included)
    bool closed = false;
};

ReportFileState& ReportFile();
void ResetReportFile();

// What the report writer wrote while fn ran, as the report's bytes.
template <typename Fn>
std::string CaptureReport(Fn fn) {
    OpenReportStream(L"capture.txt");
    fn();
    CloseReportStream();
    return ReportFile().files[L"capture.txt"];
}

}  // namespace quorvel::scripted
