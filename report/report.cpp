/*
 * Formats report text from a format string and an array of ReportArg, turns it into the report's
 * bytes and passes them to a file, to standard output or to nowhere. FormatReportV and
 * FormatReportLineV both go through Format. Format walks the format once, copies plain characters,
 * and takes one argument for each %s, %S, %d, %u or %x. AppendString, AppendDecimal and AppendHex
 * write the values, and the sinks run EncodeReportBytes on every piece before handing it to
 * report_file.
 */
#include "report/report.h"

#include "report/report_file.h"

namespace quorvel {
namespace {

void AppendDecimal(std::wstring& out, int64_t value, int minDigits) {
    wchar_t digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the most negative int64 representable: 0 - 2^63 wraps
    // to 2^63.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n < minDigits) digits[n++] = L'0';
    if (negative) out += L'-';
    while (n > 0) out += digits[--n];
}

void AppendHex(std::wstring& out, uint32_t value) {
    // Zero is written as a bare 0, without the 0x prefix.
    if (value == 0) {
        out += L'0';
        return;
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    wchar_t digits[8];
    int n = 0;
    while (value != 0) {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    }
    out += L"0x";
    while (n > 0) out += digits[--n];
}

// A control character of an outside text, which could end or forge a line.
wchar_t OnItsLine(wchar_t unit) {
    const uint32_t u = static_cast<uint32_t>(unit);
    return u < 0x20 || u == 0x7F ? L'?' : unit;
}

void AppendString(std::wstring& out, const ReportArg& arg, bool oneLine) {
    switch (arg.kind) {
    case ReportArg::Kind::Wide:
        if (arg.wide == nullptr) {
            out += L"(null)";
        } else if (oneLine) {
            for (const wchar_t* p = arg.wide; *p != L'\0'; ++p) out += OnItsLine(*p);
        } else {
            out += arg.wide;
        }
        break;
    case ReportArg::Kind::Narrow:
        if (arg.narrow == nullptr) {
            out += L"(null)";
        } else {
            for (const char* p = arg.narrow; *p != '\0'; ++p) {
                // Each byte becomes the code unit of its own value, so bytes above 0x7F are not
                // decoded as UTF-8.
                const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(*p));
                out += oneLine ? OnItsLine(unit) : unit;
            }
        }
        break;
    default:
        // A number given where a string was expected is written in decimal.
        AppendDecimal(out, arg.number, 1);
        break;
    }
}

int64_t NumberOf(const ReportArg& arg) {
    // A string argument given to a numeric conversion counts as 0.
    return (arg.kind == ReportArg::Kind::Signed || arg.kind == ReportArg::Kind::Unsigned) ? arg.number : 0;
}

std::wstring Format(const wchar_t* format, const ReportArg* args, size_t count, bool oneLine);

}  // namespace

std::wstring FormatReportV(const wchar_t* format, const ReportArg* args, size_t count) {
    return Format(format, args, count, false);
}

std::wstring FormatReportLineV(const wchar_t* format, const ReportArg* args, size_t count) {
    return Format(format, args, count, true) + L"\n";
}

namespace {

std::wstring Format(const wchar_t* format, const ReportArg* args, size_t count, bool oneLine) {
    std::wstring out;
    if (format == nullptr) return out;
    size_t next = 0;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        const wchar_t* spec = p + 1;
        bool alternate = false;
        int minDigits = 1;
        if (*spec == L'#') {
            alternate = true;
            ++spec;
        }
        // Only a single width digit is read: %02d pads to two digits, while %012d is not a
        // conversion and comes out exactly as written.
        if (spec[0] == L'0' && spec[1] >= L'1' && spec[1] <= L'9') {
            minDigits = spec[1] - L'0';
            spec += 2;
        }
        const wchar_t conversion = *spec;
        if (conversion == L'%') {
            out += L'%';
            p = spec;
            continue;
        }
        if (conversion != L's' && conversion != L'S' && conversion != L'd' && conversion != L'x' &&
            conversion != L'u') {
            // Not a conversion of ours: written as it stands.
            out += L'%';
            // p is not advanced, so the characters after the percent sign, including any # or
            // width, are copied as plain text.
            continue;
        }
        p = spec;
        // When no argument is left, the conversion writes nothing and the format goes on.
        if (next >= count) continue;
        const ReportArg& arg = args[next++];
        switch (conversion) {
        case L's':
        case L'S':
            AppendString(out, arg, oneLine);
            break;
        case L'd':
            // The value is cut to 32 bits first, so an unsigned 4294967295 prints as -1.
            AppendDecimal(out, static_cast<int32_t>(NumberOf(arg)), minDigits);
            break;
        case L'u':
            AppendDecimal(out, static_cast<uint32_t>(NumberOf(arg)), minDigits);
            break;
        case L'x':
            if (alternate) {
                AppendHex(out, static_cast<uint32_t>(NumberOf(arg)));
            } else {
                std::wstring hex;
                AppendHex(hex, static_cast<uint32_t>(NumberOf(arg)));
                // Without # the 0x is removed: 255 gives 0xff, then ff, and 0 stays 0; a width is
                // ignored for hex.
                out += hex.size() > 2 && hex[1] == L'x' ? hex.substr(2) : hex;
            }
            break;
        }
    }
    return out;
}

}  // namespace

std::string EncodeReportBytes(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (wchar_t c : text) {
        const uint32_t unit = static_cast<uint32_t>(c);
        // Each line feed becomes CR LF, so a text of n units with k line feeds yields n + k bytes.
        if (unit == 0x0A) {
            bytes += "\r\n";
        } else if (unit <= 0xFF) {
            bytes += static_cast<char>(unit);
        } else if (unit > 0xFFFF) {
            bytes += "??";  // one per UTF-16 half, as on Windows
        } else {
            // Code units from 0x100 to 0xFFFF, surrogate halves included, each become a single ?.
            bytes += '?';
        }
    }
    return bytes;
}

ReportFileSink::ReportFileSink(const std::wstring& name) : file_(report_file::Open(name)) {}

ReportFileSink::~ReportFileSink() {
    // A sink whose file did not open holds kNoFile, so it has nothing to close and its Write does
    // nothing.
    if (file_ != report_file::kNoFile) report_file::Close(file_);
}

bool ReportFileSink::opened() const { return file_ != report_file::kNoFile; }

void ReportFileSink::Write(const std::wstring& text) {
    if (file_ != report_file::kNoFile) report_file::Write(file_, EncodeReportBytes(text));
}

void StandardOutputSink::Write(const std::wstring& text) { report_file::WriteStandardOutput(EncodeReportBytes(text)); }

}  // namespace quorvel
