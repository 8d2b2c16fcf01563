/*
 * Answers each platform call from the test-owned Machine and records what the run wrote into it.
 * Report bytes are routed by a three-state tracker: before any OpenReportFile they go to
 * inheritedOutput, while a name is open they go to files under that name, and after a close or a
 * failed open they are dropped. Reset replaces the machine and returns the tracker to Inherited.
 */
#include "app/platform_scripted.h"

namespace quorvel {
namespace scripted {
namespace {

Machine g_machine;
// Inherited until the first open, Open while a name is open, Closed after a close or a failed
// open.
enum class State { Inherited, Open, Closed };
State g_state = State::Inherited;
std::wstring g_openName;

}  // namespace

Machine& Current() { return g_machine; }

void Reset() {
    g_machine = Machine();
    g_state = State::Inherited;
    g_openName.clear();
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

std::wstring ExecutablePath() { return scripted::Current().executablePath; }

bool OpenReportFile(const std::wstring& name) {
    scripted::Machine& machine = scripted::Current();
    machine.openedNames.push_back(name);
    // A failed open still appends to openedNames, and moves to Closed rather than Inherited, so
    // later writes land nowhere.
    if (machine.openFails) {
        scripted::g_state = scripted::State::Closed;
        return false;
    }
    // Opening a name again starts its bytes over, as a new file would.
    machine.files[name].clear();
    scripted::g_openName = name;
    scripted::g_state = scripted::State::Open;
    return true;
}

void WriteReportBytes(const std::string& bytes) {
    scripted::Machine& machine = scripted::Current();
    if (scripted::g_state == scripted::State::Inherited) machine.inheritedOutput += bytes;
    if (scripted::g_state == scripted::State::Open) machine.files[scripted::g_openName] += bytes;
}

void CloseReportFile() {
    scripted::Current().closed = true;
    scripted::g_state = scripted::State::Closed;
}

}  // namespace platform
}  // namespace quorvel
