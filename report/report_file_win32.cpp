// The report file on Windows.
#include <windows.h>

#include "common/full_path.h"
#include "common/text.h"
#include "report/report_file.h"

namespace quorvel::report_file {
namespace {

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

// The report's name in the current folder. Where that folder is so long that the name would
// pass 259 characters, the relative name cannot be opened: the full path in its long form can.
std::wstring ReportPath(const std::wstring& name) {
    const std::wstring full = FullPathName(name);
    const std::wstring longForm = LongPathForm(full);
    return longForm == full ? name : longForm;
}

// The report's name is predictable to the minute and the program often runs as an
// administrator, so a symbolic link or junction planted at that name is never followed: the
// reparse point itself is opened, seen for what it is, and left alone. A hard link planted
// there would have another file emptied and written: a file with more than one name is left
// alone too. No sharing while the report is written, as a log that is still being produced;
// so a second run at the same name gets no report. The file is emptied only once it is known
// to be a plain file of one name.
HANDLE OpenReportFile(const std::wstring& name) {
    const HANDLE file = CreateFileW(ReportPath(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plainFile = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                           info.nNumberOfLinks == 1;
    if (!plainFile || !SetEndOfFile(file)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

// The report is written with the file API rather than by reopening the C runtime's stdout:
// a program started by an installer or Explorer has no standard handles, and the runtime
// then fails to reopen stdout, which would lose the whole report.
Handle Open(const std::wstring& name) {
    // "nul" is the null device, a character device: not a file to check or empty.
    const HANDLE file = name == L"nul" ? CreateFileW(L"nul", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                                       : OpenReportFile(name);
    return file != INVALID_HANDLE_VALUE ? reinterpret_cast<Handle>(file) : kNoFile;
}

void Write(Handle file, const std::string& bytes) { WriteAll(reinterpret_cast<HANDLE>(file), bytes); }

void Close(Handle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

void WriteStandardOutput(const std::string& bytes) { WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

}  // namespace quorvel::report_file
