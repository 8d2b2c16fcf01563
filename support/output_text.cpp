/*
 * Makes the texts other programs read: CSV cells, terminal-safe text and one-line JSON. A CSV cell
 * first gets an apostrophe if it is text that starts like a formula, and is quoted only when it
 * holds a comma, quote, CR or LF. Terminal text turns control characters into "?" and counts code
 * points. FittedTerminalText cuts that text only at code-point starts.
 */
#include "support/output_text.h"

#include <cstring>
#include <string_view>

namespace quorvel::support {

void AppendCsvCell(std::string& line, std::string_view text, bool number) {
    const bool defused = !number && !text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr;
    // One pass for the bytes that need quoting: every cell of every row comes here.
    bool quoted = false;
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quoted = true;
            break;
        }
    }
    if (!quoted) {
        if (defused) line += '\'';
        line += text;
        return;
    }
    // The apostrophe goes inside the quotes, so the cell's value still starts with it: text "=a,b"
    // becomes "'=a,b" and "-5" becomes '-5.
    line += '"';
    if (defused) line += '\'';
    for (char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

std::string CsvCell(const std::string& text, bool number) {
    std::string cell;
    AppendCsvCell(cell, text, number);
    return cell;
}

std::string CsvLine(const std::vector<std::string>& cells, const std::vector<bool>& numbers) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) line += ',';
        // A cell past the end of numbers counts as text, so an empty numbers vector defuses every
        // cell.
        AppendCsvCell(line, cells[i], i < numbers.size() && numbers[i]);
    }
    return line + "\n";
}

std::string TerminalText(const std::string& text, size_t& width) {
    std::string out;
    width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += '?';  // U+0080 to U+009F, the C1 controls
            ++i;
        } else {
            out += text[i];
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte adds no width
        }
        ++width;
    }
    return out;
}

std::string TerminalText(const std::string& text) {
    size_t width = 0;
    return TerminalText(text, width);
}

std::string FittedTerminalText(const std::string& text, size_t maxWidth, bool keepEnd, size_t& width) {
    std::string shown = TerminalText(text, width);
    if (width <= maxWidth) return shown;
    if (maxWidth == 0) {
        width = 0;
        return std::string();
    }
    constexpr std::string_view kCut = "...";
    // With maxWidth of three or less there is no room for "...", so the text is cut without it.
    // For maxWidth 10 and width 14, seven code points are kept, plus "...".
    const size_t kept = maxWidth > kCut.size() ? maxWidth - kCut.size() : maxWidth;
    // Where each code point starts, so that no character is cut in two.
    std::vector<size_t> starts;
    for (size_t i = 0; i < shown.size(); ++i) {
        if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    std::string fitted;
    if (kept == maxWidth) {
        // starts has one entry per code point, so its size equals width, which exceeds kept and
        // keeps both indexes in range.
        fitted = keepEnd ? shown.substr(starts[starts.size() - kept]) : shown.substr(0, starts[kept]);
    } else if (keepEnd) {
        fitted = std::string(kCut) + shown.substr(starts[starts.size() - kept]);
    } else {
        fitted = shown.substr(0, starts[kept]) + std::string(kCut);
    }
    width = maxWidth;
    return fitted;
}

std::string JsonLine(const nlohmann::json& value) {
    // -1 means no indentation and false allows non-ASCII bytes through unescaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::support
