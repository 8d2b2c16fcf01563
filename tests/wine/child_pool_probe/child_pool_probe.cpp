// The real probe children on Windows, for tests under Wine:
//   child_pool_probe          supervises one child whose probe looks at what it was given and
//                             prints its answers, one a line:
//                               "handle inherited|not inherited"  a file handle the parent left
//                                                                 inheritable, by its value
//                               "job in|out"                      the child is in a job
//                               "breakaway refused|allowed"       a process started outside it
//   child_pool_probe nothread the run's probes with the supervising thread refused, then with
//                             it: "refused", then the OpenGL outcome of each, one a line
//   child_pool_probe exit     ends at once
// The children are this program started again; QUORVEL_TEST_MODE tells them which table to run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/child_probes.h"
#include "app/platform.h"
#include "app/run.h"
#include "probe/child_pool.h"
#include "probe/tests/supervise_probes.h"

namespace {

using quorvel::probe::Probe;
using quorvel::probe::ProbeWriter;

// Name of the file the parent creates with an inheritable handle in the current folder; the child
// opens the same name to get a handle of its own for comparison.
const wchar_t kHandleFile[] = L"parent-handle.txt";

// Returns the variable's value, or an empty string when it is unset, empty, or 256 characters or
// longer, since the call then reports a size that does not fit the buffer.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[256] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 256);
    return n > 0 && n < 256 ? std::wstring(value, n) : std::wstring();
}

// Two handles name the same file when volume serial and both file-index halves agree; false if
// either handle cannot be queried, e.g. a handle value that means nothing in this process.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Probe body run inside the child; it sends three answers, tagged 1 to 3, which the parent prints
// one per line.
void LookAround(ProbeWriter& out, uint32_t) {
    // The parent's handle value, passed as decimal text; an unset variable parses to 0, which
    // SameFile then rejects.
    const HANDLE parents = reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::wcstoull(Environment(L"QUORVEL_TEST_HANDLE").c_str(), nullptr, 10)));
    const HANDLE mine = CreateFileW(kHandleFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    out.Answers(1, 0, std::string("handle ") + (SameFile(parents, mine) ? "inherited" : "not inherited"));
    if (mine != INVALID_HANDLE_VALUE) CloseHandle(mine);

    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    out.Answers(2, 0, std::string("job ") + (inJob ? "in" : "out"));

    // Starts this same program with "exit", which wmain ends at once, flagged to leave the job;
    // the start fails when the child's job does not permit breakaway.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const bool away = CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                                     CREATE_BREAKAWAY_FROM_JOB | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                     &info) != FALSE;
    if (away) {
        // Waits at most 5 s so a stuck child cannot hold up the probe's answer.
        WaitForSingleObject(info.hProcess, 5000);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    out.Answers(3, 0, std::string("breakaway ") + (away ? "allowed" : "refused"));
}

// ChildProbes whose supervising thread cannot be created: StartThread throws the error a failed
// std::thread raises, after printing "refused" so the test sees that the refusal happened first.
class NoThreadProbes : public quorvel::ChildProbes {
public:
    using ChildProbes::ChildProbes;

protected:
    std::thread StartThread(std::function<void()>) override {
        std::printf("refused\n");
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// One line per outcome; the test expects the refused and threaded runs to print identical lines.
std::string Describe(const quorvel::GlProbeOutcome& outcome) {
    if (!outcome.end.Abnormal()) return "opengl ended normally";
    return "opengl ended abnormally, " + std::to_string(static_cast<int>(outcome.end.outcome)) + " " +
           quorvel::ProbeEndCause(outcome.end) + ", answers " + (outcome.answersArrived ? "arrived" : "none");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> words;
    quorvel::platform::CommandLineWords(words);
    // In nothread mode a started child serves the shipped probe table; otherwise only the Vulkan
    // entry, mapped to LookAround.
    if (Environment(L"QUORVEL_TEST_MODE") == L"nothread") {
        quorvel::RunProbeChildIfAsked(nullptr);
    } else {
        quorvel::probe::platform::RunProbeChildIfAsked(words, {{Probe::Vulkan, LookAround}});
    }
    if (argc == 2 && std::wstring(argv[1]) == L"exit") return 0;

    if (argc == 2 && std::wstring(argv[1]) == L"nothread") {
        // Set before the probes start so that their children, which inherit the environment,
        // choose the shipped table at the check above.
        SetEnvironmentVariableW(L"QUORVEL_TEST_MODE", L"nothread");
        NoThreadProbes alone(nullptr, quorvel::kShippedProbeTimes);
        alone.Start();
        const std::string first = Describe(alone.OpenGl());
        quorvel::ChildProbes threaded(nullptr, quorvel::kShippedProbeTimes);
        std::printf("%s\n%s\n", first.c_str(), Describe(threaded.OpenGl()).c_str());
        return 0;
    }

    // bInheritHandle is TRUE, so only the child's own handle handling can keep this file handle
    // out of it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE handle = CreateFileW(kHandleFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 2;
    SetEnvironmentVariableW(L"QUORVEL_TEST_HANDLE",
                            std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle))).c_str());
    // Supervises the Vulkan child alone with default times. Exit codes: 2 when the file cannot be
    // created, 3 when no normally ended Vulkan result comes back.
    const auto results = quorvel::probe::SuperviseProbes({{Probe::Vulkan}}, quorvel::probe::SupervisorTimes{});
    const auto found = results.find(Probe::Vulkan);
    if (found == results.end() || found->second.status != quorvel::probe::ProbeResult::Status::Ended ||
        found->second.end.Abnormal()) return 3;
    // Each frame's payload is one answer line from LookAround, printed in arrival order.
    for (const quorvel::probe::Frame& frame : found->second.frames) std::printf("%s\n", frame.payload.c_str());
    CloseHandle(handle);
    return 0;
}
