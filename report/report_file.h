// Where the report's bytes go: one file per platform (report_file_linux.cpp,
// report_file_win32.cpp), and a scripted one for the tests, chosen at link time. Nothing here
// keeps state: the sink that opened a file holds its handle.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::report_file {

// An open report file: a descriptor or a handle; kNoFile when none is open.
using Handle = intptr_t;
inline constexpr Handle kNoFile = -1;

// Opens the report destination, emptied. "nul" names the null device on every platform.
Handle Open(const std::wstring& name);
// Writes all of the bytes before it returns (as far as the file takes them).
void Write(Handle file, const std::string& bytes);
void Close(Handle file);
// The standard output the process was started with, when it has one.
void WriteStandardOutput(const std::string& bytes);

}  // namespace quorvel::report_file
