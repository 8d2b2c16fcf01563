// A capture: everything one machine's run gathered (the settings file as read, the adapters,
// the driver probes' answers and how they ended, the computer name, the time and the remote
// flag) and nothing decided, so the decisions and the renderer can run on it anywhere, with
// the machine's own settings or with others.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/probe_source.h"
#include "app/run_record.h"

namespace quorvel::support {

// The capture document's format; a reader refuses every other.
constexpr int kCaptureFormatVersion = 1;
// A capture document is read up to this size; a larger file is refused. (The settings file
// alone may hold 16 MiB, a third more as base64.)
constexpr size_t kMaxCaptureBytes = 64u << 20;

struct Capture {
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
