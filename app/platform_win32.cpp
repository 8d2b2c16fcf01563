// The run's platform on Windows.
#include <windows.h>
#include <shellapi.h>

#include "app/platform.h"

namespace quorvel::platform {
namespace {

}  // namespace

bool CommandLineWords(std::vector<std::wstring>& words) {
    words.clear();
    int count = 0;
    // CommandLineToArgvW splits by the Windows quoting rules; on failure the caller gets an empty
    // list and false, and on success the array is released with LocalFree.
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
    // Sixteen wide characters hold a 15-character name and its terminator; a longer name makes the
    // call fail, so the result is false.
    wchar_t buffer[16] = {};
    DWORD size = 16;
    if (!GetComputerNameW(buffer, &size)) return false;
    buffer[15] = L'\0';
    name = buffer;
    return true;
}

// Nonzero when the process runs in a Remote Desktop session.
bool IsRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }


}  // namespace quorvel::platform
