// quorvel-support's files on Windows.
#include <windows.h>

#include <algorithm>

#include "common/text.h"
#include "support/files.h"

namespace quorvel::support {
namespace {

// The system's message for an error, on one line and without its closing full stop.
std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                                message.back() == L'.')) {
        message.pop_back();
    }
    for (wchar_t& c : message) {
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    if (message.empty()) return "error " + std::to_string(error);
    return NarrowUtf8(message);
}

// What an open handle is when it is no plain file; empty for a plain file.
std::string NotAFile(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: return "a pipe, not a file";
    case FILE_TYPE_CHAR: return "a device, not a file";
    default: return "not a regular file";
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return Reason(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder, not a file";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link or junction, which is not followed";
    return std::string();
}

// The path as the system's calls take it: full, and in its long form beyond 259 characters, so
// that a deep folder of a fleet is read as a shallow one.
std::wstring SystemPath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return path.wstring();
    full.make_preferred();
    const std::wstring form = LongPathForm(full.wstring());
    // A path the system takes as it is stays as given (a device name among them).
    return form == full.wstring() ? path.wstring() : form;
}

}  // namespace

bool IdentifyFile(const std::filesystem::path& path, FileIdentity& identity) {
    // No access but to the attributes: sharing does not apply, so a file held open without
    // sharing (this program's own output) is identified too.
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!ok) return false;
    identity = FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::string& why) {
    entries.clear();
    std::wstring pattern = SystemPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE listing =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // a drive's empty root
        why = Reason(error);
        return false;
    }
    bool ok = true;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry found{std::filesystem::path(name), FolderEntry::Kind::File};
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            found.kind = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? FolderEntry::Kind::LinkedFolder
                                                                              : FolderEntry::Kind::Folder;
        }
        entries.push_back(std::move(found));
    } while (FindNextFileW(listing, &data));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        why = Reason(error);
        ok = false;
    }
    FindClose(listing);
    return ok;
}

bool ReadInputFile(const std::filesystem::path& path, size_t limit, std::string& buffer, std::string& why,
                   bool listedRegular) {
    // The open itself neither waits nor starts a device: there is no look to spare.
    (void)listedRegular;
    buffer.clear();
    // Backup semantics open a folder too, so that it is named as one. A named pipe's open does
    // not wait; its handle is refused before anything is read.
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = Reason(GetLastError());
        return false;
    }
    why = NotAFile(file);
    bool ok = why.empty();
    char piece[64 * 1024];
    while (ok && buffer.size() <= limit) {
        DWORD n = 0;
        if (!ReadFile(file, piece, static_cast<DWORD>(std::min(sizeof piece, limit + 1 - buffer.size())), &n, nullptr)) {
            why = Reason(GetLastError());
            ok = false;
        }
        if (n == 0) break;
        buffer.append(piece, n);
    }
    CloseHandle(file);
    return ok;
}

size_t UsableProcessors() {
    // A process spans every processor group from Windows 11 on; its affinity mask tells only
    // of one group.
    if (GetActiveProcessorGroupCount() > 1) {
        const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return all > 0 ? all : 1;
    }
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        size_t count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? active : 1;
}

bool OutputFile::Identify(FileIdentity& identity) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle_ == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info)) return false;
    identity = FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

OutputFile::~OutputFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool OutputFile::Open(const std::filesystem::path& path, std::string& why) {
    // A link or junction at the name is opened itself, seen for what it is and left alone. No
    // sharing: a file another program has open is not written, and no one reads it half done.
    const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = Reason(GetLastError());
        return false;
    }
    why = NotAFile(file);
    // A hard link planted at the name would have its target written.
    BY_HANDLE_FILE_INFORMATION info;
    if (why.empty() && GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1) {
        why = "a file with another name, which is not written through";
    }
    if (!why.empty()) {
        CloseHandle(file);
        return false;
    }
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = reinterpret_cast<intptr_t>(file);
    emptied_ = false;
    return true;
}

bool OutputFile::Write(const std::string& bytes, std::string& why) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // The file opened at its start: its end set there empties it.
    if (!emptied_ && !SetEndOfFile(file)) {
        why = Reason(GetLastError());
        return false;
    }
    emptied_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 28));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            why = Reason(GetLastError());
            return false;
        }
        if (written == 0) {
            why = Reason(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

bool OutputFile::Close(std::string& why) {
    if (handle_ == -1) return true;
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    if (!CloseHandle(file)) {
        why = Reason(GetLastError());
        return false;
    }
    return true;
}

}  // namespace quorvel::support
