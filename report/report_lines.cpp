#include "report/report_lines.h"

namespace quorvel {

namespace {

enum class Conversion { None, Text, Decimal, Hex };

// The conversion at format (which points at a '%'), and the format after it; None for "%%"
// and for anything that is not a conversion of ours, which stands as literal text.
Conversion ConversionAt(const wchar_t*& format) {
    const wchar_t* spec = format + 1;
    if (*spec == L'#') ++spec;
    Conversion kind = Conversion::None;
    if (*spec == L's' || *spec == L'S') kind = Conversion::Text;
    if (*spec == L'd') kind = Conversion::Decimal;
    if (*spec == L'x') kind = Conversion::Hex;
    if (kind != Conversion::None) format = spec + 1;
    return kind;
}

// The literal character at format, and the format after it; false at a conversion or the end.
bool LiteralAt(const wchar_t*& format, char& c) {
    if (*format == L'\0') return false;
    if (*format == L'%') {
        if (format[1] != L'%') {
            const wchar_t* probe = format;
            if (ConversionAt(probe) != Conversion::None) return false;
        } else {
            ++format;  // "%%" is one '%'
        }
    }
    c = static_cast<char>(*format++);
    return true;
}

// The bytes a number could span: what the writer's digits are made of.
size_t NumberLength(std::string_view text, Conversion kind) {
    size_t n = 0;
    if (kind == Conversion::Decimal) {
        if (n < text.size() && text[n] == '-') ++n;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    } else {
        if (text.substr(0, 2) == "0x") n = 2;
        while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) ++n;
    }
    return n;
}

// "%d": an optional minus, no leading zeros, within 32 bits. "%#x": "0", or "0x" and
// lowercase digits without leading zeros, within 32 bits.
bool Number(std::string_view text, Conversion kind, int64_t& value) {
    value = 0;
    if (kind == Conversion::Hex) {
        if (text == "0") return true;
        if (text.substr(0, 2) != "0x") return false;
        text.remove_prefix(2);
        if (text.empty() || text.size() > 8 || text[0] == '0') return false;
        for (char c : text) value = value << 4 | (c <= '9' ? c - '0' : c - 'a' + 10);
        return true;
    }
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 10 || (text[0] == '0' && (text.size() > 1 || negative))) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

// Walks the template's format and the line's bytes together; nothing is allocated unless a
// text is followed by more of the template than its last literal.
class LineMatcher {
public:
    LineMatcher(std::string_view bytes, std::initializer_list<std::optional<std::string_view>> known,
                bool numbersAsText)
        : bytes_(bytes), known_(known), numbersAsText_(numbersAsText) {}

    std::optional<LineMatch> Run(const wchar_t* format) {
        if (!From(format, 0, 0)) return std::nullopt;
        return match_;
    }

private:
    bool From(const wchar_t* format, size_t at, size_t field) {
        // The plain characters first, as most of a template is, without a look for a conversion.
        for (; *format != L'\0' && *format != L'%'; ++format, ++at) {
            if (at >= bytes_.size() || bytes_[at] != static_cast<char>(*format)) return false;
        }
        char c = 0;
        while (LiteralAt(format, c)) {
            if (at >= bytes_.size() || bytes_[at] != c) return false;
            ++at;
        }
        if (*format == L'\0') return at == bytes_.size();
        Conversion kind = ConversionAt(format);
        if (field >= kMaxLineFields) return false;
        if (numbersAsText_) kind = Conversion::Text;
        const std::string_view rest = bytes_.substr(at);
        auto take = [&](size_t length) {
            match_.fields_[field].text = rest.substr(0, length);
            return From(format, at + length, field + 1);
        };
        if (kind != Conversion::Text) {
            const size_t length = NumberLength(rest, kind);
            return length != 0 && Number(rest.substr(0, length), kind, match_.fields_[field].number) && take(length);
        }
        if (field < known_.size() && known_.begin()[field]) {
            const std::string_view value = *known_.begin()[field];
            return rest.substr(0, value.size()) == value && take(value.size());
        }
        // The literal that follows the text, and whether the template ends with it.
        std::string literal;
        const wchar_t* after = format;
        while (LiteralAt(after, c)) literal += c;
        if (*after == L'\0') return rest.size() >= literal.size() && take(rest.size() - literal.size());
        if (literal.empty()) {
            // Two conversions side by side: no template of the report has them, but the
            // longest text that lets the rest match is still the answer.
            for (size_t length = rest.size() + 1; length-- > 0;) {
                if (take(length)) return true;
            }
            return false;
        }
        // The text ends where its literal begins: only those places are tried, from the last,
        // so a line of any length is matched in a number of steps it bounds.
        for (size_t end = rest.rfind(literal); end != std::string_view::npos;
             end = end == 0 ? std::string_view::npos : rest.rfind(literal, end - 1)) {
            if (take(end)) return true;
        }
        return false;
    }

    std::string_view bytes_;
    std::initializer_list<std::optional<std::string_view>> known_;
    bool numbersAsText_;
    LineMatch match_;
};

std::optional<LineMatch> MatchLine(const ReportLine& line, std::string_view bytes,
                                   std::initializer_list<std::optional<std::string_view>> known) {
    return LineMatcher(bytes, known, false).Run(line.format);
}

bool ResemblesLine(const ReportLine& line, std::string_view bytes) {
    bool numbers = false;
    for (const wchar_t* p = line.format; *p != L'\0' && !numbers;) {
        char c = 0;
        if (!LiteralAt(p, c)) numbers = ConversionAt(p) != Conversion::Text;
    }
    // Without a number the template resembles only the lines it matches.
    return numbers ? LineMatcher(bytes, {}, true).Run(line.format).has_value() : MatchLine(line, bytes).has_value();
}

std::string LineTemplateText(const ReportLine& line) {
    std::string text;
    for (const wchar_t* p = line.format; *p != L'\0'; ++p) text += static_cast<char>(*p);
    return text;
}

}  // namespace quorvel
