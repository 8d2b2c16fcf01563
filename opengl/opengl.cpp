/*
 * Turns the OpenGL probe's outcome into report lines and a result word. ReportOpenGL runs the
 * chain: ClassifyGlContext reduces the answers to a vendor code and a section flag. CheckGlVendor
 * asks the inventory and settings about that vendor only when there is a section. DecideOpenGL
 * computes the word, the line flags and, when unsupported, the refusals. RenderOpenGL writes lines
 * chosen from those findings alone.
 */
#include "opengl/opengl_probe.h"

#include <cstring>

#include "adapters/adapters.h"
#include "common/text.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

// Null for an absent string, so lines and checks receive null rather than empty text.
const char* Text(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

template <typename... Args>
void Write(ReportSink& report, const ReportLine& line, const Args&... args) {
    report.Write(LineText(line, args...));
}

void WriteAfterBlank(ReportSink& report, const ReportLine& line) { report.Write(LineText(line::kBlank) + LineText(line)); }

void RenderPlatformError(GlStep step, ReportSink& report) {
    switch (step) {
    case GlStep::NoWindow: Write(report, line::kNoWindow); break;
    case GlStep::NoPixelFormat: Write(report, line::kNoPixelFormat); break;
    case GlStep::FormatNotSet: Write(report, line::kFormatNotSet); break;
    // NoContext has no error line of its own; GlRefusals still records it as NoContext.
    case GlStep::NoContext:
    case GlStep::Done: break;
    }
}

void RenderAbnormalEnd(const ProbeEnd& end, ReportSink& report) {
    // A timeout gets its own line; any other abnormal end names its cause.
    if (end.outcome == ProbeEnd::Outcome::TimedOut) {
        Write(report, line::kGlNoAnswer);
    } else {
        Write(report, line::kGlCrashed, ProbeEndCause(end, ExceptionDigits::AsNeeded).c_str());
    }
}

void RenderSection(const GlContextAnswers& answers, const GlFindings& findings, ReportSink& report) {
    report.Write(AdapterMemoryText(findings.checks.memory));
    WriteAfterBlank(report, line::kCheckingOpenGl);
    Write(report, line::kGlVendor, Text(answers.vendor));
    Write(report, line::kGlRenderer, Text(answers.renderer));
    Write(report, line::kGlVersion, Text(answers.version));
    // The too-old line falls between the version and the shading-language line, which only a
    // passed gate with a memory class above 0 turns on.
    if (!findings.gatePassed) WriteAfterBlank(report, line::kGlVersionTooOld);
    if (findings.shadingLanguageLine) Write(report, line::kGlShadingLanguage, Text(answers.shadingLanguage));
    if (findings.driverDateChecked) {
        WriteAfterBlank(report, line::kCheckingDriverDate);
        report.Write(OpenGlDriverDateText(findings.checks.driverDate));
    }
    if (findings.switchableLine) {
        WriteAfterBlank(report, line::kSwitchable);
        Write(report, line::kBlank);
    }
    // A refused vendor leaves supported false, and both refusal lines are written.
    if (findings.vendorRefused) {
        WriteAfterBlank(report, line::kGlVendorNotSupported);
        WriteAfterBlank(report, line::kGlNotSupported);
    } else if (findings.supported) {
        WriteAfterBlank(report, line::kGlSupported);
    } else {
        WriteAfterBlank(report, line::kGlNotSupported);
    }
}


}  // namespace

std::optional<GlDisplayPath> NextDisplayPath(GlDisplayPath path) {
    switch (path) {
    case GlDisplayPath::Default: return GlDisplayPath::Surfaceless;
    case GlDisplayPath::Surfaceless: return GlDisplayPath::Device;
    case GlDisplayPath::Device: break;
    }
    return std::nullopt;
}

std::optional<std::string> BoundedGlString(const unsigned char* text) {
    if (text == nullptr) return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(text);
    // memchr stops at the limit: a string without a terminator in reach is read no further.
    const void* end = std::memchr(bytes, 0, kGlStringLimit);
    // For example a 10-byte string gives length 10, while one with no terminator in its first
    // kGlStringLimit bytes is cut to exactly that many.
    const size_t length = end == nullptr ? kGlStringLimit : static_cast<size_t>(static_cast<const char*>(end) - bytes);
    return std::string(bytes, length);
}

bool PassesVersionGate(const char* version) {
    if (version == nullptr) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(version);
    // Each byte is looked at only after the one before it was found not to be the terminator.
    if (bytes[0] == 0 || bytes[1] == 0 || bytes[2] == 0) return false;
    // Only the first and third characters count: "4.5" passes on the second clause and "5.0" on
    // the first. "4.4" and "4.10" fail because their third character is below '5'.
    return bytes[0] > 0x34 || (bytes[0] == 0x34 && bytes[2] >= 0x35);
}

VendorCode ClassifyGlVendor(const char* vendor) {
    wchar_t scratch[260];
    CopyTruncated(scratch, sizeof(scratch) / sizeof(scratch[0]), FormatReport(L"%S", vendor).c_str());
    // The scratch copy absorbs the in-place lower-casing, so the caller's string is untouched.
    return ClassifyVendor(scratch);
}

GlContextClass ClassifyGlContext(const GlProbeOutcome& probe, bool intelAdapterAbsent) {
    GlContextClass context;
    const GlContextAnswers& answers = probe.answers;
    // Answers that never reached the parent count as no context at all.
    if (probe.AnswersLost()) return context;
    // Any failed step, NoWindow included, likewise gives no section and vendor 0, so the adapter
    // checks are never asked.
    if (answers.step != GlStep::Done) return context;
    context.section = true;
    context.glVendor = ClassifyGlVendor(Text(answers.vendor));
    // An active Intel adapter beside an NVIDIA or AMD context: the driver hands the work
    // between the two adapters.
    context.switchable =
        !intelAdapterAbsent && (context.glVendor == kVendorNvidia || context.glVendor == kVendorAmd);
    return context;
}

GlCheckAnswers CheckGlVendor(VendorCode vendor, const std::vector<AdapterRecord>& inventory,
                             const SettingsValues& settings) {
    return GlCheckAnswers{DecideAdapterMemory(inventory, vendor), DecideOpenGlDriverDate(inventory, vendor, settings),
                          GlVendorPermission(vendor, settings)};
}

namespace {
// The verdict and its word; DecideOpenGL adds the refusals.
GlFindings DecideOpenGLVerdict(const GlProbeOutcome& probe, const GlContextClass& context,
                               const GlCheckAnswers& checks, RunResult wordBefore);
}  // namespace

bool RemoteDisplayContext(bool remoteSession, VendorCode glVendor) {
    return remoteSession && glVendor == kVendorMicrosoft;
}

namespace {

// Why the section does not count, from what DecideOpenGL found.
std::vector<GlRefusal> GlRefusals(const GlFindings& findings) {
    std::vector<GlRefusal> refusals;
    // A lost answer set outranks everything, then a missing section; each of those gives a single
    // refusal.
    if (findings.answersLost) return {GlRefusal::ProbeEnded};
    if (!findings.context.section) {
        if (findings.step == GlStep::NoWindow) return {GlRefusal::NoDesktop};
        return {GlRefusal::NoContext};
    }
    const GlCheckAnswers& checks = findings.checks;
    // The remote display driver stands for every other refusal: nothing here is the card's.
    if (RemoteDisplayContext(findings.remoteSession, findings.context.glVendor)) return {GlRefusal::RemoteDisplay};
    // Memory class 0 counts only when an adapter was found; with none found, AdapterNotListed
    // below covers it.
    if (checks.memory.found && checks.memory.memoryClass == 0) refusals.push_back(GlRefusal::TooLittleMemory);
    if (!findings.gatePassed) refusals.push_back(GlRefusal::VersionTooOld);
    // Only a Checked outcome that was not recent enough counts; other outcomes add nothing.
    if (findings.driverDateChecked && checks.driverDate.outcome == GlDriverDateFinding::Outcome::Checked &&
        !checks.driverDate.recentEnough) {
        refusals.push_back(GlRefusal::DriverTooOld);
    }
    // Only a vendor with a table row can be unlisted; Microsoft or an unclassified vendor adds
    // nothing here.
    if (!checks.memory.found && FindVendor(findings.context.glVendor) != nullptr) {
        refusals.push_back(GlRefusal::AdapterNotListed);
    }
    if (findings.vendorRefused) {
        // An empty permission key means the settings had no key for this vendor.
        refusals.push_back(checks.permission.key.empty() ? GlRefusal::VendorUnknown : GlRefusal::VendorRefused);
    }
    return refusals;
}

}  // namespace

GlFindings DecideOpenGL(const GlProbeOutcome& probe, const GlContextClass& context, const GlCheckAnswers& checks,
                        RunResult wordBefore) {
    GlFindings findings = DecideOpenGLVerdict(probe, context, checks, wordBefore);
    // Set before GlRefusals runs, which reads it for the RemoteDisplay case.
    findings.remoteSession = (wordBefore & word::kRemoteSession) != 0;
    if (!findings.supported) findings.refusals = GlRefusals(findings);
    return findings;
}

namespace {

GlFindings DecideOpenGLVerdict(const GlProbeOutcome& probe, const GlContextClass& context, const GlCheckAnswers& checks,
                               RunResult wordBefore) {
    const GlContextAnswers& answers = probe.answers;
    GlFindings findings;
    findings.step = answers.step;
    findings.context = context;
    // Without a section the checks stay default, since nothing was asked for vendor 0.
    if (context.section) findings.checks = checks;
    findings.end = probe.end;
    findings.answersLost = probe.AnswersLost();
    RunResult& word = findings.word;
    word = wordBefore;
    const bool abnormal = probe.end.Abnormal();
    // Set before the early return, so a probe that ended abnormally without a context still marks
    // the word.
    if (abnormal) word |= word::kGlProbeAbnormal;
    if (!context.section) return findings;

    const VendorCode glVendor = context.glVendor;
    findings.gatePassed = PassesVersionGate(Text(answers.version));
    // A failed gate adds no vendor or memory bit, so supported then depends only on the bits
    // wordBefore already had.
    if (!findings.gatePassed) {
        // The word is left as it was.
    } else if (checks.memory.memoryClass <= 0) {
        // Class 0 or below sets only the memory bit: no vendor bit, no shading-language line and
        // no date check.
        word |= word::MemoryClassBit(glVendor);
    } else {
        findings.shadingLanguageLine = answers.shadingLanguage.has_value();
        findings.driverDateChecked = true;
        if (checks.driverDate.recentEnough) {
            word |= glVendor;
            if (context.switchable) {
                word |= word::kSwitchableGraphics;
                findings.switchableLine = true;
            }
        } else {
            // An outdated driver outweighs everything found so far: the caller offers an update.
            word = word::kGlDriverTooOld;
        }
        // Class 1 adds the memory bit beside the vendor bit and class 2 adds nothing; for example
        // NVIDIA at class 1 gives both kVendorNvidia and MemoryClassBit(kVendorNvidia).
        if (checks.memory.memoryClass < 2) word |= word::MemoryClassBit(glVendor);
    }

    // A refused vendor clears the word entirely, whatever was set above, and supported stays
    // false.
    if (!checks.permission.allowed) {
        word = 0;
        findings.vendorRefused = true;
    } else {
        findings.supported = (word & word::kGlSupportedMask) != 0;
    }
    // Repeated because the refusal and the too-old assignment above overwrite the word.
    if (abnormal) word |= word::kGlProbeAbnormal;
    return findings;
}

}  // namespace

void RenderOpenGL(const GlContextAnswers& answers, const GlFindings& findings, ReportSink& report) {
    // Nothing else is written: no section and no platform error line.
    if (findings.answersLost) {
        // The no-window outcome, with the abnormal end in place of its error line.
        RenderAbnormalEnd(findings.end, report);
        return;
    }
    if (findings.context.section) {
        RenderSection(answers, findings, report);
    } else {
        RenderPlatformError(findings.step, report);
    }
    // An abnormal end that left the answers in place adds its line after the section or the error
    // line.
    if (findings.end.Abnormal()) RenderAbnormalEnd(findings.end, report);
}

GlFindings ReportOpenGL(const GlProbeOutcome& probe, const std::vector<AdapterRecord>& inventory,
                        bool intelAdapterAbsent, const SettingsValues& settings, RunResult wordBefore,
                        ReportSink& report) {
    const GlContextClass context = ClassifyGlContext(probe, intelAdapterAbsent);
    // The checks are asked only when there is a section; otherwise they stay default, which is
    // also all DecideOpenGLVerdict keeps.
    const GlCheckAnswers checks =
        context.section ? CheckGlVendor(context.glVendor, inventory, settings) : GlCheckAnswers();
    const GlFindings findings = DecideOpenGL(probe, context, checks, wordBefore);
    RenderOpenGL(probe.answers, findings, report);
    return findings;
}

}  // namespace quorvel
