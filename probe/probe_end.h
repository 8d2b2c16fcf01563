// How a driver probe ended, as one value from the supervisor that watched it, through the run
// record and the capture, to the report that shows it and the support tool that reads the
// report back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fields.h"

namespace quorvel {

// A step of a probe in the probe's own numbering: which step, and which device or display it
// concerned (the Vulkan probe's VkStep and device index, the OpenGL probe's display marks).
struct ProbeStep {
    uint32_t step = 0;
    uint32_t index = 0;
    bool operator==(const ProbeStep& other) const { return step == other.step && index == other.index; }
};
template <typename V, typename S, fields::Of<S, ProbeStep> = 0>
void Fields(V& visit, S& s) {
    visit("step", s.step);
    visit("index", s.index);
}

struct ProbeEnd {
    enum class Outcome : uint8_t {
        Completed,  // ended on its own: every answer arrived
        Signal,     // killed by a signal (Linux); code: its number
        Exception,  // ended by an exception (Windows); code: the exception code
        ExitCode,   // ended before its answers were complete; code: its exit code
        BadAnswer,  // its answers were malformed, out of order or incomplete
        TimedOut,   // not finished within the time allowed: it was killed
    };
    Outcome outcome = Outcome::Completed;
    uint32_t code = 0;
    // The step it was in: the last step it began whose answers never arrived. None when it
    // completed, stopped between steps, or the end was read back from a report.
    std::optional<ProbeStep> step;

    bool Abnormal() const { return outcome != Outcome::Completed; }
    bool operator==(const ProbeEnd& other) const {
        return outcome == other.outcome && code == other.code && step == other.step;
    }
};
inline fields::Names FieldNames(ProbeEnd::Outcome) {
    static const char* const names[] = {"completed", "signal", "exception", "exit code", "bad answer", "no answer"};
    return names;
}
// The one form of every probe's end in a capture (from capture version 2 on).
template <typename V, typename S, fields::Of<S, ProbeEnd> = 0>
void Fields(V& visit, S& e) {
    visit("outcome", e.outcome);
    visit("code", e.code);
    visit("step", e.step, fields::Spec().CapturedOnlyWhen(e.step.has_value()));
}
// A probe's end as a member "end" of its outcome: null when it completed, its form otherwise. A
// completed end in that form is refused: it would read back as a different document.
template <typename V, typename E>
void VisitProbeEnd(V& visit, E& end) {
    std::optional<ProbeEnd> abnormal;
    if (end.Abnormal()) abnormal = end;
    visit("end", abnormal);
    if constexpr (V::kReads) {
        if (abnormal && !abnormal->Abnormal()) return visit.Fail("end.outcome", "not an abnormal end");
        end = abnormal.value_or(ProbeEnd{});
    }
}

// How an exception code is spelled: the Vulkan section has always padded it to eight hex
// digits, the OpenGL section never has; reports already written keep both spellings, and for
// every code Windows raises in practice (0x10000000 and above) the two are the same.
enum class ExceptionDigits : uint8_t { Eight, AsNeeded };

// The cause of a "crashed (...)" line: "signal 11", "exception 0xc0000005", "exit code 3",
// "bad answer". Empty for Completed and TimedOut, which have none.
std::string ProbeEndCause(const ProbeEnd& end, ExceptionDigits digits = ExceptionDigits::Eight);

// The end a cause stands for (without a step); none for a text ProbeEndCause never writes.
std::optional<ProbeEnd> ProbeEndFromCause(std::string_view cause);

}  // namespace quorvel
