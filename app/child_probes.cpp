#include "app/child_probes.h"

#include <system_error>

#include "adapters/inventory.h"
#include "app/platform.h"
#include "app/run.h"
#include "opengl/opengl_wire.h"
#include "probe/child_pool.h"
#include "probe/record_fields.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_wire.h"

namespace quorvel {
namespace {

using probe::Probe;
using probe::ProbeResult;

constexpr uint32_t kNvmlAnswersStep = 1;

// NVML's figures are asked for while the run lists the adapters, long before the child ends:
// its answers are read as they arrive.
constexpr probe::ProbePolicy kNvmlProbePolicy(Probe::Nvml);

// A probe's end as its frames confirm it: frames out of the probe's order, or a probe that
// claims to have completed without its whole answers, gave a bad answer.
ProbeEnd EndConfirmedByFrames(const ProbeResult& result, bool wellFormed, bool complete) {
    ProbeEnd end = result.end;
    if (!wellFormed || (!end.Abnormal() && !complete)) {
        end.outcome = ProbeEnd::Outcome::BadAnswer;
        end.code = 0;
    }
    return end;
}

// The probe ran in a child; otherwise it runs in this process, as it would without children.
bool ChildAnswered(const ProbeResult& result) { return result.status == ProbeResult::Status::Ended; }

}  // namespace

std::string EncodeNvidiaMemory(const NvidiaMemoryAnswers& answers) { return probe::EncodeFields(answers); }

bool DecodeNvidiaMemory(const std::string& payload, NvidiaMemoryAnswers& answers) {
    NvidiaMemoryAnswers decoded;
    if (!probe::DecodeFields(payload, decoded)) return false;
    answers = std::move(decoded);
    return true;
}

std::vector<probe::ProbeRow> DriverProbeRows(void* instance) {
    return {
        {kNvmlProbePolicy,
         [](probe::ProbeWriter& out, uint32_t) {
             out.Step(kNvmlAnswersStep);
             const NvidiaMemoryAnswers answers =
                 adapter_source::QueryNvidiaMemory(adapter_source::NvidiaMemoryAddresses());
             out.Answers(kNvmlAnswersStep, 0, EncodeNvidiaMemory(answers));
         }},
        {kVulkanProbePolicy,
         [](probe::ProbeWriter& out, uint32_t) {
             VulkanWireSink sink(out);
             GatherVulkan(sink);
         }},
        {kOpenGlProbePolicy, [instance](probe::ProbeWriter& out, uint32_t firstDisplayPath) {
             RunOpenGlProbe(out, firstDisplayPath, instance);
         }},
    };
}

probe::ProbeTable DriverProbeTable(void* instance) { return probe::ChildTable(DriverProbeRows(instance)); }

void RunProbeChildIfAsked(void* instance) {
    std::vector<std::wstring> words;
    if (platform::CommandLineWords(words)) probe::platform::RunProbeChildIfAsked(words, DriverProbeTable(instance));
}

RunResult RunWithProbeChildren(void* instance, const probe::SupervisorTimes& times) {
    ChildProbes probes(instance, times);
    RunRecord record;
    return RunDiagnostics(probes, record);
}

ChildProbes::~ChildProbes() {
    if (supervising_.joinable()) supervising_.join();
}

void ChildProbes::Start() {
    if (started_) return;
    started_ = true;
    // Reading the tree for the functions NVML would be asked about is cheap and calls no driver;
    // the child reads it again itself, the record pipe going one way only.
    const bool nvidiaMemory = !adapter_source::NvidiaMemoryAddresses().empty();
    std::vector<probe::ProbePolicy> probes;
    for (const probe::ProbeRow& row : DriverProbeRows(instance_)) {
        table_[row.policy.probe] = row.run;
        if (row.policy.probe != Probe::Nvml || nvidiaMemory) probes.push_back(row.policy);
    }
    supervision_ = std::make_unique<probe::ProbeSupervision>(probes, times_);
    supervision_->Begin(&table_);
    try {
        supervising_ = StartThread([this] {
            probe::platform::SuperviseBesideChildren();
            Supervise();
        });
    } catch (const std::system_error&) {
        // No thread to be had (the process limit reached): the children are supervised on the
        // run's own thread once it asks for an answer, and whatever cannot be started there
        // runs in this process.
        supervisedHere_ = true;
    }
}

std::thread ChildProbes::StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

void ChildProbes::Supervise() {
    supervision_->Run([this](Probe probe, const ProbeResult& result) {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_[probe] = result;
        told_.notify_all();
    });
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    told_.notify_all();
}

const ProbeResult& ChildProbes::Result(Probe probe) {
    static const ProbeResult kNotRun;
    Start();
    if (supervisedHere_ && !finished_) Supervise();
    std::unique_lock<std::mutex> lock(mutex_);
    told_.wait(lock, [&] { return finished_ || results_.count(probe) != 0; });
    const auto found = results_.find(probe);
    return found != results_.end() ? found->second : kNotRun;
}

NvidiaMemoryAnswers ChildProbes::NvidiaMemory(const std::vector<std::string>& pciAddresses) {
    const ProbeResult& result = Result(Probe::Nvml);
    if (!ChildAnswered(result)) return inProcess_.NvidiaMemory(pciAddresses);
    NvidiaMemoryAnswers answers;
    if (!result.end.Abnormal() && probe::DecodeStepAnswers(result.frames, kNvmlAnswersStep, answers)) return answers;
    // A library that crashed, hung or answered nonsense told nothing: the memory stays unknown,
    // as when it cannot be initialised.
    answers = NvidiaMemoryAnswers{};
    answers.status = NvidiaMemoryAnswers::Status::InitFailed;
    return answers;
}

GlProbeOutcome ChildProbes::OpenGl() {
    const ProbeResult& result = Result(Probe::OpenGl);
    if (!ChildAnswered(result)) return inProcess_.OpenGl();
    const GlWireAnswers read = ReadGlFrames(result.frames);
    GlProbeOutcome outcome{read.answers, EndConfirmedByFrames(result, read.wellFormed, read.complete), true};
    if (outcome.end.Abnormal()) outcome.answersArrived = read.stringsArrived || read.complete;
    return outcome;
}

VkProbeOutcome ChildProbes::Vulkan(VulkanGatherSink& sink) {
    const ProbeResult& result = Result(Probe::Vulkan);
    if (!ChildAnswered(result)) return inProcess_.Vulkan(sink);
    VulkanWireReader reader(sink);
    bool wellFormed = true;
    for (const probe::Frame& frame : result.frames) {
        if (!reader.Take(frame)) {
            wellFormed = false;
            break;
        }
    }
    return VkProbeOutcome{reader.answers(), EndConfirmedByFrames(result, wellFormed, reader.Ended())};
}

}  // namespace quorvel
