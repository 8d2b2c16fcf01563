/*
 * Turns a probe's abnormal end into the cause text of a report line and reads that text back.
 * ProbeEndCause writes a fixed prefix followed by the code, in decimal for signals and exit codes
 * and in lowercase hex for exceptions. ProbeEndFromCause matches the same prefixes and accepts
 * only digits in the form the writer produces, so a round trip returns the outcome and code but
 * never a step.
 */
#include "probe/probe_end.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr std::string_view kSignal = "signal ";
constexpr std::string_view kException = "exception 0x";
constexpr std::string_view kExitCode = "exit code ";
constexpr std::string_view kBadAnswer = "bad answer";

// Fills eight digits from the right; AsNeeded then strips leading zeros but keeps at least one:
// 0x5 gives "00000005" or "5", and 0 gives "00000000" or "0".
std::string Hex(uint32_t value, ExceptionDigits width) {
    std::string digits(8, '0');
    for (size_t i = 8; i-- > 0; value >>= 4) digits[i] = "0123456789abcdef"[value & 0xF];
    if (width == ExceptionDigits::AsNeeded) digits.erase(0, std::min(digits.find_first_not_of('0'), size_t{7}));
    return digits;
}

// Only what the formatter writes: plain digits, no sign, no leading zero, within 32 bits.
std::optional<uint32_t> Number(std::string_view text, uint32_t base, size_t maxDigits) {
    // Decimal refuses a leading zero, as std::to_string never writes one, while hex allows it
    // because the Eight spelling pads with zeros. Ten decimal digits cover 4294967295.
    if (text.empty() || text.size() > maxDigits || (base == 10 && text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // The value is held in 64 bits, so with at most ten digits it cannot wrap before this
        // check rejects anything above 32 bits.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<ProbeEnd> EndOf(ProbeEnd::Outcome outcome, std::optional<uint32_t> code) {
    // A code that failed to parse makes the whole cause unreadable rather than reading as code 0.
    if (!code) return std::nullopt;
    ProbeEnd end;
    end.outcome = outcome;
    end.code = *code;
    return end;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string ProbeEndCause(const ProbeEnd& end, ExceptionDigits digits) {
    switch (end.outcome) {
        case ProbeEnd::Outcome::Signal: return std::string(kSignal) + std::to_string(end.code);
        case ProbeEnd::Outcome::Exception: return std::string(kException) + Hex(end.code, digits);
        case ProbeEnd::Outcome::ExitCode: return std::string(kExitCode) + std::to_string(end.code);
        case ProbeEnd::Outcome::BadAnswer: return std::string(kBadAnswer);
        case ProbeEnd::Outcome::Completed:
        case ProbeEnd::Outcome::TimedOut: break;
    }
    return {};
}

std::optional<ProbeEnd> ProbeEndFromCause(std::string_view cause) {
    // ProbeEndCause writes no code for a bad answer, so the code always reads back as 0.
    if (cause == kBadAnswer) return EndOf(ProbeEnd::Outcome::BadAnswer, 0u);
    if (StartsWith(cause, kSignal)) return EndOf(ProbeEnd::Outcome::Signal, Number(cause.substr(kSignal.size()), 10, 10));
    if (StartsWith(cause, kExitCode)) {
        return EndOf(ProbeEnd::Outcome::ExitCode, Number(cause.substr(kExitCode.size()), 10, 10));
    }
    // Fewer than eight digits: the OpenGL section's spelling.
    if (StartsWith(cause, kException)) {
        // Up to eight lowercase hex digits, so both the padded and the short spelling parse;
        // uppercase digits are refused.
        return EndOf(ProbeEnd::Outcome::Exception, Number(cause.substr(kException.size()), 16, 8));
    }
    return std::nullopt;
}

}  // namespace quorvel
