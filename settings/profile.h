// The settings file's storage: an INI-style profile file, one key at a time for reading,
// a batch of keys of one section for writing. Each platform provides it in a file of its own.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::profile {

// The longest value text a read gives back; longer texts are cut.
constexpr size_t kMaxValueLength = 2047;

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// The key's text in that section of the file, cut to kMaxValueLength characters; the default
// text when the file, the section or the key is missing, or the file cannot be read.
std::wstring ReadValue(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                       const std::wstring& defaultText);

// Sets every key of the batch in that section, creating the file and the section when
// missing and keeping everything else the file holds. False when the file was not written.
bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries);

// Removes the file. False when it is still there.
bool RemoveFile(const std::wstring& path);

}  // namespace quorvel::profile
