// The texts quorvel-support writes for others to read: CSV cells, terminal cells, JSON lines.
// Each command's rows go through these, so every output form is made one way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::support {

// One CSV cell. A text cell that a spreadsheet would take for a formula (=, +, -, @, a tab or
// a carriage return first) starts with "'"; a number cell stays as it is. Then RFC 4180 quoting.
std::string CsvCell(const std::string& text, bool number);
// The same cell added to the end of line, with nothing made on the way.
void AppendCsvCell(std::string& line, std::string_view text, bool number);
// Cells joined by commas, with the line end.
std::string CsvLine(const std::vector<std::string>& cells, const std::vector<bool>& numbers = {});

// A text for a terminal: control characters (a report may carry escape sequences in a driver
// string) become "?". width receives its width in code points; the text is valid UTF-8.
std::string TerminalText(const std::string& text, size_t& width);
std::string TerminalText(const std::string& text);
// The terminal text cut to at most maxWidth code points where it is wider: its start and "...",
// or with keepEnd "..." and its end (the end of a path tells files apart). width as above.
std::string FittedTerminalText(const std::string& text, size_t maxWidth, bool keepEnd, size_t& width);

// A JSON value on one line; a stray byte that is not UTF-8 becomes U+FFFD rather than ending
// the output.
std::string JsonLine(const nlohmann::json& value);

}  // namespace quorvel::support
