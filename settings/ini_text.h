// The text of an INI-style file, read and changed as bytes (UTF-8 on Linux). Section and key
// names are compared without regard to ASCII case; blanks around names and values do not
// count; lines starting with ';' or '#' are comments. Keys before the first section belong
// to no section. Where a section or a key appears twice, the first one counts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The value of the key in the section; false when the section or the key is not there.
// A value wrapped in a matching pair of quotes (" or ') is given without them.
bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value);

// The text with each key of the section set to its value, in order. A key already there has
// its line replaced in place; a new key goes at the end of its section, after the section's
// last non-blank line; a missing section is added at the end of the text. Every other byte
// of the text stays as it was, line ends included; new lines take the text's first line end
// (a line feed when it has none). Line breaks inside a name or a value become blanks, so an
// entry always stays one line.
std::string IniAssign(const std::string& text, const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace quorvel
