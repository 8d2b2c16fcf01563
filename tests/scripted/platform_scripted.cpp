#include "tests/scripted/platform_scripted.h"
#include "settings/settings_file.h"

namespace quorvel {
namespace scripted {
namespace {

Machine g_machine;

}  // namespace

Machine& Current() { return g_machine; }

void Reset() {
    g_machine = Machine();
    ResetReportFile();
}

}  // namespace scripted

namespace platform {

bool CommandLineWords(std::vector<std::wstring>& words) {
    words = scripted::Current().words;
    return scripted::Current().wordsOk;
}

LocalTime ReadLocalTime() { return scripted::Current().time; }

bool ComputerName(std::wstring& name) {
    name = scripted::Current().computer;
    return scripted::Current().computerOk;
}

bool IsRemoteSession() { return scripted::Current().remote; }

}  // namespace platform

// The settings' own source of the executable's path, answered by the scripted machine.
std::wstring RunningExecutablePath() { return scripted::Current().executablePath; }

}  // namespace quorvel
