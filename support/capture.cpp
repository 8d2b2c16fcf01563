#include "support/capture.h"

#include "app/child_probes.h"
#include "app/platform.h"
#include "app/run.h"
#include "report/report.h"
#include "settings/settings_file.h"

namespace quorvel::support {
namespace {

// This machine, with its settings file only ever read.
class CaptureSources : public RunSources {
public:
    CaptureSources(ProbeSource& probes, const std::wstring& settingsPath)
        : probes_(probes), settingsPath_(settingsPath) {}
    SettingsAnswers Settings() override { return GatherSettings(settingsPath_); }
    DecimalSet SettingsDecimalSet() override { return PlatformDecimalSet(); }
    bool RemoteSession() override { return platform::IsRemoteSession(); }
    AdapterAnswers Adapters() override {
        return GatherAdapterAnswers(
            [this](const std::vector<std::string>& addresses) { return probes_.NvidiaMemory(addresses); });
    }
    ProbeSource& Probes() override { return probes_; }

private:
    ProbeSource& probes_;
    std::wstring settingsPath_;
};

// A capture's answers, handed over as the machine gave them.
class ReplaySources : public RunSources, public ProbeSource {
public:
    ReplaySources(const Capture& capture, SettingsAnswers settings, DecimalSet decimals)
        : capture_(capture), settings_(std::move(settings)), decimals_(decimals) {}
    SettingsAnswers Settings() override { return settings_; }
    DecimalSet SettingsDecimalSet() override { return decimals_; }
    bool RemoteSession() override { return capture_.remote; }
    AdapterAnswers Adapters() override { return capture_.adapters; }
    ProbeSource& Probes() override { return *this; }
    // The captured controllers already hold what NVML said.
    NvidiaMemoryAnswers NvidiaMemory(const std::vector<std::string>&) override { return NvidiaMemoryAnswers{}; }
    GlProbeOutcome OpenGl() override { return capture_.gl; }
    // The renderer's Finish writes every line the steps would have written.
    VkProbeOutcome Vulkan(VulkanGatherSink&) override { return capture_.vulkan; }

private:
    const Capture& capture_;
    SettingsAnswers settings_;
    DecimalSet decimals_;
};

}  // namespace

const char* ThisPlatform() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::wstring QuorvelSettingsPath() {
    const std::wstring executable = RunningExecutablePath();
    const size_t slash = executable.find_last_of(L"/\\");
    if (executable.empty() || slash == std::wstring::npos) return {};
    // Named as quorvel's own executable would be in this folder, so the same rules (and the
    // same length limit) give its settings path.
    return SettingsPathFor(executable.substr(0, slash + 1) + L"quorvel");
}

std::unique_ptr<ProbeSource> MakeCaptureProbes() {
    // The same watched children as quorvel's own run. The OpenGL probe's window is of a system
    // class, which needs no module instance.
    return std::make_unique<ChildProbes>(nullptr, kShippedProbeTimes);
}

Capture CaptureThisMachine(ProbeSource& probes, const std::wstring& settingsPath) {
    RunRecord record;
    ReadRunIdentity(record);
    CaptureSources sources(probes, settingsPath);
    // A capture gathers: nobody reads what the decisions would show.
    NullReportSink nothing;
    RunPhases(sources, record, nothing);

    Capture capture;
    capture.platform = ThisPlatform();
    capture.time = record.time;
    capture.computer = record.computer;
    capture.remote = record.remote;
    capture.settings = std::move(record.settingsAnswers);
    capture.adapters = std::move(record.adapterAnswers);
    capture.gl = std::move(record.gl);
    capture.vulkan = std::move(record.vulkan);
    return capture;
}

DecimalSet CaptureDecimalSet(const Capture& capture) {
    return capture.platform == "windows" ? DecimalSet::Microsoft : DecimalSet::Ascii;
}

RunResult ReplayCapture(const Capture& capture, const std::optional<SettingsAnswers>& settings, RunRecord& record,
                        ReportSink& report) {
    ReplaySources sources(capture, settings ? *settings : capture.settings,
                          settings ? PlatformDecimalSet() : CaptureDecimalSet(capture));
    record.time = capture.time;
    record.computer = capture.computer;
    return RunPhases(sources, record, report);
}

}  // namespace quorvel::support
