// The report: one formatter for every line, the exact bytes it puts on disk, and the sinks the
// renderers write to.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// One argument of a report format. Built implicitly from the values the callers pass,
// so a format never reads a value of the wrong type off a va_list.
struct ReportArg {
    enum class Kind { Wide, Narrow, Signed, Unsigned };
    Kind kind;
    const wchar_t* wide = nullptr;
    const char* narrow = nullptr;
    int64_t number = 0;

    ReportArg(const wchar_t* s) : kind(Kind::Wide), wide(s) {}
    ReportArg(wchar_t* s) : kind(Kind::Wide), wide(s) {}
    ReportArg(const std::wstring& s) : kind(Kind::Wide), wide(s.c_str()) {}
    ReportArg(const char* s) : kind(Kind::Narrow), narrow(s) {}
    ReportArg(char* s) : kind(Kind::Narrow), narrow(s) {}
    ReportArg(const unsigned char* s) : kind(Kind::Narrow), narrow(reinterpret_cast<const char*>(s)) {}
    ReportArg(int v) : kind(Kind::Signed), number(v) {}
    ReportArg(long v) : kind(Kind::Signed), number(static_cast<int32_t>(v)) {}
    ReportArg(unsigned v) : kind(Kind::Unsigned), number(v) {}
    ReportArg(unsigned long v) : kind(Kind::Unsigned), number(static_cast<uint32_t>(v)) {}
    ReportArg(bool v) : kind(Kind::Signed), number(v ? 1 : 0) {}
};

// Formats into wide text. Conversions: %s wide string, %S narrow string (each byte becomes
// the code unit of the same value), %d signed 32-bit decimal, %02d at least two digits,
// %#x lowercase hex with 0x (0 as a bare 0), %% a percent sign. A null string is "(null)".
// A conversion given an argument of another kind, or no argument, still writes something
// defined: a number where a string was expected is written as the number, a missing
// argument as nothing.
std::wstring FormatReportV(const wchar_t* format, const ReportArg* args, size_t count);

// As FormatReportV, for one line of the report: each character of an argument text below 0x20,
// and 0x7F, is written as "?" (the texts come from outside and must not break the line), and a
// line feed ends it. (report_lines.h)
std::wstring FormatReportLineV(const wchar_t* format, const ReportArg* args, size_t count);

template <typename... Args>
std::wstring FormatReport(const wchar_t* format, const Args&... args) {
    const ReportArg list[] = {ReportArg(args)..., ReportArg(0)};
    return FormatReportV(format, list, sizeof...(Args));
}

// The byte table of the report: code units up to 0xFF as that byte, a line feed as CR LF,
// anything else (each half of a surrogate pair, or a code point above 0xFFFF where wchar_t
// is 32 bits, counted as its two UTF-16 halves) as "?".
std::string EncodeReportBytes(const std::wstring& text);

// Where a renderer's text goes: each Write is the next piece of the report, in the report's
// byte table (EncodeReportBytes). Renderers write to the sink they are handed and know nothing
// of where it leads.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void Write(const std::wstring& text) = 0;
};

// The report file of a run: each piece reaches the file before Write returns, so a crash
// inside a driver later on loses nothing already written. "nul" is the null device. A file
// that cannot be opened discards the report.
class ReportFileSink : public ReportSink {
public:
    explicit ReportFileSink(const std::wstring& name);
    ~ReportFileSink() override;
    ReportFileSink(const ReportFileSink&) = delete;
    ReportFileSink& operator=(const ReportFileSink&) = delete;

    bool opened() const;
    void Write(const std::wstring& text) override;

private:
    intptr_t file_;
};

// The standard output the process was started with (where a report goes before its file is
// open, and where a replay without a file name writes); each piece at once.
class StandardOutputSink : public ReportSink {
public:
    void Write(const std::wstring& text) override;
};

// Collects the report's bytes, for a program that reads them back itself.
class CollectingReportSink : public ReportSink {
public:
    void Write(const std::wstring& text) override { bytes_ += EncodeReportBytes(text); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Keeps nothing: a run whose report nobody reads.
class NullReportSink : public ReportSink {
public:
    void Write(const std::wstring&) override {}
};

}  // namespace quorvel
