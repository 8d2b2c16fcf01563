// The run's platform on Windows.
#include <windows.h>
#include <shellapi.h>

#include "app/platform.h"

namespace quorvel::platform {
namespace {

enum class ReportState { Inherited, Open, Closed };
ReportState g_reportState = ReportState::Inherited;
HANDLE g_report = INVALID_HANDLE_VALUE;

void WriteAll(HANDLE handle, const std::string& bytes) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 0x10000000 ? 0x10000000 : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace

bool CommandLineWords(std::vector<std::wstring>& words) {
    words.clear();
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return false;
    for (int i = 0; i < count; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : L"");
    LocalFree(argv);
    return true;
}

LocalTime ReadLocalTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

bool ComputerName(std::wstring& name) {
    wchar_t buffer[16] = {};
    DWORD size = 16;
    if (!GetComputerNameW(buffer, &size)) return false;
    buffer[15] = L'\0';
    name = buffer;
    return true;
}

bool IsRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

std::wstring ExecutablePath() {
    // Long paths are kept whole here; the settings path decides what to do with them.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// The report is written with the file API rather than by reopening the C runtime's stdout:
// a program started by an installer or Explorer has no standard handles, and the runtime
// then fails to reopen stdout, which would lose the whole report.
bool OpenReportFile(const std::wstring& name) {
    if (g_reportState == ReportState::Open) CloseHandle(g_report);
    // No sharing while the report is written, as a log that is still being produced.
    g_report = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_reportState = g_report != INVALID_HANDLE_VALUE ? ReportState::Open : ReportState::Closed;
    return g_reportState == ReportState::Open;
}

void WriteReportBytes(const std::string& bytes) {
    switch (g_reportState) {
    case ReportState::Inherited:
        WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
        break;
    case ReportState::Open:
        WriteAll(g_report, bytes);
        break;
    case ReportState::Closed:
        break;
    }
}

void CloseReportFile() {
    if (g_reportState == ReportState::Open) CloseHandle(g_report);
    g_report = INVALID_HANDLE_VALUE;
    g_reportState = ReportState::Closed;
}

}  // namespace quorvel::platform
