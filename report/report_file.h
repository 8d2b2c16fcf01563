// Where the report's bytes go: one file per platform (report_file_linux.cpp,
// report_file_win32.cpp), and a scripted one for the tests, chosen at link time.
#pragma once

#include <string>

namespace quorvel::report_file {

// The report destination. "nul" names the null device on every platform.
bool Open(const std::wstring& name);
// Writes to the open report; before any open, to the standard output the process was started
// with (when it has one); after a failed open, nowhere.
void Write(const std::string& bytes);
void Close();

}  // namespace quorvel::report_file
