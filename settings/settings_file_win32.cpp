// The settings file on Windows: the system's profile-string functions, with a named mutex per
// file so that runs started together read, delete and write it one after the other, and a save
// made to a copy that one rename puts in place.
#include <windows.h>
#include <aclapi.h>

#include <cstdint>
#include <vector>

#include "common/full_path.h"
#include "common/text.h"
#include "settings/profile.h"
#include "settings/settings_file.h"

namespace quorvel {
namespace {

// As on Linux: a settings file is a few hundred bytes; the capture keeps no more than this.
constexpr LONGLONG kMaxFileSize = 16 << 20;

// A save is a few milliseconds; a run that holds the mutex far longer has stopped, or the name
// is held by something else. The file is then neither deleted nor written, never waited for
// without end.
constexpr DWORD kLockWaitMs = 10000;

// The profile functions' writes are whole-file rewrites with nothing between processes: two
// runs saving at once interleave them and lose keys. A mutex named from the file's full path
// (compared as Windows compares names, without regard to case) in the session's namespace
// makes them take turns. The path is hashed: an object name holds no backslash and is limited
// in length; two paths that share a hash only take turns needlessly.
class SettingsFileLock {
public:
    explicit SettingsFileLock(const std::wstring& path) {
        std::wstring key = FullPathName(path);
        if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
        uint64_t hash = 1469598103934665603ull;
        for (const wchar_t c : key) {
            hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
        }
        const std::wstring name = FormatName(hash);
        mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex_ == nullptr) mutex_ = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (mutex_ == nullptr) return;
        const DWORD waited = WaitForSingleObject(mutex_, kLockWaitMs);
        // Abandoned: a run ended while it held the mutex. Its save's copy, if it left one, is
        // removed by this run's save; a write it made in place is made whole by this run's.
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~SettingsFileLock() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    bool Held() const { return held_; }

private:
    static std::wstring FormatName(uint64_t hash) {
        std::wstring name = L"Local\\quorvel-settings-";
        for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
        return name;
    }

    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

std::wstring ReadValue(const std::wstring& path, const wchar_t* key, const wchar_t* defaultText) {
    std::vector<wchar_t> buffer(profile::kMaxValueLength + 1, L'\0');
    GetPrivateProfileStringW(kSettingsSection, key, defaultText, buffer.data(), static_cast<DWORD>(buffer.size()),
                             path.c_str());
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

bool ReadAll(HANDLE file, std::string& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > kMaxFileSize) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    const bool ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) != 0);
    bytes.resize(ok ? read : 0);
    return ok;
}

bool ReadBytes(const std::wstring& path, std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = ReadAll(file, bytes);
    CloseHandle(file);
    return ok;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Where the file really is (a symbolic link's target), in the long-path form.
std::wstring RealPath(HANDLE file, const std::wstring& path) {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= buffer.size()) return LongPathForm(FullPathName(path));
    return std::wstring(buffer.data(), length);
}

// Gives the new file the old one's access list, so that a copy of a file only administrators
// may read stays so. Its owner is the user who runs, as for any file this user creates.
bool TakeAccessList(HANDLE from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool ok = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                    SetSecurityInfo(to, SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                     ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION),
                                    nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return ok;
}

// Writes bytes to a new file beside target and renames it over target: a link or anything
// else planted at that name is replaced, never written through. False, with nothing left
// behind, when no whole copy can be made.
bool ReplaceWithCopy(HANDLE original, DWORD attributes, const std::wstring& target, const std::string& bytes) {
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    const std::wstring stem = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temp = LongPathForm(stem + std::to_wstring(attempt) + L".tmp");
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr,
                                        CREATE_NEW, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        bool ok = TakeAccessList(original, file) && WriteAll(file, bytes) && FlushFileBuffers(file);
        ok = CloseHandle(file) && ok;
        ok = ok && MoveFileExW(temp.c_str(), LongPathForm(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) DeleteFileW(temp.c_str());
        return ok;
    }
    return false;
}

}  // namespace

namespace profile {
namespace {

// The profile functions rewrite the whole file for every key, a section at a time: a run killed
// during one of those rewrites would leave the file cut. So the keys go to a copy beside the
// file, which one rename then puts in place. Where that cannot be done without changing more
// than the file's text (another name for the same file, an owner this user cannot give), or
// without a copy at all (no right to create files in the folder, a copy's path too long for the
// profile functions), the keys are written to the file itself, as they always were.

// A copy's name: the file's own, the run's process id and an attempt number, ".tmp".
std::wstring CopyName(const std::wstring& target, int attempt) {
    return target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(attempt) + L".tmp";
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(start.size()), start.c_str(),
                                static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

// <digits>.<digits>.tmp
bool IsAttemptTail(const std::wstring& tail) {
    const size_t first = tail.find_first_not_of(L"0123456789");
    if (first == 0 || first == std::wstring::npos || tail[first] != L'.') return false;
    const size_t second = tail.find_first_not_of(L"0123456789", first + 1);
    if (second == first + 1 || second == std::wstring::npos) return false;
    return CompareStringOrdinal(tail.c_str() + second, -1, L".tmp", -1, TRUE) == CSTR_EQUAL;
}

// This save's copies, and those of the kept copy's (the file's name with kSettingsCopySuffix).
bool IsCopyName(const std::wstring& name, const std::wstring& fileName) {
    for (const std::wstring& stem : {fileName + L".", fileName + kSettingsCopySuffix + L"."}) {
        if (StartsWithIgnoringCase(name, stem) && IsAttemptTail(name.substr(stem.size()))) return true;
    }
    return false;
}

// A run killed during its save leaves its copy behind; the next run, holding the mutex, knows
// that no other save is under way, so whatever copy it finds is a dead run's.
void RemoveStaleCopies(const std::wstring& target) {
    size_t nameStart = target.find_last_of(L"\\/");
    nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
    const std::wstring folder = target.substr(0, nameStart);
    const std::wstring fileName = target.substr(nameStart);
    if (fileName.empty()) return;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(LongPathForm(folder + fileName + L".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> stale;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsCopyName(found.cFileName, fileName)) {
            stale.push_back(folder + found.cFileName);
        }
    } while (stale.size() < 1000 && FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : stale) DeleteFileW(LongPathForm(name).c_str());
}

// A "\\?\" path as the profile functions take it, which know no long form.
std::wstring PlainForm(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// The profile functions' own name limit (MAX_PATH with its terminator).
constexpr size_t kMaxProfilePath = 259;

bool WriteEach(const std::wstring& path, const std::wstring& section, const Entries& entries) {
    bool ok = true;
    for (const auto& entry : entries) {
        ok = WritePrivateProfileStringW(section.c_str(), entry.first.c_str(), entry.second.c_str(), path.c_str()) && ok;
    }
    // Hands the system's cached copy of the file to the disk.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
    return ok;
}

bool SameOwner(HANDLE a, HANDLE b, PSID* ownerOfA, PSECURITY_DESCRIPTOR* descriptorOfA) {
    PSID ownerOfB = nullptr;
    PSECURITY_DESCRIPTOR descriptorOfB = nullptr;
    if (GetSecurityInfo(a, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, ownerOfA, nullptr, nullptr, nullptr,
                        descriptorOfA) != ERROR_SUCCESS) {
        *descriptorOfA = nullptr;
        return false;
    }
    if (GetSecurityInfo(b, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ownerOfB, nullptr, nullptr, nullptr,
                        &descriptorOfB) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = *ownerOfA != nullptr && ownerOfB != nullptr && EqualSid(*ownerOfA, ownerOfB);
    LocalFree(descriptorOfB);
    return same;
}

// Gives the copy the file's owner (where it is another than the user who runs, only a user who
// may give files away can), access list and attributes. False when any of them cannot be given.
bool TakeFilesSecurity(HANDLE original, DWORD attributes, const std::wstring& copy) {
    const HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool ok = SameOwner(original, file, &owner, &descriptor);
    if (!ok && owner != nullptr) {
        ok = SetNamedSecurityInfoW(const_cast<wchar_t*>(copy.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                   owner, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    FILE_BASIC_INFO basic{};
    ok = ok && FlushFileBuffers(file) && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    if (ok) {
        basic.FileAttributes = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ok = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) && TakeAccessList(original, file);
    }
    return CloseHandle(file) && ok;
}

enum class CopySave { Done, Failed, InPlace };

// The save through a copy. original is the open file (INVALID_HANDLE_VALUE when there is none
// yet), closed here before the rename, which a handle open on its target would make fail; bytes
// its text, target where it really is.
CopySave SaveThroughCopy(HANDLE& original, DWORD attributes, const std::wstring& target, const std::string& bytes,
                         const std::wstring& section, const Entries& entries) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring copy = CopyName(target, attempt);
        const std::wstring plainCopy = PlainForm(copy);
        if (plainCopy.size() > kMaxProfilePath) return CopySave::InPlace;
        const HANDLE file = CreateFileW(LongPathForm(copy).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            // No right to create files beside it: the file itself is all there is to write.
            return error == ERROR_ACCESS_DENIED ? CopySave::InPlace : CopySave::Failed;
        }
        bool ok = WriteAll(file, bytes);
        ok = CloseHandle(file) && ok;
        ok = ok && WriteEach(plainCopy, section, entries);
        if (ok && original != INVALID_HANDLE_VALUE && !TakeFilesSecurity(original, attributes, LongPathForm(copy))) {
            DeleteFileW(LongPathForm(copy).c_str());
            return CopySave::InPlace;
        }
        if (original != INVALID_HANDLE_VALUE) CloseHandle(original);
        original = INVALID_HANDLE_VALUE;
        ok = ok && MoveFileExW(LongPathForm(copy).c_str(), LongPathForm(target).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) DeleteFileW(LongPathForm(copy).c_str());
        return ok ? CopySave::Done : CopySave::Failed;
    }
    return CopySave::Failed;
}

}  // namespace

bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries) {
    if (path.empty()) return false;
    const SettingsFileLock lock(path);
    if (!lock.Held()) return false;
    // Opened for writing, which changes nothing yet: a file this user may not write (an access
    // list, the read-only attribute) is left as it is, as the profile functions would leave it;
    // a rename needs only the right to delete it and would not.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    const bool missing = openError == ERROR_FILE_NOT_FOUND;
    if (file == INVALID_HANDLE_VALUE && !missing) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    std::string bytes;
    std::wstring target = LongPathForm(FullPathName(path));
    bool inPlace = false;
    if (!missing) {
        const bool readable = ReadAll(file, bytes);
        // What the profile functions would read as garbage is not theirs to rewrite.
        if (readable && !SettingsBytesAreText(bytes)) {
            CloseHandle(file);
            return false;
        }
        inPlace = !readable || GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
                  info.nNumberOfLinks != 1;
        target = RealPath(file, path);
    }
    RemoveStaleCopies(target);
    CopySave saved = CopySave::InPlace;
    if (!inPlace) {
        saved = SaveThroughCopy(file, info.dwFileAttributes, target, bytes, section, entries);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (saved != CopySave::InPlace) return saved == CopySave::Done;
    return WriteEach(path, section, entries);
}

}  // namespace profile

SettingsAnswers GatherSettings(const std::wstring& path) {
    SettingsAnswers answers;
    if (path.empty()) return answers;
    answers.path = path;
    // Without the mutex the file is read all the same: a read changes nothing.
    const SettingsFileLock lock(path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        answers.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SettingsFileState::Missing
                                                                                         : SettingsFileState::Unreadable;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !ReadBytes(path, answers.bytes)) {
        answers.state = SettingsFileState::Unreadable;
    } else if (!SettingsBytesAreText(answers.bytes)) {
        // Read as no file at all: the profile functions' garbage is nobody's settings.
        answers.state = SettingsFileState::Unreadable;
        answers.bytes.clear();
        return answers;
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

bool DeleteSettingsFile(const std::wstring& path, const std::string& decidedBytes) {
    if (path.empty()) return false;
    const SettingsFileLock lock(path);
    if (!lock.Held()) return false;
    // Shared for reading only: nobody changes the file between the copy and the delete, which
    // goes through this same handle.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string bytes;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
              (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0 &&
              ReadAll(file, bytes) && bytes == decidedBytes;
    ok = ok && ReplaceWithCopy(file, info.dwFileAttributes, RealPath(file, path) + kSettingsCopySuffix, bytes);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ok = ok && SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return ok;
}

bool SaveSettings(const std::wstring& path, const SettingsValues& values) {
    return profile::WriteValues(path, kSettingsSection, SettingsEntries(values));
}

}  // namespace quorvel
