// A Windows path made full against the current folder (common/full_path_win32.cpp; Windows
// only).
#pragma once

#include <string>

namespace quorvel {

// The full path the system makes of path (GetFullPathNameW), of any length; path itself when
// the system cannot make one.
std::wstring FullPathName(const std::wstring& path);

}  // namespace quorvel
