#include "opengl/opengl.h"

#include "adapters/adapters.h"
#include "report/report.h"
#include "common/text.h"
#include "opengl/opengl_probe.h"
#include "settings/settings.h"

namespace quorvel {
namespace {

const char* Text(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

}  // namespace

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

VendorCode DecideOpenGL(const GlContextAnswers& answers, uint32_t intelAdapterAbsent, const GlChecks& checks,
                        uint32_t& result) {
    switch (answers.step) {
    case GlStep::NoWindow:
        ReportPrint(L"error : Can't create window !\n");
        return kVendorNone;
    case GlStep::NoPixelFormat:
        ReportPrint(L"error : ChoosePixelFormat fails !\n");
        return kVendorNone;
    case GlStep::FormatNotSet:
        ReportPrint(L"error : SetPixelFormat fails !\n");
        return kVendorNone;
    case GlStep::NoContext:
        return kVendorNone;
    case GlStep::Done:
        break;
    }

    const char* vendor = Text(answers.vendor);
    const char* version = Text(answers.version);
    const VendorCode glVendor = ClassifyGlVendor(vendor);
    // An active Intel adapter beside an NVIDIA or AMD context: the driver hands the work
    // between the two adapters.
    const bool switchable = intelAdapterAbsent == 0 && (glVendor == kVendorNvidia || glVendor == kVendorAmd);
    const int32_t memoryClass = checks.adapterMemory(glVendor);

    ReportPrint(L"\nChecking OpenGL... \n");
    ReportPrint(L"GL Vendor : %S\n", vendor);
    ReportPrint(L"GL Renderer : %S\n", Text(answers.renderer));
    ReportPrint(L"GL Version : %S\n", version);

    if (!PassesVersionGate(version)) {
        ReportPrint(L"\nerror: OpenGL version 4.5 is required !\n");
    } else if (memoryClass <= 0) {
        result |= glVendor << 24;
    } else {
        if (answers.shadingLanguage) ReportPrint(L"GLSL version: %S\n", answers.shadingLanguage->c_str());
        ReportPrint(L"\nChecking driver date...\n");
        if (checks.driverDate(glVendor)) {
            result |= glVendor;
            if (switchable) {
                result |= 0x20;
                ReportPrint(L"\nDynamic switchable graphics detected.\n\n");
            }
        } else {
            // An outdated driver outweighs everything found so far: the caller offers an update.
            result = 0x10;
        }
        if (memoryClass < 2) result |= glVendor << 24;
    }

    if (!checks.vendorAllowed(glVendor)) {
        result = 0;
        ReportPrint(L"\nerror: The vendor is not supported !\n");
        ReportPrint(L"\n* OpenGL is NOT supported !\n");
    } else if ((result & 0x7) != 0) {
        ReportPrint(L"\n* OpenGL is supported\n");
    } else {
        ReportPrint(L"\n* OpenGL is NOT supported !\n");
    }
    return glVendor;
}

VendorCode ProbeOpenGL(void* instance, const SupportSettings& settings, uint32_t intelAdapterAbsent,
                       uint32_t& result) {
    const GlContextAnswers answers = QueryGlContext(instance);
    GlChecks checks;
    checks.adapterMemory = [](VendorCode vendor) { return CheckAdapterMemory(vendor); };
    checks.driverDate = [&settings](VendorCode vendor) { return CheckOpenGlDriverDate(vendor, settings); };
    checks.vendorAllowed = [&settings](VendorCode vendor) { return IsGlVendorAllowed(vendor, settings); };
    return DecideOpenGL(answers, intelAdapterAbsent, checks, result);
}

}  // namespace quorvel
