/*
 * Parses and converts text. A wcstol-like decimal reader takes either ASCII or Microsoft's white
 * space and digits. Beside it are in-place lowering, bounded copying, UTF-8 to and from wide text,
 * and a path encoding that keeps every byte. DecodeUtf8 feeds both WidenUtf8 and PathFromBytes,
 * while the code-point walker and AppendUtf8 feed both NarrowUtf8 and PathBytes. The path pair
 * differs only in the bytes that are not UTF-8: each becomes a lone low surrogate instead of
 * U+FFFD, so the round trip returns the same bytes.
 */
#include "common/text.h"

#include <cwctype>

namespace quorvel {

namespace {

// Space, plus tab through carriage return (9 to 13).
bool IsAsciiSpace(uint32_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The zero of each run of ten decimal digits Microsoft's wcstol reads, in ascending order.
constexpr uint32_t kMicrosoftDigitZeros[] = {
    0x0030,  // ASCII
    0x0660,  // Arabic-Indic
    0x06F0,  // extended Arabic-Indic
    0x0966,  // Devanagari
    0x09E6,  // Bengali
    0x0A66,  // Gurmukhi
    0x0AE6,  // Gujarati
    0x0B66,  // Oriya
    0x0C66,  // Telugu
    0x0CE6,  // Kannada
    0x0D66,  // Malayalam
    0x0E50,  // Thai
    0x0ED0,  // Lao
    0x0F20,  // Tibetan
    0x1040,  // Myanmar
    0x17E0,  // Khmer
    0x1810,  // Mongolian
    0xFF10,  // full-width
};

}  // namespace

bool IsMicrosoftSpace(uint32_t c) {
    return IsAsciiSpace(c) || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int MicrosoftDigitValue(uint32_t c) {
    // The zeros ascend, so the first zero above c ends the search. For example, 0x1819 is 9 past
    // 0x1810, while 0x181A lies beyond that run and below 0xFF10, so it gives -1.
    for (const uint32_t zero : kMicrosoftDigitZeros) {
        if (c < zero) return -1;
        if (c < zero + 10) return static_cast<int>(c - zero);
    }
    return -1;
}

// Skips white space of the chosen set, takes at most one sign and then reads digits; white space
// after the sign stops the read, so "- 5" gives 0.
int32_t ParseDecimal(const wchar_t* text, DecimalSet set) {
    if (text == nullptr) return 0;
    const bool microsoft = set == DecimalSet::Microsoft;
    const auto digit = [microsoft](wchar_t c) {
        const uint32_t u = static_cast<uint32_t>(c);
        if (microsoft) return MicrosoftDigitValue(u);
        return u >= L'0' && u <= L'9' ? static_cast<int>(u - L'0') : -1;
    };
    const wchar_t* p = text;
    while (microsoft ? IsMicrosoftSpace(static_cast<uint32_t>(*p)) : IsAsciiSpace(static_cast<uint32_t>(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    int64_t value = 0;
    // A negative number may reach 2147483648, one past the positive limit, so that -2147483648
    // fits after negation; the 64-bit value holds it without overflow.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    // The terminator is no digit in either set, so the loop never reads past it.
    for (int d = digit(*p); d >= 0; d = digit(*++p)) {
        // At the limit the value stops growing, but the remaining digits are still consumed. For
        // example, "2147483648" reaches 214748364, then 2147483648, which is clamped to
        // 2147483647.
        if (value < limit) {
            value = value * 10 + d;
            if (value > limit) value = limit;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

void LowerAscii(wchar_t* text) {
    if (text == nullptr) return;
    for (; *text != L'\0'; ++text) {
        // Adding 0x20 maps A-Z onto a-z; accented and other capitals are left as they are.
        if (*text >= L'A' && *text <= L'Z') *text = static_cast<wchar_t>(*text + 0x20);
    }
}

void CopyTruncated(wchar_t* dest, size_t capacity, const wchar_t* source) {
    if (dest == nullptr || capacity == 0) return;
    size_t i = 0;
    if (source != nullptr) {
        // Stops one short of capacity so the terminator always fits; a null source yields an empty
        // string.
        for (; i + 1 < capacity && source[i] != L'\0'; ++i) dest[i] = source[i];
    }
    dest[i] = L'\0';
}

namespace {

}  // namespace

// Reports a length even on failure, so every caller can advance past what it read.
bool DecodeUtf8(const std::string& bytes, size_t i, uint32_t& cp, size_t& length, bool allowSurrogates) {
    const size_t n = bytes.size();
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1F;
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0F;
        extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07;
        extra = 3;
    } else {
        // Continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5-0xFF never start a
        // sequence, so one byte is spent.
        length = 1;
        return false;
    }
    size_t j = 1;
    // Stops at the end of bytes or at the first byte that is not 10xxxxxx; j then counts the lead
    // plus the continuations taken.
    for (; j <= extra && i + j < n; ++j) {
        const unsigned char c = static_cast<unsigned char>(bytes[i + j]);
        if ((c & 0xC0) != 0x80) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    length = j;
    // Two-byte leads start at 0xC2, so they cannot be overlong, but three- and four-byte forms
    // can. For example, E0 80 AF decodes to 0x2F and fails.
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    // j <= extra means a continuation was missing. For example, a trailing E2 82 fails with length
    // 2, which WidenUtf8 turns into a single U+FFFD.
    return !(j <= extra || overlong || cp > 0x10FFFF || (!allowSurrogates && cp >= 0xD800 && cp <= 0xDFFF));
}

namespace {

void AppendWide(std::wstring& out, uint32_t cp) {
    // With a 16-bit wchar_t, a code point above U+FFFF becomes a high/low surrogate pair; with a
    // 32-bit one it is stored whole.
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

// Walks wide text by code point, a surrogate pair counted as one; a lone surrogate is given as
// it stands.
template <typename Visit>
void ForEachCodePoint(const std::wstring& text, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        visit(cp);
    }
}

// Escaped bytes land on U+DC80-U+DCFF. A decoded character never becomes one of these, because
// PathFromBytes decodes without surrogates and the walker rejoins pairs before PathBytes looks.
constexpr uint32_t kEscapedByteBase = 0xDC00;

}  // namespace

// Picks one to four bytes by range. Callers keep cp at or below U+10FFFF, which NarrowUtf8 and
// PathBytes ensure by mapping larger values to U+FFFD.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


std::wstring WidenUtf8(const std::string& bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        // A failed sequence advances by its reported length, so a cut sequence gives one U+FFFD
        // rather than one per byte; "a\xFF" "b" gives a, U+FFFD, b.
        AppendWide(out, DecodeUtf8(bytes, i, cp, length, false) ? cp : 0xFFFD);
        i += length;
    }
    return out;
}

std::string NarrowUtf8(const std::wstring& text) {
    std::string out;
    ForEachCodePoint(text, [&](uint32_t cp) {
        // Lone surrogates, and values above U+10FFFF that a 32-bit wchar_t can hold, become
        // U+FFFD.
        AppendUtf8(out, (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ? 0xFFFD : cp);
    });
    return out;
}

std::wstring PathFromBytes(const std::string& bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        // A failure escapes only its first byte, and the next byte is tried afresh. So C0 AF
        // becomes two escapes, and so does a trailing E2 82.
        if (DecodeUtf8(bytes, i, cp, length, false)) {
            AppendWide(out, cp);
            i += length;
        } else {
            out += static_cast<wchar_t>(kEscapedByteBase + static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

std::string PathBytes(const std::wstring& path) {
    std::string out;
    ForEachCodePoint(path, [&](uint32_t cp) {
        // Only bytes 0x80-0xFF are ever escaped: every ASCII byte is a character of its own.
        if (cp >= kEscapedByteBase + 0x80 && cp <= kEscapedByteBase + 0xFF) {
            out += static_cast<char>(cp - kEscapedByteBase);
        } else {
            AppendUtf8(out, (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ? 0xFFFD : cp);
        }
    });
    return out;
}

std::wstring LongPathForm(const std::wstring& fullPath) {
    // MAX_PATH counts the terminator.
    constexpr size_t kMaxPlainPath = 259;
    // "C:\" plus 256 characters is 259 long and stays plain; one character more gets the prefix.
    if (fullPath.size() <= kMaxPlainPath || fullPath.rfind(L"\\\\?\\", 0) == 0 || fullPath.rfind(L"\\\\.\\", 0) == 0) {
        return fullPath;
    }
    // A drive path starts with a letter, a colon and a backslash. A relative path matches neither
    // this nor the network test, so it comes back unchanged.
    const bool drive = fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\' &&
                       ((fullPath[0] >= L'A' && fullPath[0] <= L'Z') || (fullPath[0] >= L'a' && fullPath[0] <= L'z'));
    if (drive) return L"\\\\?\\" + fullPath;
    // The two leading backslashes give way to the prefix: \\server\share becomes
    // \\?\UNC\server\share.
    if (fullPath.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return fullPath;
}

}  // namespace quorvel
