#include "settings/ini_text.h"

#include <cstddef>

namespace quorvel {
namespace {

const char kBom[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s, size_t begin, size_t end) {
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
    }
    return true;
}

struct Line {
    std::string content;  // without its line end
    std::string end;      // "\r\n", "\n", or "" for a last line without one
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string name;     // section or key name, trimmed
    std::string value;    // key value, trimmed and unquoted
};

void Classify(Line& line) {
    const std::string& c = line.content;
    const std::string t = Trim(c, 0, c.size());
    if (t.empty() || t[0] == ';' || t[0] == '#') return;
    if (t[0] == '[') {
        const size_t close = t.rfind(']');
        if (close == std::string::npos) return;  // a broken header: not a section of its own
        line.kind = Line::Kind::Section;
        line.name = Trim(t, 1, close);
        return;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return;
    std::string key = Trim(t, 0, eq);
    if (key.empty()) return;
    std::string value = Trim(t, eq + 1, t.size());
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
        value = value.substr(1, value.size() - 2);
    }
    line.kind = Line::Kind::Key;
    line.name = std::move(key);
    line.value = std::move(value);
}

struct Parsed {
    std::string bom;
    std::string newline = "\n";
    std::vector<Line> lines;
};

Parsed Parse(const std::string& text) {
    Parsed parsed;
    size_t pos = 0;
    if (text.compare(0, 3, kBom) == 0) {
        parsed.bom = kBom;
        pos = 3;
    }
    const size_t firstFeed = text.find('\n', pos);
    if (firstFeed != std::string::npos && firstFeed > pos && text[firstFeed - 1] == '\r') parsed.newline = "\r\n";
    while (pos < text.size()) {
        Line line;
        const size_t feed = text.find('\n', pos);
        if (feed == std::string::npos) {
            line.content = text.substr(pos);
            pos = text.size();
        } else {
            size_t end = feed;
            if (end > pos && text[end - 1] == '\r') --end;
            line.content = text.substr(pos, end - pos);
            line.end = text.substr(end, feed + 1 - end);
            pos = feed + 1;
        }
        Classify(line);
        parsed.lines.push_back(std::move(line));
    }
    return parsed;
}

// Index of the first header of that section, or lines.size().
size_t FindSection(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Line::Kind::Section && SameName(lines[i].name, section)) return i;
    }
    return lines.size();
}

// One past the last line of the section whose header is at index header.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != Line::Kind::Section) ++i;
    return i;
}

std::string OneLine(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

Line MakeLine(const std::string& content, const std::string& newline) {
    Line line;
    line.content = content;
    line.end = newline;
    Classify(line);
    return line;
}

}  // namespace

bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value) {
    const Parsed parsed = Parse(text);
    const size_t header = FindSection(parsed.lines, section);
    if (header == parsed.lines.size()) return false;
    const size_t end = SectionEnd(parsed.lines, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = parsed.lines[i];
        if (line.kind == Line::Kind::Key && SameName(line.name, key)) {
            value = line.value;
            return true;
        }
    }
    return false;
}

std::string IniAssign(const std::string& text, const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    Parsed parsed = Parse(text);
    std::vector<Line>& lines = parsed.lines;
    const std::string& nl = parsed.newline;

    size_t header = FindSection(lines, section);
    if (header == lines.size()) {
        if (!lines.empty()) {
            if (lines.back().end.empty()) lines.back().end = nl;
            if (!Trim(lines.back().content, 0, lines.back().content.size()).empty()) lines.push_back(MakeLine("", nl));
        }
        header = lines.size();
        lines.push_back(MakeLine("[" + OneLine(section) + "]", nl));
    }

    for (const auto& entry : entries) {
        const std::string key = OneLine(entry.first);
        const std::string content = key + "=" + OneLine(entry.second);
        const size_t end = SectionEnd(lines, header);
        size_t found = end;
        size_t lastFilled = header;
        for (size_t i = header + 1; i < end; ++i) {
            if (lines[i].kind == Line::Kind::Key && SameName(lines[i].name, Trim(key, 0, key.size()))) {
                found = i;
                break;
            }
            if (!Trim(lines[i].content, 0, lines[i].content.size()).empty()) lastFilled = i;
        }
        if (found != end) {
            lines[found].content = content;
            Classify(lines[found]);
            continue;
        }
        if (lines[lastFilled].end.empty()) lines[lastFilled].end = nl;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastFilled + 1), MakeLine(content, nl));
    }

    std::string out = parsed.bom;
    for (const Line& line : lines) {
        out += line.content;
        out += line.end;
    }
    return out;
}

}  // namespace quorvel
