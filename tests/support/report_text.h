// Pieces of a report, as the tests of whole runs compare them.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::test_support {

// The word of the report's last line, "return value: 0" or "return value: 0x<hex>" with CR LF;
// false when the report does not end with such a line.
bool ReturnValueOf(const std::string& report, uint32_t& word);

// The adapter block (CR LF line ends): from the phase heading through the count line and the
// caption lines; "(no adapter block)" when the report has none.
std::string AdapterBlock(const std::string& report);

// The text with every carriage return taken out.
std::string WithoutCarriageReturns(const std::string& text);

bool StartsWith(const std::string& text, const std::string& prefix);
bool EndsWith(const std::string& text, const std::string& suffix);

}  // namespace quorvel::test_support
