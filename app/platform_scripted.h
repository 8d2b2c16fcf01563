// A scripted machine for tests: what the run's platform answers, and what the run wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/report.h"

namespace quorvel::scripted {

struct Machine {
    bool wordsOk = true;
    std::vector<std::wstring> words{L"C:\\Tools\\quorvel.exe"};
    LocalTime time{2024, 10, 1, 9, 5};
    bool computerOk = true;
    std::wstring computer = L"WS-0042";
    bool remote = false;
    // Empty: no settings file is read or written unless a test points this at a folder of its own.
    std::wstring executablePath;
    bool openFails = false;

    // What the run did.
    std::string inheritedOutput;            // bytes written before the report was opened
    std::vector<std::wstring> openedNames;  // every name the report was opened on
    std::map<std::wstring, std::string> files;  // report bytes per name ("nul" included)
    bool closed = false;
};

// The machine the scripted platform answers from; Reset() starts a new one.
Machine& Current();
void Reset();

// Starts every scripted machine anew: this one, Adapters(), OpenGl() and Vulkan().
void ResetAll();

// What the report writer wrote while fn ran, as the report's bytes.
template <typename Fn>
std::string CaptureReport(Fn fn) {
    OpenReportStream(L"capture.txt");
    fn();
    CloseReportStream();
    return Current().files[L"capture.txt"];
}

}  // namespace quorvel::scripted
