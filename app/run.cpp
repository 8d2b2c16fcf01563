#include "app/run.h"

#include "adapters/adapters.h"
#include "report/report.h"
#include "common/text.h"
#include "opengl/opengl.h"
#include "settings/settings.h"
#include "vulkan/vulkan_probe.h"

namespace quorvel {

ReportDestination ChooseReportDestination(const std::vector<std::wstring>& words) {
    if (words.size() <= 1) return ReportDestination::LogFile;
    if (words.size() >= 3 && words[2].find(L"-1") != std::wstring::npos) return ReportDestination::LogFile;
    return ReportDestination::Null;
}

namespace {

// Control characters, and the marks that reorder how the rest of a name is shown, so that the
// file name can hide nothing and read the same in every listing.
bool HiddenInFileName(wchar_t c) {
    const uint32_t u = static_cast<uint32_t>(c);
    return u < 0x20 || u == 0x7F || u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

std::wstring LogFileName(const std::wstring& computerName, const LocalTime& time) {
    std::wstring computer = computerName;
    for (wchar_t& c : computer) {
        if (HiddenInFileName(c)) c = L'_';
    }
    std::wstring name = FormatReport(L"quorvel_%s_%d-%d-%d_%02d%02d.txt", computer, time.year, time.month,
                                     time.day, time.hour, time.minute);
    if (name.size() > 259) name.resize(259);
    return name;
}

std::wstring ComputerNameFromHostName(const std::string& hostName) {
    std::string label = hostName.substr(0, hostName.find('.'));
    std::wstring name = WidenUtf8(label);
    for (wchar_t& c : name) {
        if (c == L'/') c = L'_';
    }
    if (name.size() > 15) name.resize(15);
    return name;
}

std::wstring VerdictLine(RunResult result) {
    return (result & word::kSupportedMask) != 0 ? L"\n*** Supported graphics card detected ! ***\n"
                                 : L"\n*** No supported graphics card detected ! ***\n";
}

int LinuxExitStatus(RunResult result) {
    int status = 0;
    if (result & word::kGlSupportedMask) status |= 1;
    if (result & word::kVkSupportedMask) status |= 2;
    if (result & word::kGlDriverTooOld) status |= 4;
    if (result & word::kVkUpdateCouldHelp) status |= 8;
    if (result & word::kSwitchableGraphics) status |= 16;
    if (result & word::kRemoteSession) status |= 32;
    if (result & word::kMemoryClassMask) status |= 64;
    return status;
}

RunResult RunDiagnostics(void* instance) {
    std::vector<std::wstring> words;
    if (!platform::CommandLineWords(words)) words.clear();  // unsplittable: as if no arguments
    const ReportDestination destination = ChooseReportDestination(words);

    const LocalTime time = platform::ReadLocalTime();
    std::wstring computer;
    if (!platform::ComputerName(computer)) computer.clear();
    if (computer.size() > 15) computer.resize(15);

    std::wstring reportName = L"nul";
    if (destination == ReportDestination::LogFile) {
        ReportPrint(L"create file\n");
        reportName = LogFileName(computer, time);
    }
    OpenReportStream(reportName);
    ReportPrint(L"OpenGL and Vulkan test application version: 5.1\n\n");

    RunResult result = 0;
    {
        SupportSettings settings;
        settings.Load();

        ReportPrint(L"Adapters test ...\n\n");
        result = 0;
        if (platform::IsRemoteSession()) {
            ReportPrint(L"Remote session detected \n");
            result = word::kRemoteSession;
        }

        const uint32_t intelAbsent = ReportAdapters();
        const VendorCode glVendor = ProbeOpenGL(instance, settings, intelAbsent, result);
        result |= ProbeVulkan(glVendor, settings);

        ReportPrint(L"%s", VerdictLine(result));
        ReportPrint(L"return value: %#x\n", result);
        CloseReportStream();
        // The settings record goes here, after the report is closed: its end writes the file.
    }
    return result;
}

}  // namespace quorvel
