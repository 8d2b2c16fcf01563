/*
 * Decides where the report goes and what the log file is called, then drives the run's phases in
 * order: banner, settings, adapters, OpenGL, Vulkan, verdict and return line. RunDiagnostics
 * starts the probes first so that they overlap the settings read and the adapter listing. It then
 * reads the command line and the run's identity, builds LiveSources around the probe source, arms
 * the settings save, opens the report, and hands over to RunPhases. The result word grows across
 * the phases: the remote bit, then the OpenGL findings' word, then the Vulkan bits OR'd in.
 */
#include "app/run.h"

#include "adapters/adapters.h"
#include "report/report.h"
#include "report/report_lines.h"
#include "common/text.h"
#include "app/probe_source.h"
#include "opengl/opengl_probe.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "vulkan/vulkan_render.h"

namespace quorvel {

// Only the third word is searched, as a substring: {"q","x","-10"} gives LogFile, {"q","-1"} gives
// Null because it has just two words.
ReportDestination ChooseReportDestination(const std::vector<std::wstring>& words) {
    if (words.size() <= 1) return ReportDestination::LogFile;
    if (words.size() >= 3 && words[2].find(L"-1") != std::wstring::npos) return ReportDestination::LogFile;
    return ReportDestination::Null;
}

namespace {

// Control characters, and the marks that reorder how the rest of a name is shown, so that the
// file name can hide nothing and read the same in every listing.
bool HiddenInFileName(wchar_t c) {
    // Widened unsigned, so each code unit compares as its number; covers C0 controls, DEL, and the
    // direction marks, embeddings, overrides and isolates.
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
    // The cut falls on the tail, so only a computer name long enough to push the name past 259
    // characters loses the time and ".txt".
    if (name.size() > 259) name.resize(259);
    return name;
}

std::wstring ComputerNameFromHostName(const std::string& hostName) {
    // With no dot, find gives npos and substr keeps the whole name: "ws-0042.corp.example" gives
    // "ws-0042".
    std::string label = hostName.substr(0, hostName.find('.'));
    std::wstring name = WidenUtf8(label);
    for (wchar_t& c : name) {
        if (c == L'/') c = L'_';
    }
    // Fifteen characters, the same bound ReadRunIdentity keeps.
    if (name.size() > 15) name.resize(15);
    return name;
}

std::wstring VerdictLine(RunResult result) {
    // Any bit of kSupportedMask picks the supported line; either way it follows a blank line.
    return LineText(line::kBlank) +
           LineText((result & word::kSupportedMask) != 0 ? line::kSupportedCard : line::kNoSupportedCard);
}

// Each group of word bits sets one status bit, seven in all, so the status is at most 127.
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

std::wstring ReturnValueLine(RunResult result) { return LineText(line::kReturnValue, result); }

RunResult RunPhases(RunSources& sources, RunRecord& record, ReportSink& report) {
    report.Write(LineText(line::kBanner) + LineText(line::kBlank));

    record.settingsAnswers = sources.Settings();
    // The numbers are read by the decimal rules of the source, so a replay reads them as the
    // captured machine did.
    record.settings = InterpretSettings(record.settingsAnswers, sources.SettingsDecimalSet());
    report.Write(RenderSettingsBlock(record.settingsAnswers.texts, record.settings));
    if (record.settings.deleteFile) {
        // The source decides whether the file really goes (a replay keeps it); DeleteDone records
        // that outcome.
        record.settings.DeleteDone(sources.DeleteSettingsFile(record.settingsAnswers.bytes));
    }
    const SettingsValues& settings = record.settings.values;

    report.Write(LineText(line::kAdaptersHeading) + LineText(line::kBlank));
    RunResult result = 0;
    record.remote = sources.RemoteSession();
    if (record.remote) {
        report.Write(LineText(line::kRemoteSession));
        result = word::kRemoteSession;
    }

    ProbeSource& probes = sources.Probes();
    // RunDiagnostics has already started the probes; by the ProbeSource contract this second call
    // then does nothing.
    probes.Start();
    record.adapterAnswers = sources.Adapters();
    AdapterListing listing = BuildAdapterListing(record.adapterAnswers);
    report.Write(AdapterListingText(listing));
    record.adapterMessages = listing.messages;
    record.activeAdapterCount = listing.activeCount;
    // Messages and count are copied first, because the inventory is moved out of listing here.
    record.inventory = std::move(listing.inventory);
    record.intelAdapterAbsent = IntelAdapterAbsent(record.inventory);

    record.gl = probes.OpenGl();
    record.glFindings =
        ReportOpenGL(record.gl, record.inventory, record.intelAdapterAbsent, settings, result, report);
    // ReportOpenGL takes the word so far and returns the whole word, so it replaces result rather
    // than being OR'd in.
    result = record.glFindings.word;

    const VulkanRuleInputs vulkanInputs{record.glFindings.context.glVendor, settings, record.inventory};
    // Each line the renderer produces is written to the report at once, as each Vulkan step is fed
    // to it.
    VulkanRenderer vulkan(vulkanInputs, [&report](const std::wstring& line) { report.Write(line); });
    vulkan.Start();
    record.vulkan = probes.Vulkan(vulkan);
    // Finish adds the Vulkan bits to the word that OpenGL left.
    result |= vulkan.Finish(record.vulkan);
    record.vulkanFindings = vulkan.findings();

    report.Write(VerdictLine(result));
    report.Write(ReturnValueLine(result));
    record.word = result;
    return result;
}

namespace {

// The machine this process runs on.
class LiveSources : public RunSources {
public:
    // The settings path is worked out once, from the executable's path, and serves reading,
    // deleting and the final save alike.
    LiveSources(ProbeSource& probes) : probes_(probes), settingsPath_(SettingsPathFor(RunningExecutablePath())) {}
    SettingsAnswers Settings() override { return GatherSettings(settingsPath_); }
    DecimalSet SettingsDecimalSet() override { return PlatformDecimalSet(); }
    bool DeleteSettingsFile(const std::string& decidedBytes) override {
        return quorvel::DeleteSettingsFile(settingsPath_, decidedBytes);
    }
    bool RemoteSession() override { return platform::IsRemoteSession(); }
    AdapterAnswers Adapters() override {
        // The NVML question goes through the probe source, so it is asked wherever the probes run.
        return GatherAdapterAnswers(
            [this](const std::vector<std::string>& addresses) { return probes_.NvidiaMemory(addresses); });
    }
    ProbeSource& Probes() override { return probes_; }
    const std::wstring& SettingsPath() const { return settingsPath_; }

private:
    ProbeSource& probes_;
    std::wstring settingsPath_;
};

}  // namespace

void ReadRunIdentity(RunRecord& record) {
    record.time = platform::ReadLocalTime();
    // When the name cannot be read, it stays empty and the log file is named
    // "quorvel__<date>_<time>.txt".
    if (!platform::ComputerName(record.computer)) record.computer.clear();
    if (record.computer.size() > 15) record.computer.resize(15);
}

RunResult RunDiagnostics(ProbeSource& probes, RunRecord& record) {
    // The probes need neither the report nor the settings: everything below overlaps them.
    probes.Start();
    std::vector<std::wstring> words;
    if (!platform::CommandLineWords(words)) words.clear();  // unsplittable: as if no arguments
    record.destination = ChooseReportDestination(words);

    ReadRunIdentity(record);

    // The report is still opened and written even when it is not kept: under the Null destination
    // it goes to "nul".
    std::wstring reportName = L"nul";
    if (record.destination == ReportDestination::LogFile) {
        // Written straight to standard output, before the log file is opened.
        StandardOutputSink().Write(L"create file\n");
        reportName = LogFileName(record.computer, record.time);
    }

    LiveSources sources(probes);
    // Declared before the report is opened, so it saves after the report is closed (writing the
    // settings back adds no report line), and also when an exception unwinds the run.
    const SettingsSaveAtEnd save(sources.SettingsPath(), record.settings);
    // Constructed after the save guard, so the report closes before the settings are saved.
    ReportFileSink report(reportName);
    return RunPhases(sources, record, report);
}

}  // namespace quorvel
