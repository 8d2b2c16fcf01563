#include "app/child_probes.h"

#include "app/platform.h"
#include "app/run.h"
#include "opengl/opengl_wire.h"
#include "probe/child_pool.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_wire.h"

namespace quorvel {
namespace {

using probe::Outcome;
using probe::Probe;
using probe::ProbeResult;

// The probes in the order one child runs them: Vulkan first, its drivers share most of their
// libraries with OpenGL's. Video memory from NVIDIA's management library joins them here,
// ahead of Vulkan, once it is a probe of its own.
const std::vector<Probe> kChildProbes{Probe::Vulkan, Probe::OpenGl};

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

probe::ProbeTable DriverProbeTable(void* instance) {
    return {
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
    supervising_ = std::thread([this] { results_ = probe::SuperviseProbes(kChildProbes, times_); });
}

const ProbeResult& ChildProbes::Result(Probe probe) {
    Start();
    if (supervising_.joinable()) supervising_.join();
    return results_[probe];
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
