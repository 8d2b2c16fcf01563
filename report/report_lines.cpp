#include "report/report_lines.h"

#include <vector>

namespace quorvel {

// One piece of a template: literal text, or a conversion.
struct TemplatePiece {
    enum class Kind { Literal, Text, Decimal, Hex };
    Kind kind = Kind::Literal;
    std::string literal;  // Literal: ASCII, as the report's bytes hold it
};

class LineMatcher {
public:
    LineMatcher(const ReportLine& line, std::string_view bytes,
                std::initializer_list<std::optional<std::string_view>> known, bool numbersAsText = false)
        : bytes_(bytes), known_(known) {
        Split(line.format);
        if (numbersAsText) {
            for (TemplatePiece& piece : pieces_) {
                if (piece.kind != TemplatePiece::Kind::Literal) piece.kind = TemplatePiece::Kind::Text;
            }
        }
    }

    std::optional<LineMatch> Run() {
        if (!fits_ || !From(0, 0, 0)) return std::nullopt;
        return match_;
    }

private:
    void Split(const wchar_t* format) {
        for (const wchar_t* p = format; *p != L'\0'; ++p) {
            TemplatePiece::Kind kind = TemplatePiece::Kind::Literal;
            wchar_t literal = *p;
            if (*p == L'%') {
                const wchar_t* spec = p + 1;
                if (*spec == L'#') ++spec;
                if (*spec == L'%') {
                    p = spec;
                } else if (*spec == L's' || *spec == L'S') {
                    kind = TemplatePiece::Kind::Text;
                } else if (*spec == L'd') {
                    kind = TemplatePiece::Kind::Decimal;
                } else if (*spec == L'x') {
                    kind = TemplatePiece::Kind::Hex;
                }
                if (kind != TemplatePiece::Kind::Literal) p = spec;
            }
            if (kind == TemplatePiece::Kind::Literal) {
                if (pieces_.empty() || pieces_.back().kind != TemplatePiece::Kind::Literal) pieces_.push_back({});
                pieces_.back().literal += static_cast<char>(literal);
            } else {
                pieces_.push_back({kind, {}});
                if (++fields_ > kMaxLineFields) fits_ = false;
            }
        }
    }

    // Matches pieces from piece on against bytes from at; field is the next field's number.
    bool From(size_t piece, size_t at, size_t field) {
        if (piece == pieces_.size()) return at == bytes_.size();
        const TemplatePiece& p = pieces_[piece];
        const std::string_view rest = bytes_.substr(at);
        switch (p.kind) {
        case TemplatePiece::Kind::Literal:
            return rest.substr(0, p.literal.size()) == p.literal && From(piece + 1, at + p.literal.size(), field);
        case TemplatePiece::Kind::Decimal:
        case TemplatePiece::Kind::Hex: {
            const size_t length = NumberLength(rest, p.kind);
            if (length == 0 || !Number(rest.substr(0, length), p.kind, match_.fields_[field].number)) return false;
            match_.fields_[field].text = rest.substr(0, length);
            return From(piece + 1, at + length, field + 1);
        }
        case TemplatePiece::Kind::Text: break;
        }
        auto take = [&](size_t length) {
            match_.fields_[field].text = rest.substr(0, length);
            return From(piece + 1, at + length, field + 1);
        };
        if (field < known_.size() && known_.begin()[field]) {
            const std::string_view value = *known_.begin()[field];
            return rest.substr(0, value.size()) == value && take(value.size());
        }
        const bool last = piece + 1 == pieces_.size();
        if (last) return take(rest.size());
        const TemplatePiece& next = pieces_[piece + 1];
        if (next.kind != TemplatePiece::Kind::Literal) {
            // Two conversions side by side: no template of the report has them, but the
            // longest text that lets the rest match is still the answer.
            for (size_t length = rest.size() + 1; length-- > 0;) {
                if (take(length)) return true;
            }
            return false;
        }
        // The text ends where its following literal begins: only those places are tried, from
        // the last, so a line of any length is matched in a number of steps it bounds.
        if (piece + 2 == pieces_.size()) {
            return rest.size() >= next.literal.size() && take(rest.size() - next.literal.size());
        }
        for (size_t end = rest.rfind(next.literal); end != std::string_view::npos;
             end = end == 0 ? std::string_view::npos : rest.rfind(next.literal, end - 1)) {
            if (take(end)) return true;
        }
        return false;
    }

    // The bytes a number could span: what the writer's digits are made of.
    static size_t NumberLength(std::string_view text, TemplatePiece::Kind kind) {
        size_t n = 0;
        if (kind == TemplatePiece::Kind::Decimal) {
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
    static bool Number(std::string_view text, TemplatePiece::Kind kind, int64_t& value) {
        value = 0;
        if (kind == TemplatePiece::Kind::Hex) {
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

    std::string_view bytes_;
    std::initializer_list<std::optional<std::string_view>> known_;
    std::vector<TemplatePiece> pieces_;
    size_t fields_ = 0;
    bool fits_ = true;
    LineMatch match_;
};

std::optional<LineMatch> MatchLine(const ReportLine& line, std::string_view bytes,
                                   std::initializer_list<std::optional<std::string_view>> known) {
    return LineMatcher(line, bytes, known).Run();
}

bool ResemblesLine(const ReportLine& line, std::string_view bytes) {
    return LineMatcher(line, bytes, {}, true).Run().has_value();
}

std::string LineTemplateText(const ReportLine& line) {
    std::string text;
    for (const wchar_t* p = line.format; *p != L'\0'; ++p) text += static_cast<char>(*p);
    return text;
}

}  // namespace quorvel
