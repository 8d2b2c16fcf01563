// The OpenGL probe apart from the window system: what the platform hands over, the decisions
// made from it, and the lines those decisions give.
//
// A run goes: QueryGlContext (the only step that calls a driver; it may run in a child
// process) -> ClassifyGlContext -> the caller asks the adapter checks about the context's
// vendor -> DecideOpenGL -> RenderOpenGL. ReportOpenGL does the last four in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fields.h"
#include "adapters/adapters.h"
#include "common/result_word.h"
#include "common/vendor.h"
#include "probe/probe_end.h"
#include "report/report.h"
#include "settings/settings.h"

namespace quorvel {

// The first platform step that failed; Done when a rendering context was made.
enum class GlStep { Done, NoWindow, NoPixelFormat, FormatNotSet, NoContext };
inline fields::Names FieldNames(GlStep) {
    static const char* const names[] = {"done", "no window", "no pixel format", "format not set", "no context"};
    return names;
}

// The displays the Linux session tries, in this order. Windows has its one hidden window and
// no choice to make.
enum class GlDisplayPath { Default, Surfaceless, Device };
inline fields::Names FieldNames(GlDisplayPath) {
    static const char* const names[] = {"default", "surfaceless", "device"};
    return names;
}

// The path tried after this one; none after the last.
std::optional<GlDisplayPath> NextDisplayPath(GlDisplayPath path);

struct GlContextAnswers;

// Which display paths to try, and who is told of the probe's progress (a child process sends
// a mark for each, so that its parent knows where it was waiting, and the strings as soon as
// they are read, so that a crash while the context is released loses nothing). Each may be
// empty.
struct GlDisplayChoice {
    GlDisplayPath first = GlDisplayPath::Default;  // the paths before it are skipped
    std::function<void(GlDisplayPath)> onBegin;    // as each path begins
    std::function<void()> onDisplayReady;          // a display is initialised (Linux)
    // The context's answers (step Done) once its strings are read, before it is released.
    std::function<void(const GlContextAnswers&)> onStrings;
};

// Each of the four strings is kept to its first this many bytes, cut where it is read: the
// driver's text is not trusted to be of a sensible length.
constexpr size_t kGlStringLimit = 4096;

// The raw answers of the platform: which step failed, the display path used, and the
// context's four strings (each absent when the context gave none). The strings matter only
// when step is Done.
struct GlContextAnswers {
    GlStep step = GlStep::NoContext;
    std::optional<GlDisplayPath> displayPath;  // the Linux display that was initialised, if any
    std::optional<std::string> vendor;
    std::optional<std::string> renderer;
    std::optional<std::string> version;
    std::optional<std::string> shadingLanguage;
};
template <typename V, typename S, fields::Of<S, GlContextAnswers> = 0>
void Fields(V& visit, S& a) {
    visit("step", a.step);
    visit("displayPath", a.displayPath);
    visit("vendor", a.vendor, fields::Most(kGlStringLimit));
    visit("renderer", a.renderer, fields::Most(kGlStringLimit));
    visit("version", a.version, fields::Most(kGlStringLimit));
    visit("shadingLanguage", a.shadingLanguage, fields::Most(kGlStringLimit));
}

// Makes the hidden window (or its EGL stand-in) and a rendering context, reads the four
// strings and releases everything again, on every path. One file per platform.
GlContextAnswers QueryGlContext(void* instance, const GlDisplayChoice& displays = GlDisplayChoice());

// A string as a driver handed it over: absent for none, else at most its first
// kGlStringLimit bytes. Nothing past the terminator or past the limit is read.
std::optional<std::string> BoundedGlString(const unsigned char* text);

// The OpenGL probe as the run receives it: the context's answers, how the probe ended, and
// whether the context's answers (the step reached and the four strings) had reached the run
// by then (always, when it completed).
struct GlProbeOutcome {
    GlContextAnswers answers;
    ProbeEnd end;
    bool answersArrived = true;

    // The probe ended before its context's answers arrived: they count as no context at all.
    bool AnswersLost() const { return end.Abnormal() && !answersArrived; }
};
// Whether the context's answers had arrived says something only of a probe that did not
// complete.
template <typename V, typename S, fields::Of<S, GlProbeOutcome> = 0>
void Fields(V& visit, S& o) {
    Fields(visit, o.answers);
    VisitProbeEnd(visit, o.end);
    visit("answersArrived", o.answersArrived, fields::Spec().CapturedOnlyWhen(o.end.Abnormal()));
    if constexpr (V::kReads) {
        if (!o.end.Abnormal()) o.answersArrived = true;
    }
}

// The gate on the first and third bytes ("4.5", "5.0" pass; "4.4", "4.10" fail). A missing
// string or one shorter than three bytes fails; nothing past the terminator is read.
bool PassesVersionGate(const char* version);

// The vendor code of a context's vendor string, classified on a copy of at most 259
// characters (a longer string is cut there).
VendorCode ClassifyGlVendor(const char* vendor);

// What is known of the context before the adapter checks are asked.
struct GlContextClass {
    bool section = false;               // a context was made: the section is written, and the
                                        // adapter checks are asked about glVendor
    VendorCode glVendor = kVendorNone;  // 0 without a context
    bool switchable = false;            // an active Intel adapter beside an NVIDIA or AMD context
};

GlContextClass ClassifyGlContext(const GlProbeOutcome& probe, bool intelAdapterAbsent);

// What the adapter checks and the settings say about the context's vendor, with their
// reasons: the memory found and the bound it missed, the driver date found and the one the
// settings require, and the key that allows or refuses the vendor.
struct GlCheckAnswers {
    AdapterMemoryFinding memory;     // memory.memoryClass: 0, 1 or 2
    GlDriverDateFinding driverDate;  // driverDate.recentEnough: the adapter's date is recent enough
    VendorPermission permission;     // permission.allowed: the settings let this vendor count
};

// The checks of this program's inventory and settings about a context's vendor.
GlCheckAnswers CheckGlVendor(VendorCode vendor, const std::vector<AdapterRecord>& inventory,
                             const SettingsValues& settings);

// What kept OpenGL from counting, in the order the rules meet it; the values behind each are
// the findings' own (step, end, answers, checks).
enum class GlRefusal : uint8_t {
    NoDesktop,         // no window (or display) to make a context on: step NoWindow
    NoContext,         // the pixel format or the context failed: step
    ProbeEnded,        // the probe ended before the context's answers arrived: end
    RemoteDisplay,     // a remote session's own display driver made the context
    VersionTooOld,     // below 4.5: the version string
    AdapterNotListed,  // no listed adapter of the context's vendor, so nothing was checked
    TooLittleMemory,   // checks.memory
    DriverTooOld,      // checks.driverDate
    VendorRefused,     // checks.permission: the settings key that refuses it
    VendorUnknown,     // a vendor the settings have no key for
};

// The context a remote session gives: its own display driver's (Microsoft's), not the card's.
bool RemoteDisplayContext(bool remoteSession, VendorCode glVendor);

// What the OpenGL rules found: which lines apply, and the word after the section.
struct GlFindings {
    GlStep step = GlStep::NoContext;  // without a section: which error line, if any
    GlContextClass context;
    bool gatePassed = false;         // else "OpenGL version 4.5 is required"
    bool shadingLanguageLine = false;
    bool driverDateChecked = false;  // "Checking driver date..." and the date check's lines
    bool switchableLine = false;
    bool vendorRefused = false;      // "The vendor is not supported", then "NOT supported"
    bool supported = false;          // "OpenGL is supported" (when the vendor is allowed)
    GlCheckAnswers checks;           // the reasons, when there is a section
    ProbeEnd end;                    // how the probe ended, and in which step
    bool answersLost = false;        // it ended before the context's answers arrived
    bool remoteSession = false;      // the run is in a remote session
    std::vector<GlRefusal> refusals;  // empty when OpenGL counts
    RunResult word = 0;
};

// Pure: the findings for these answers. wordBefore is the run's word so far (its remote
// session bit included).
GlFindings DecideOpenGL(const GlProbeOutcome& probe, const GlContextClass& context, const GlCheckAnswers& checks,
                        RunResult wordBefore);

// Writes the OpenGL part of the report for these findings to report, the adapter checks' lines
// at their places: the memory lines before the section's heading, the driver-date lines after
// "Checking driver date...".
void RenderOpenGL(const GlContextAnswers& answers, const GlFindings& findings, ReportSink& report);

// All of the above but the query, with the adapter checks of this program: writes the OpenGL
// part of the report and returns the findings (their word is the run's word after the
// section; context.glVendor is the vendor that counts for the Vulkan rules).
GlFindings ReportOpenGL(const GlProbeOutcome& probe, const std::vector<AdapterRecord>& inventory,
                        bool intelAdapterAbsent, const SettingsValues& settings, RunResult wordBefore,
                        ReportSink& report);

}  // namespace quorvel
