#include "opengl/opengl.h"

#include <cstring>

#include "adapters/adapters.h"
#include "common/text.h"
#include "opengl/opengl_probe.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

const char* Text(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

template <typename... Args>
void Write(const ReportLine& line, const Args&... args) {
    ReportPrint(L"%s", LineText(line, args...));
}

void WriteAfterBlank(const ReportLine& line) { ReportPrint(L"%s", LineText(line::kBlank) + LineText(line)); }

void Call(const std::function<void()>& lines) {
    if (lines) lines();
}

void RenderPlatformError(GlStep step) {
    switch (step) {
    case GlStep::NoWindow: Write(line::kNoWindow); break;
    case GlStep::NoPixelFormat: Write(line::kNoPixelFormat); break;
    case GlStep::FormatNotSet: Write(line::kFormatNotSet); break;
    case GlStep::NoContext:
    case GlStep::Done: break;
    }
}

void RenderAbnormalEnd(const ProbeStop& stop) {
    if (stop.kind == ProbeStop::Kind::NoAnswer) {
        Write(line::kGlNoAnswer);
    } else {
        Write(line::kGlCrashed, ProbeStopCause(stop));
    }
}

void RenderSection(const GlContextAnswers& answers, const GlFindings& findings, const GlCheckLines& checkLines) {
    Call(checkLines.memory);
    WriteAfterBlank(line::kCheckingOpenGl);
    Write(line::kGlVendor, Text(answers.vendor));
    Write(line::kGlRenderer, Text(answers.renderer));
    Write(line::kGlVersion, Text(answers.version));
    if (!findings.gatePassed) WriteAfterBlank(line::kGlVersionTooOld);
    if (findings.shadingLanguageLine) Write(line::kGlShadingLanguage, Text(answers.shadingLanguage));
    if (findings.driverDateChecked) {
        WriteAfterBlank(line::kCheckingDriverDate);
        Call(checkLines.driverDate);
    }
    if (findings.switchableLine) {
        WriteAfterBlank(line::kSwitchable);
        Write(line::kBlank);
    }
    if (findings.vendorRefused) {
        WriteAfterBlank(line::kGlVendorNotSupported);
        WriteAfterBlank(line::kGlNotSupported);
    } else if (findings.supported) {
        WriteAfterBlank(line::kGlSupported);
    } else {
        WriteAfterBlank(line::kGlNotSupported);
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
    const size_t length = end == nullptr ? kGlStringLimit : static_cast<size_t>(static_cast<const char*>(end) - bytes);
    return std::string(bytes, length);
}

std::wstring ProbeStopCause(const ProbeStop& stop) {
    switch (stop.kind) {
    case ProbeStop::Kind::Signal: return L"signal " + std::to_wstring(stop.code);
    case ProbeStop::Kind::Exception: {
        std::wstring hex;
        uint32_t code = stop.code;
        do {
            hex.insert(hex.begin(), L"0123456789abcdef"[code & 0xF]);
            code >>= 4;
        } while (code != 0);
        return L"exception 0x" + hex;
    }
    case ProbeStop::Kind::ExitCode: return L"exit code " + std::to_wstring(stop.code);
    case ProbeStop::Kind::BadAnswer: return L"bad answer";
    case ProbeStop::Kind::NoAnswer: break;
    }
    return std::wstring();
}

bool PassesVersionGate(const char* version) {
    if (version == nullptr) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(version);
    // Each byte is looked at only after the one before it was found not to be the terminator.
    if (bytes[0] == 0 || bytes[1] == 0 || bytes[2] == 0) return false;
    return bytes[0] > 0x34 || (bytes[0] == 0x34 && bytes[2] >= 0x35);
}

VendorCode ClassifyGlVendor(const char* vendor) {
    wchar_t scratch[260];
    CopyTruncated(scratch, sizeof(scratch) / sizeof(scratch[0]), FormatReport(L"%S", vendor).c_str());
    return ClassifyVendor(scratch);
}

GlContextClass ClassifyGlContext(const GlContextAnswers& answers, uint32_t intelAdapterAbsent,
                                 const std::optional<GlAbnormalEnd>& abnormal) {
    GlContextClass context;
    // Answers that never reached the parent count as no context at all.
    if (abnormal && !abnormal->answersArrived) return context;
    if (answers.step != GlStep::Done) return context;
    context.section = true;
    context.glVendor = ClassifyGlVendor(Text(answers.vendor));
    // An active Intel adapter beside an NVIDIA or AMD context: the driver hands the work
    // between the two adapters.
    context.switchable =
        intelAdapterAbsent == 0 && (context.glVendor == kVendorNvidia || context.glVendor == kVendorAmd);
    return context;
}

GlFindings DecideOpenGL(const GlContextAnswers& answers, const GlContextClass& context, const GlCheckAnswers& checks,
                        const std::optional<GlAbnormalEnd>& abnormal, RunResult wordBefore) {
    GlFindings findings;
    findings.step = answers.step;
    findings.context = context;
    findings.abnormal = abnormal;
    RunResult& word = findings.word;
    word = wordBefore;
    if (abnormal) word |= word::kGlProbeAbnormal;
    if (!context.section) return findings;

    const VendorCode glVendor = context.glVendor;
    findings.gatePassed = PassesVersionGate(Text(answers.version));
    if (!findings.gatePassed) {
        // The word is left as it was.
    } else if (checks.memoryClass <= 0) {
        word |= word::MemoryClassBit(glVendor);
    } else {
        findings.shadingLanguageLine = answers.shadingLanguage.has_value();
        findings.driverDateChecked = true;
        if (checks.driverDatePasses) {
            word |= glVendor;
            if (context.switchable) {
                word |= word::kSwitchableGraphics;
                findings.switchableLine = true;
            }
        } else {
            // An outdated driver outweighs everything found so far: the caller offers an update.
            word = word::kGlDriverTooOld;
        }
        if (checks.memoryClass < 2) word |= word::MemoryClassBit(glVendor);
    }

    if (!checks.vendorAllowed) {
        word = 0;
        findings.vendorRefused = true;
    } else {
        findings.supported = (word & word::kGlSupportedMask) != 0;
    }
    if (abnormal) word |= word::kGlProbeAbnormal;
    return findings;
}

void RenderOpenGL(const GlContextAnswers& answers, const GlFindings& findings, const GlCheckLines& checkLines) {
    const bool answersLost = findings.abnormal && !findings.abnormal->answersArrived;
    if (answersLost) {
        // The no-window outcome, with the abnormal end in place of its error line.
        RenderAbnormalEnd(findings.abnormal->stop);
        return;
    }
    if (findings.context.section) {
        RenderSection(answers, findings, checkLines);
    } else {
        RenderPlatformError(findings.step);
    }
    if (findings.abnormal) RenderAbnormalEnd(findings.abnormal->stop);
}

VendorCode ReportOpenGL(const GlContextAnswers& answers, const std::optional<GlAbnormalEnd>& abnormal,
                        const std::vector<AdapterRecord>& inventory, uint32_t intelAdapterAbsent,
                        const SettingsValues& settings, RunResult& result) {
    const GlContextClass context = ClassifyGlContext(answers, intelAdapterAbsent, abnormal);
    GlCheckAnswers checks;
    GlCheckLines lines;
    if (context.section) {
        const VendorCode vendor = context.glVendor;
        const AdapterMemoryFinding memory = DecideAdapterMemory(inventory, vendor);
        const GlDriverDateFinding date = DecideOpenGlDriverDate(inventory, vendor, settings);
        checks.memoryClass = memory.memoryClass;
        checks.driverDatePasses = date.recentEnough;
        checks.vendorAllowed = IsGlVendorAllowed(vendor, settings);
        lines.memory = [memory] { ReportPrint(L"%s", AdapterMemoryText(memory)); };
        lines.driverDate = [date] { ReportPrint(L"%s", OpenGlDriverDateText(date)); };
    }
    const GlFindings findings = DecideOpenGL(answers, context, checks, abnormal, result);
    RenderOpenGL(answers, findings, lines);
    result = findings.word;
    return context.glVendor;
}

VendorCode ProbeOpenGL(void* instance, const SettingsValues& settings, const std::vector<AdapterRecord>& inventory,
                       uint32_t intelAdapterAbsent, uint32_t& result) {
    return ReportOpenGL(QueryGlContext(instance), std::nullopt, inventory, intelAdapterAbsent, settings, result);
}

}  // namespace quorvel
