// Probe children on Windows: CreateProcessW of the program's own executable, inheriting only
// the record's pipe and the null device as its standard handles, each child in a job object
// that takes whatever it started down with it.
#include <windows.h>

#include <signal.h>
#include <stdlib.h>

#include <map>

#include "common/executable_path.h"
#include "common/process_state_win32.h"
#include "probe/child_pool.h"

namespace quorvel::probe {
namespace {

// Quotes one word by the rules CommandLineToArgvW reads back.
std::wstring Quote(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// An exit code that is an exception's: an NTSTATUS of error or warning severity.
bool LooksLikeException(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u || (code & 0xF0000000u) == 0x80000000u;
}

struct Process {
    HANDLE process = nullptr;
    HANDLE job = nullptr;  // none when the process could not be put in one
    HANDLE pipe = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    char buffer[16384];
    bool reading = false;  // a read is pending
    bool ended = false;    // the pipe's end came
};

void CloseIf(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// Reads what the pipe holds now, leaving one read pending.
void Pump(Process& p, std::string& into) {
    while (!p.ended) {
        DWORD n = 0;
        if (p.reading) {
            if (!GetOverlappedResult(p.pipe, &p.overlapped, &n, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE) return;
                p.reading = false;
                p.ended = true;
                return;
            }
            p.reading = false;
            into.append(p.buffer, n);
            if (n == 0) continue;
        }
        ResetEvent(p.event);
        if (ReadFile(p.pipe, p.buffer, sizeof p.buffer, nullptr, &p.overlapped)) {
            p.reading = true;  // done at once; collected on the next turn
            continue;
        }
        if (GetLastError() == ERROR_IO_PENDING) {
            p.reading = true;
            return;
        }
        p.ended = true;
    }
}

// Stops a pending read and waits until the system no longer writes into the buffer.
void StopReading(Process& p) {
    if (!p.reading) return;
    CancelIoEx(p.pipe, &p.overlapped);
    DWORD n = 0;
    GetOverlappedResult(p.pipe, &p.overlapped, &n, TRUE);
    p.reading = false;
}

void Release(Process& p) {
    StopReading(p);
    CloseIf(p.pipe);
    CloseIf(p.event);
    CloseIf(p.process);
    // The job's last handle: whatever the child started ends with it.
    CloseIf(p.job);
}

void KillProcess(Process& p) {
    if (p.job != nullptr) TerminateJobObject(p.job, 1);
    TerminateProcess(p.process, 1);
}

}  // namespace

struct ChildPool::Impl {
    std::map<uint32_t, std::unique_ptr<Process>> processes;
    uint32_t serial = 0;
};

ChildPool::ChildPool() : impl_(std::make_unique<Impl>()) {}

ChildPool::~ChildPool() {
    for (auto& [id, p] : impl_->processes) KillProcess(*p);
    for (auto& [id, p] : impl_->processes) {
        WaitForSingleObject(p->process, 1000);
        Release(*p);
    }
}

bool ChildPool::Start(uint32_t id, const ChildJob& job, uint64_t nonce, const ProbeTable*) {
    const std::wstring exe = RunningExecutablePath();
    if (exe.empty()) return false;
    auto p = std::make_unique<Process>();

    // A named pipe, for the parent's end can then be read overlapped. Its one instance is
    // connected by this process at once, so nothing else can take it.
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\quorvel-probe-%lu-%u-%u-%08x", GetCurrentProcessId(), id, ++impl_->serial,
             static_cast<unsigned>(nonce));
    p->pipe = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                               65536, 0, nullptr);
    if (p->pipe == INVALID_HANDLE_VALUE) {
        p->pipe = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE client = CreateFileW(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    p->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p->overlapped.hEvent = p->event;

    bool started = false;
    PROCESS_INFORMATION info{};
    if (client != INVALID_HANDLE_VALUE && null != INVALID_HANDLE_VALUE && p->event != nullptr) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::string storage(size, '\0');
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        HANDLE inherited[2] = {client, null};
        if (InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                          sizeof inherited, nullptr, nullptr)) {
                STARTUPINFOEXW startup{};
                startup.StartupInfo.cb = sizeof startup;
                startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
                startup.StartupInfo.hStdInput = null;
                startup.StartupInfo.hStdOutput = null;
                startup.StartupInfo.hStdError = null;
                startup.lpAttributeList = attributes;
                std::wstring commandLine = Quote(exe);
                const ChildLaunch launch{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(client)), nonce, job};
                for (const std::wstring& word : ChildLaunchWords(launch)) commandLine += L" " + Quote(word);
                // Suspended until it is in its job, so that nothing it starts escapes.
                started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                         EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                         nullptr, &startup.StartupInfo, &info) != FALSE;
            }
            DeleteProcThreadAttributeList(attributes);
        }
    }
    CloseIf(client);
    CloseIf(null);
    if (!started) {
        Release(*p);
        return false;
    }
    p->process = info.hProcess;

    // Where a job cannot be made or joined (a parent already in a job that forbids nesting,
    // before Windows 8), the child runs without one: killed on time-out and when this pool
    // ends, though not when the parent is killed.
    p->job = CreateJobObjectW(nullptr, nullptr);
    if (p->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        if (!SetInformationJobObject(p->job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(p->job, info.hProcess)) {
            CloseIf(p->job);
        }
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    ConnectNamedPipe(p->pipe, nullptr);  // already connected: ERROR_PIPE_CONNECTED
    std::string none;
    Pump(*p, none);
    impl_->processes[id] = std::move(p);
    return true;
}

void ChildPool::Kill(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found != impl_->processes.end()) KillProcess(*found->second);
}

void ChildPool::Abandon(uint32_t id) {
    const auto found = impl_->processes.find(id);
    if (found == impl_->processes.end()) return;
    Release(*found->second);
    impl_->processes.erase(found);
}

std::vector<ChildEvent> ChildPool::Wait(Millis timeout, Millis) {
    std::vector<HANDLE> handles;
    for (const auto& [id, p] : impl_->processes) {
        if (p->reading) handles.push_back(p->event);
        handles.push_back(p->process);
        if (handles.size() >= MAXIMUM_WAIT_OBJECTS - 1) break;
    }
    const DWORD wait = timeout < 0 ? 0 : timeout > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(timeout);
    if (!handles.empty()) {
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
    } else {
        Sleep(wait);
    }

    std::vector<ChildEvent> events;
    for (auto it = impl_->processes.begin(); it != impl_->processes.end();) {
        Process& p = *it->second;
        ChildEvent event;
        event.child = it->first;
        Pump(p, event.bytes);
        const bool exited = WaitForSingleObject(p.process, 0) == WAIT_OBJECT_0;
        if (exited) {
            // What it wrote before it ended is in the pipe; a process it started could hold the
            // pipe open, so the wait for the rest is short.
            for (int round = 0; round < 20 && !p.ended; ++round) {
                if (p.reading && WaitForSingleObject(p.event, 50) != WAIT_OBJECT_0) break;
                Pump(p, event.bytes);
            }
            DWORD code = 0;
            GetExitCodeProcess(p.process, &code);
            event.ended = true;
            event.end.kind = LooksLikeException(code) ? ChildEnd::Kind::Exception : ChildEnd::Kind::Exited;
            event.end.code = code;
            Release(p);
        }
        if (!event.bytes.empty() || event.ended) events.push_back(std::move(event));
        it = exited ? impl_->processes.erase(it) : std::next(it);
    }
    return events;
}

namespace platform {
namespace {

// Writes the exception frame, then ends with the exception's code.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                           ? exception->ExceptionRecord->ExceptionCode
                           : 0xC0000001u;
    const ExceptionFrame frame(code);
    DWORD written = 0;
    // Win32ProcessState::recordPipe says why the handle is found there.
    WriteFile(Win32Process().recordPipe, frame.bytes, sizeof frame.bytes, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The C runtime's abort shows a message box in a GUI program; a child ends quietly instead.
void EndOnAbort(int) { TerminateProcess(GetCurrentProcess(), 3); }

}  // namespace

void RunProbeChildIfAsked(const std::vector<std::wstring>& words, const ProbeTable& table) {
    ChildLaunch launch;
    if (!ParseChildLaunch(words, launch)) return;
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(launch.pipe));
    DWORD flags = 0;
    if (GetFileType(pipe) != FILE_TYPE_PIPE || !GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr) ||
        (flags & PIPE_SERVER_END) != 0) {
        return;
    }
    // No dialog, ever: not for a missing drive, not for a crash, not for an abort or assert.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _set_error_mode(_OUT_TO_STDERR);
    signal(SIGABRT, EndOnAbort);
    Win32Process().recordPipe = pipe;
    SetUnhandledExceptionFilter(EndWithExceptionCode);
    // Processes a driver starts do not get the record's pipe.
    SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
    RunChildJob(launch.job, table, launch.nonce, [pipe](const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
                TerminateProcess(GetCurrentProcess(), 126);  // nobody reads any more
            }
            done += written;
        }
    });
    // Until the parent has read it all; then no driver's teardown runs.
    FlushFileBuffers(pipe);
    TerminateProcess(GetCurrentProcess(), 0);
}

// Windows has no policy of the kind: the thread keeps its normal priority.
void SuperviseBesideChildren() {}

}  // namespace platform
}  // namespace quorvel::probe
