#include <windows.h>

#include "settings/settings_file.h"

namespace quorvel {

std::wstring RunningExecutablePath() {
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

}  // namespace quorvel
