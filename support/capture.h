// A capture: everything one machine's run gathered (the settings file as read, the adapters,
// the driver probes' answers and how they ended, the computer name, the time and the remote
// flag) and nothing decided, so the decisions and the renderer can run on it anywhere, with
// the machine's own settings or with others.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/probe_source.h"
#include "app/run_record.h"

namespace quorvel::support {

// The capture document's format, which it writes; a reader reads it and the earlier ones and
// refuses every other. Version 1 wrote each probe's end in a form of its own (see
// Version1GlOutcome and Version1VkOutcome); version 2 writes every probe's end in one form.
constexpr int kCaptureFormatVersion = 2;
constexpr int kOldestCaptureFormatVersion = 1;
// A capture document is read up to this size; a larger file is refused. (The settings file
// alone may hold 16 MiB, a third more as base64.)
constexpr size_t kMaxCaptureBytes = 64u << 20;

// How version-1 captures wrote an abnormal end of the OpenGL probe: how it stopped, whether the
// context's answers had arrived, and the step it was in when that is known (the earliest
// captures have none).
struct Version1GlEnd {
    struct Stop {
        ProbeEnd::Outcome kind = ProbeEnd::Outcome::BadAnswer;
        uint32_t code = 0;
    };
    Stop stop;
    bool answersArrived = false;
    std::optional<ProbeStep> step;
};
template <typename V, typename S, fields::Of<S, Version1GlEnd::Stop> = 0>
void Fields(V& visit, S& s) {
    visit("kind", s.kind);
    visit("code", s.code);
}
template <typename V, typename S, fields::Of<S, Version1GlEnd> = 0>
void Fields(V& visit, S& f) {
    visit("stop", f.stop);
    visit("answersArrived", f.answersArrived);
    visit("step", f.step, fields::Spec().CapturedOnlyWhen(f.step.has_value()));
}
// How version-1 captures wrote an abnormal end of the Vulkan probe: the kind of its line, the
// cause the line shows, and the step it was in when that is known.
struct Version1VkEnd {
    enum class Kind : uint8_t { Crashed, NoAnswer };
    Kind kind = Kind::Crashed;
    std::string detail;
    std::optional<ProbeStep> step;
};
inline fields::Names FieldNames(Version1VkEnd::Kind) {
    static const char* const names[] = {"crashed", "no answer"};
    return names;
}
template <typename V, typename S, fields::Of<S, Version1VkEnd> = 0>
void Fields(V& visit, S& f) {
    visit("kind", f.kind);
    visit("detail", f.detail, fields::Most(256));
    visit("step", f.step, fields::Spec().CapturedOnlyWhen(f.step.has_value()));
}
// The outcomes as a version-1 capture holds them. A capture read from version 1 is written
// back in it, byte for byte; a new one is written in the current version.
template <typename O>
struct Version1GlOutcome {
    O& outcome;
};
template <typename V, typename O>
void Fields(V& visit, const Version1GlOutcome<O>& v1) {
    O& o = v1.outcome;
    Fields(visit, o.answers);
    std::optional<Version1GlEnd> abnormal;
    if (o.end.Abnormal()) abnormal = Version1GlEnd{{o.end.outcome, o.end.code}, o.answersArrived, o.end.step};
    visit("abnormal", abnormal);
    if constexpr (V::kReads) {
        o.end = abnormal ? ProbeEnd{abnormal->stop.kind, abnormal->stop.code, abnormal->step} : ProbeEnd{};
        o.answersArrived = !abnormal || abnormal->answersArrived;
        if (abnormal && !o.end.Abnormal()) visit.Fail("abnormal.stop.kind", "not an abnormal end");
    }
}
template <typename O>
struct Version1VkOutcome {
    O& outcome;
};
template <typename V, typename O>
void Fields(V& visit, const Version1VkOutcome<O>& v1) {
    O& o = v1.outcome;
    Fields(visit, o.answers);
    std::optional<Version1VkEnd> abnormal;
    if (o.end.Abnormal()) {
        const bool timedOut = o.end.outcome == ProbeEnd::Outcome::TimedOut;
        abnormal = Version1VkEnd{timedOut ? Version1VkEnd::Kind::NoAnswer : Version1VkEnd::Kind::Crashed,
                                 ProbeEndCause(o.end), o.end.step};
    }
    visit("abnormal", abnormal);
    if constexpr (V::kReads) {
        o.end = ProbeEnd{};
        if (!abnormal) return;
        if (abnormal->kind == Version1VkEnd::Kind::NoAnswer) {
            o.end.outcome = ProbeEnd::Outcome::TimedOut;
        } else if (const std::optional<ProbeEnd> end = ProbeEndFromCause(abnormal->detail)) {
            o.end = *end;
        } else {
            return visit.Fail("abnormal.detail", "not the cause of a probe's end");
        }
        o.end.step = abnormal->step;
    }
}

struct Capture {
    int version = kCaptureFormatVersion;  // the document's, in which it is written back
    std::string platform;  // "linux" or "windows": whose rules read the settings texts
    LocalTime time;
    std::wstring computer;
    bool remote = false;
    SettingsAnswers settings;
    AdapterAnswers adapters;
    GlProbeOutcome gl;
    VkProbeOutcome vulkan;
};
// The document's fields after its format, version and platform.
template <typename V, typename S, fields::Of<S, Capture> = 0>
void Fields(V& visit, S& c) {
    visit("computer", c.computer, fields::Most(256));
    visit("time", c.time);
    visit("remote", c.remote);
    visit("settings", c.settings);
    visit("adapters", c.adapters);
    if (c.version == 1) {
        const Version1GlOutcome<std::remove_reference_t<decltype((c.gl))>> gl{c.gl};
        visit("opengl", gl);
        const Version1VkOutcome<std::remove_reference_t<decltype((c.vulkan))>> vulkan{c.vulkan};
        visit("vulkan", vulkan);
        return;
    }
    visit("opengl", c.gl);
    visit("vulkan", c.vulkan);
}

// "linux" or "windows": the platform this program was built for.
const char* ThisPlatform();

// The settings file quorvel reads on this machine: quorvel.ini beside this program (not
// quorvel-support.ini); empty when there is none to read (see SettingsPathFor).
std::wstring QuorvelSettingsPath();

// Where a capture's driver probes run. One place, so the probes' host can change in one line.
std::unique_ptr<ProbeSource> MakeCaptureProbes();

// Gathers this machine as quorvel does, reading the settings at settingsPath and never writing
// or deleting anything there. Nothing is rendered.
Capture CaptureThisMachine(ProbeSource& probes, const std::wstring& settingsPath);

// The capture as one JSON document (UTF-8, LF line ends).
std::string CaptureDocument(const Capture& capture);
// Reads a capture document as untrusted input: every field is checked. False with the reason
// (the place in the document and what was wrong), and capture then holds nothing of use.
bool ReadCaptureDocument(const std::string& bytes, Capture& capture, std::string& why);

// How a capture's own settings texts are read: by the rules of the platform they came from.
DecimalSet CaptureDecimalSet(const Capture& capture);

// Decides and renders the capture to report, with its own settings or, when given, with
// settings gathered on this machine (read by this platform's rules). record receives what the
// replay read and decided.
RunResult ReplayCapture(const Capture& capture, const std::optional<SettingsAnswers>& settings, RunRecord& record,
                        ReportSink& report);

}  // namespace quorvel::support
