/*
 * Asks the system twice, first for the size it needs and then to fill a buffer of that size.
 */
#include <windows.h>

#include <vector>

#include "common/full_path.h"

namespace quorvel {

std::wstring FullPathName(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> buffer(size + 1, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // A length as large as the buffer means the path needed more room than first reported, so the
    // input comes back.
    if (length == 0 || length >= buffer.size()) return path;
    return std::wstring(buffer.data(), length);
}

}  // namespace quorvel
