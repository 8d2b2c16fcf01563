// The settings file on Windows: the system's profile-string functions.
#include <windows.h>

#include <vector>

#include "settings/profile.h"

namespace quorvel::profile {

std::wstring ReadValue(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                       const std::wstring& defaultText) {
    if (path.empty()) return defaultText;
    std::vector<wchar_t> buffer(kMaxValueLength + 1, L'\0');
    GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultText.c_str(), buffer.data(),
                             static_cast<DWORD>(buffer.size()), path.c_str());
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries) {
    if (path.empty()) return false;
    bool ok = true;
    for (const auto& entry : entries) {
        ok = WritePrivateProfileStringW(section.c_str(), entry.first.c_str(), entry.second.c_str(), path.c_str()) && ok;
    }
    // Hands the system's cached copy of the file to the disk before the process ends.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
    return ok;
}

bool RemoveFile(const std::wstring& path) {
    if (path.empty()) return false;
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace quorvel::profile
