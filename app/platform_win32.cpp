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


}  // namespace quorvel::platform
