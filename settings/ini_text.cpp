#include "settings/ini_text.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quorvel {
namespace {

const char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kBomSize = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
    }
    return true;
}

// One line of the text, by position. Nothing of it is copied: a file of millions of lines
// costs no memory beyond its own bytes, and each pass over it is a plain scan.
struct Line {
    size_t begin = 0;       // first byte of the content
    size_t contentEnd = 0;  // one past the content; the line end follows
    size_t next = 0;        // one past the line end, where the next line begins
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string_view content;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed and unquoted

    bool HasEnd() const { return next != contentEnd; }
    bool Filled() const { return !Trim(content).empty(); }
};

void Classify(Line& line) {
    const std::string_view t = Trim(line.content);
    if (t.empty() || t[0] == ';' || t[0] == '#') return;
    if (t[0] == '[') {
        const size_t close = t.rfind(']');
        if (close == std::string_view::npos) return;  // a broken header: not a section of its own
        line.kind = Line::Kind::Section;
        line.name = Trim(t.substr(1, close - 1));
        return;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(t.substr(0, eq));
    if (key.empty()) return;
    std::string_view value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
        value = value.substr(1, value.size() - 2);
    }
    line.kind = Line::Kind::Key;
    line.name = key;
    line.value = value;
}

size_t FirstLineStart(const std::string& text) { return text.compare(0, kBomSize, kBom) == 0 ? kBomSize : 0; }

// The line end new lines take: the text's first one, a line feed when it has none.
std::string NewLineOf(const std::string& text) {
    const size_t start = FirstLineStart(text);
    const size_t firstFeed = text.find('\n', start);
    if (firstFeed != std::string::npos && firstFeed > start && text[firstFeed - 1] == '\r') return "\r\n";
    return "\n";
}

// The lines of a text in order, after its byte order mark.
class LineCursor {
public:
    explicit LineCursor(const std::string& text) : text_(text), pos_(FirstLineStart(text)) {}

    bool Next(Line& line) {
        if (pos_ >= text_.size()) return false;
        line = Line{};
        line.begin = pos_;
        const size_t feed = text_.find('\n', pos_);
        if (feed == std::string::npos) {
            line.contentEnd = line.next = text_.size();
        } else {
            size_t end = feed;
            if (end > pos_ && text_[end - 1] == '\r') --end;
            line.contentEnd = end;
            line.next = feed + 1;
        }
        pos_ = line.next;
        line.content = std::string_view(text_).substr(line.begin, line.contentEnd - line.begin);
        Classify(line);
        return true;
    }

private:
    const std::string& text_;
    size_t pos_;
};

std::string OneLine(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

// One key of a batch to write: its new line, and the line of the section it replaces.
struct Assignment {
    std::string name;     // as matched: trimmed
    std::string content;  // the whole new line, without its end
    bool replaces = false;
    Line at;
};

}  // namespace

bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value) {
    LineCursor lines(text);
    Line line;
    bool inSection = false;
    while (lines.Next(line)) {
        if (line.kind == Line::Kind::Section) {
            if (inSection) return false;  // only the first section of that name counts
            inSection = SameName(line.name, section);
            continue;
        }
        if (inSection && line.kind == Line::Kind::Key && SameName(line.name, key)) {
            value = std::string(line.value);
            return true;
        }
    }
    return false;
}

std::string IniAssign(const std::string& text, const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string nl = NewLineOf(text);

    // A key given twice is written once, with its last value, where its first one goes.
    std::vector<Assignment> assignments;
    for (const auto& entry : entries) {
        const std::string key = OneLine(entry.first);
        Assignment assignment;
        assignment.name = std::string(Trim(key));
        assignment.content = key + "=" + OneLine(entry.second);
        const auto same = std::find_if(assignments.begin(), assignments.end(),
                                       [&](const Assignment& a) { return SameName(a.name, assignment.name); });
        if (same != assignments.end()) {
            same->content = assignment.content;
        } else {
            assignments.push_back(std::move(assignment));
        }
    }

    LineCursor lines(text);
    Line line;
    bool anyLine = false;
    Line lastLine;
    bool haveSection = false;
    Line lastFilled;  // the section's last non-blank line, its header at least
    while (lines.Next(line)) {
        anyLine = true;
        lastLine = line;
        if (line.kind == Line::Kind::Section) {
            if (haveSection) break;  // the section ends at the next header
            if (SameName(line.name, section)) {
                haveSection = true;
                lastFilled = line;
            }
            continue;
        }
        if (!haveSection) continue;
        if (line.kind == Line::Kind::Key) {
            for (Assignment& a : assignments) {
                if (!a.replaces && SameName(line.name, a.name)) {
                    a.replaces = true;
                    a.at = line;
                    break;
                }
            }
        }
        if (line.Filled()) lastFilled = line;
    }

    std::string out;
    if (!haveSection) {
        out = text;
        if (anyLine) {
            if (!lastLine.HasEnd()) out += nl;
            if (lastLine.Filled()) out += nl;
        }
        out += "[" + OneLine(section) + "]" + nl;
        for (const Assignment& a : assignments) out += a.content + nl;
        return out;
    }

    // Replaced keys, in the order they stand; all of them lie at or before the last filled line.
    std::vector<const Assignment*> replaced;
    bool anyNew = false;
    for (const Assignment& a : assignments) {
        if (a.replaces) {
            replaced.push_back(&a);
        } else {
            anyNew = true;
        }
    }
    std::sort(replaced.begin(), replaced.end(),
              [](const Assignment* x, const Assignment* y) { return x->at.begin < y->at.begin; });

    out.reserve(text.size() + 64 * assignments.size());
    size_t copied = 0;
    for (const Assignment* a : replaced) {
        out.append(text, copied, a->at.begin - copied);
        out += a->content;
        copied = a->at.contentEnd;
    }
    if (anyNew) {
        out.append(text, copied, lastFilled.next - copied);
        copied = lastFilled.next;
        if (!lastFilled.HasEnd()) out += nl;
        for (const Assignment& a : assignments) {
            if (!a.replaces) out += a.content + nl;
        }
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace quorvel
