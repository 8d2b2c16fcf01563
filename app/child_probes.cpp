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

// The probes in the order one child runs them: NVIDIA's memory figures first (only when some
// function's memory only NVML can tell), then Vulkan, whose drivers share most of their
// libraries with OpenGL's, then OpenGL.
std::vector<Probe> ChildProbeOrder(bool nvidiaMemory) {
    std::vector<Probe> order;
    if (nvidiaMemory) order.push_back(Probe::Nvml);
    order.push_back(Probe::Vulkan);
    order.push_back(Probe::OpenGl);
    return order;
}

constexpr uint32_t kNvmlAnswersStep = 1;

// How often a child's progress marks are read when the run waits for nothing before its end:
// far inside the hedge delay, and longer than a whole run whose drivers answer at once.
constexpr probe::Millis kLookEvery = 100;

// A probe's end as its frames confirm it: frames out of the probe's order, or a probe that
// claims to have completed without its whole answers, gave a bad answer.
ProbeEnd EndRead(const ProbeResult& result, bool wellFormed, bool complete) {
    ProbeEnd end = result.end;
    if (!wellFormed || (!end.Abnormal() && !complete)) {
        end.outcome = ProbeEnd::Outcome::BadAnswer;
        end.code = 0;
    }
    return end;
}

bool RanInAChild(const ProbeResult& result) { return result.status == ProbeResult::Status::Ended; }

}  // namespace

std::string EncodeNvidiaMemory(const NvidiaMemoryAnswers& answers) { return probe::EncodeFields(answers); }

bool DecodeNvidiaMemory(const std::string& payload, NvidiaMemoryAnswers& answers) {
    NvidiaMemoryAnswers decoded;
    if (!probe::DecodeFields(payload, decoded)) return false;
    answers = std::move(decoded);
    return true;
}

probe::ProbeTable DriverProbeTable(void* instance) {
    return {
        {Probe::Nvml,
         [](probe::ProbeWriter& out, uint32_t) {
             out.Step(kNvmlAnswersStep);
             const NvidiaMemoryAnswers answers =
                 adapter_source::QueryNvidiaMemory(adapter_source::NvidiaMemoryAddresses());
             out.Answers(kNvmlAnswersStep, 0, EncodeNvidiaMemory(answers));
         }},
        {Probe::Vulkan,
         [](probe::ProbeWriter& out, uint32_t) {
             VulkanWireSink sink(out);
             GatherVulkan(sink);
         }},
        {Probe::OpenGl, [instance](probe::ProbeWriter& out, uint32_t from) { RunOpenGlProbe(out, from, instance); }},
    };
}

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
    const std::vector<Probe> order = ChildProbeOrder(!adapter_source::NvidiaMemoryAddresses().empty());
    table_ = DriverProbeTable(instance_);
    probe::SupervisorTimes times = times_;
    // The report asks for OpenGL's answers first, and they come last: without NVML's figures
    // to wait for, nothing the run needs arrives before the child's end, and reading each
    // progress mark as it comes would only take the processor from the child.
    if (order.front() != Probe::Nvml && times.lookEvery == 0) times.lookEvery = kLookEvery;
    supervision_ = std::make_unique<probe::ProbeSupervision>(order, times);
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
    if (!RanInAChild(result)) return inProcess_.NvidiaMemory(pciAddresses);
    NvidiaMemoryAnswers answers;
    if (!result.end.Abnormal()) {
        for (const probe::Frame& frame : result.frames) {
            if (frame.tag == probe::FrameTag::Answers && frame.step == kNvmlAnswersStep &&
                DecodeNvidiaMemory(frame.payload, answers)) {
                return answers;
            }
        }
    }
    // A library that crashed, hung or answered nonsense told nothing: the memory stays unknown,
    // as when it cannot be initialised.
    answers = NvidiaMemoryAnswers{};
    answers.status = NvidiaMemoryAnswers::Status::InitFailed;
    return answers;
}

GlProbeOutcome ChildProbes::OpenGl() {
    const ProbeResult& result = Result(Probe::OpenGl);
    if (!RanInAChild(result)) return inProcess_.OpenGl();
    const GlWireAnswers read = ReadGlFrames(result.frames);
    GlProbeOutcome outcome{read.answers, EndRead(result, read.wellFormed, read.complete), true};
    if (outcome.end.Abnormal()) outcome.answersArrived = read.stringsArrived || read.complete;
    return outcome;
}

VkProbeOutcome ChildProbes::Vulkan(VulkanGatherSink& sink) {
    const ProbeResult& result = Result(Probe::Vulkan);
    if (!RanInAChild(result)) return inProcess_.Vulkan(sink);
    VulkanWireReader reader(sink);
    bool wellFormed = true;
    for (const probe::Frame& frame : result.frames) {
        if (!reader.Take(frame)) {
            wellFormed = false;
            break;
        }
    }
    return VkProbeOutcome{reader.answers(), EndRead(result, wellFormed, reader.Ended())};
}

}  // namespace quorvel
