/*
 * Cuts what the whole-run tests compare out of a CR LF report: the word on its last line, the
 * adapter block, and small text helpers.
 */
#include "tests/support/report_text.h"

#include <cstdlib>

namespace quorvel::test_support {

bool ReturnValueOf(const std::string& report, uint32_t& word) {
    const std::string key = "\r\nreturn value: ";
    // The last match counts, and the leading CR LF in the key means the phrase must start a line.
    const size_t at = report.rfind(key);
    if (at == std::string::npos) return false;
    const size_t end = report.find("\r\n", at + key.size());
    // The word's line must be the report's very last: its CR LF has to end the text, so anything
    // after it fails.
    if (end == std::string::npos || end + 2 != report.size()) return false;
    const std::string text = report.substr(at + key.size(), end - at - key.size());
    if (text == "0") {
        word = 0;
        return true;
    }
    if (text.rfind("0x", 0) != 0) return false;
    // Past the "0x", strtoul reads hex and stops at the first non-hex character, so "0x1002121"
    // gives 0x1002121.
    word = static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
    return true;
}

std::string AdapterBlock(const std::string& report) {
    const size_t at = report.find("Adapters test ...\r\n\r\n");
    const std::string countTail = " active video adapters were found.\r\n";
    // Searched from the heading, or from 0 when it is missing, a case the next line rejects
    // anyway.
    const size_t count = report.find(countTail, at == std::string::npos ? 0 : at);
    if (at == std::string::npos || count == std::string::npos) return "(no adapter block)";
    size_t end = count + countTail.size();
    // Each following line beginning "caption: " joins the block; it stops at any other line or at
    // a caption with no CR LF.
    while (report.compare(end, 9, "caption: ") == 0) {
        const size_t next = report.find("\r\n", end);
        if (next == std::string::npos) break;
        end = next + 2;
    }
    return report.substr(at, end - at);
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace quorvel::test_support
