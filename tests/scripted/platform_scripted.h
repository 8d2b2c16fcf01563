// A scripted machine for tests: what the run's platform answers, and what the run wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/platform.h"
#include "tests/scripted/report_file_scripted.h"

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
};

// The machine the scripted platform answers from; Reset() starts a new one, with a new
// report file.
Machine& Current();
void Reset();

// Starts every scripted machine anew: this one (with ReportFile()), Adapters(), OpenGl(), Vulkan()
// and Children().
void ResetAll();

}  // namespace quorvel::scripted
