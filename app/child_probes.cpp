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

using probe::Outcome;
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

ProbeStop StopOf(const ProbeResult& result) {
    ProbeStop stop;
    stop.code = result.code;
    switch (result.outcome) {
        case Outcome::Crashed:
            stop.kind = result.crash == probe::ChildEnd::Kind::Exception ? ProbeStop::Kind::Exception
                                                                          : ProbeStop::Kind::Signal;
            break;
        case Outcome::ExitCode: stop.kind = ProbeStop::Kind::ExitCode; break;
        case Outcome::TimedOut: stop.kind = ProbeStop::Kind::NoAnswer; break;
        default: stop.kind = ProbeStop::Kind::BadAnswer; break;
    }
    return stop;
}

VkProbeAbnormalEnd VulkanEndOf(const ProbeResult& result) {
    if (result.outcome == Outcome::TimedOut) return {VkProbeAbnormalEnd::Kind::NoAnswer, {}};
    if (result.outcome == Outcome::Completed) return {VkProbeAbnormalEnd::Kind::Crashed, "bad answer"};
    return {VkProbeAbnormalEnd::Kind::Crashed, probe::AbnormalEndText(result)};
}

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
    supervision_ = std::make_unique<probe::ProbeSupervision>(order, times_);
    supervision_->Begin(&table_);
    try {
        supervising_ = StartThread([this] { Supervise(); });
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
    if (result.outcome == Outcome::NoChild || result.outcome == Outcome::NotRun) {
        return inProcess_.NvidiaMemory(pciAddresses);
    }
    NvidiaMemoryAnswers answers;
    if (result.outcome == Outcome::Completed) {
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
    if (result.outcome == Outcome::NoChild || result.outcome == Outcome::NotRun) return inProcess_.OpenGl();
    const GlWireAnswers read = ReadGlFrames(result.frames);
    GlProbeOutcome outcome{read.answers, std::nullopt};
    if (result.outcome == Outcome::Completed && read.wellFormed && read.complete) return outcome;
    GlAbnormalEnd end;
    end.stop = result.outcome == Outcome::Completed || !read.wellFormed ? ProbeStop{ProbeStop::Kind::BadAnswer, 0}
                                                                          : StopOf(result);
    end.answersArrived = read.stringsArrived || read.complete;
    outcome.abnormal = end;
    return outcome;
}

VkProbeOutcome ChildProbes::Vulkan(VulkanGatherSink& sink) {
    const ProbeResult& result = Result(Probe::Vulkan);
    if (result.outcome == Outcome::NoChild || result.outcome == Outcome::NotRun) return inProcess_.Vulkan(sink);
    VulkanWireReader reader(sink);
    bool wellFormed = true;
    for (const probe::Frame& frame : result.frames) {
        if (!reader.Take(frame)) {
            wellFormed = false;
            break;
        }
    }
    VkProbeOutcome outcome{reader.answers(), std::nullopt};
    if (!wellFormed) {
        outcome.abnormal = VkProbeAbnormalEnd{VkProbeAbnormalEnd::Kind::Crashed, "bad answer"};
    } else if (result.outcome != Outcome::Completed || !reader.Ended()) {
        outcome.abnormal = VulkanEndOf(result);
    }
    return outcome;
}

}  // namespace quorvel
