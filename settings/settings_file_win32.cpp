// The settings file on Windows: the system's profile-string functions.
#include <windows.h>

#include <vector>

#include "settings/profile.h"
#include "settings/settings_file.h"

namespace quorvel {
namespace {

// As on Linux: a settings file is a few hundred bytes; the capture keeps no more than this.
constexpr LONGLONG kMaxFileSize = 16 << 20;

std::wstring ReadValue(const std::wstring& path, const wchar_t* key, const wchar_t* defaultText) {
    std::vector<wchar_t> buffer(profile::kMaxValueLength + 1, L'\0');
    GetPrivateProfileStringW(kSettingsSection, key, defaultText, buffer.data(), static_cast<DWORD>(buffer.size()),
                             path.c_str());
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

bool ReadBytes(const std::wstring& path, std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxFileSize;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) != 0);
        bytes.resize(ok ? read : 0);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

namespace profile {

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

}  // namespace profile

SettingsAnswers GatherSettings(const std::wstring& path) {
    SettingsAnswers answers;
    if (path.empty()) return answers;
    answers.path = path;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        answers.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SettingsFileState::Missing
                                                                                         : SettingsFileState::Unreadable;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !ReadBytes(path, answers.bytes)) {
        answers.state = SettingsFileState::Unreadable;
    } else {
        answers.state = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? SettingsFileState::ReadOnly : SettingsFileState::Read;
    }
    // The texts as the profile functions give them, whatever the state: they are what the
    // rules read on Windows.
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        answers.texts[row] = ReadValue(path, SettingsKeyTable[row].name, SettingsKeyTable[row].defaultText);
    }
    return answers;
}

DecimalSet PlatformDecimalSet() { return DecimalSet::Microsoft; }

bool DeleteSettingsFile(const std::wstring& path) {
    if (path.empty()) return false;
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool SaveSettings(const std::wstring& path, const SettingsValues& values) {
    return profile::WriteValues(path, kSettingsSection, SettingsEntries(values));
}

}  // namespace quorvel
