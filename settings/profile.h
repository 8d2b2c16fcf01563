// The settings file's storage: an INI-style profile file, written a batch of keys of one
// section at a time. Each platform provides it in its settings_file_<platform>.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::profile {

// The longest value text a read gives back; longer texts are cut.
constexpr size_t kMaxValueLength = 2047;

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Sets every key of the batch in that section, creating the file and the section when
// missing and keeping everything else the file holds. False when the file does not hold them
// afterwards.
bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries);

}  // namespace quorvel::profile
