// Fuzz target: a probe child's record as the parent reads it, from the bytes on the pipe to the
// answers the report is made of. The bytes arrive in pieces (their size taken from the input's
// length, so that a seed is a plain record), go through the supervisor's judgement of frames,
// and each probe's frames through its own reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/child_probes.h"
#include "opengl/opengl_wire.h"
#include "probe/supervisor.h"
#include "vulkan/vulkan_wire.h"

namespace {

using namespace quorvel;

class NoSink : public VulkanGatherSink {
public:
    void StepBegins(const VkStepMark&) override {}
    void StepCompleted(const VkStepMark&, const VulkanAnswers&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<probe::ProbePolicy> probes{{probe::Probe::Nvml}, {probe::Probe::Vulkan}, {probe::Probe::OpenGl}};
    probe::Supervisor supervisor(probes, probe::SupervisorTimes{});
    supervisor.Begin(0);
    supervisor.TakeCommands();
    supervisor.OnStarted(1, 0, 0);  // the seeds' nonce
    const size_t piece = 1 + size % 97;
    for (size_t at = 0; at < size; at += piece) {
        supervisor.OnBytes(1, reinterpret_cast<const char*>(data) + at, std::min(piece, size - at), 0);
    }
    supervisor.OnEnded(1, probe::ChildEnd{}, 0);

    NvidiaMemoryAnswers memory;
    for (const probe::Frame& frame : supervisor.Result(probe::Probe::Nvml).frames) {
        if (frame.tag == probe::FrameTag::Answers) DecodeNvidiaMemory(frame.payload, memory);
    }
    NoSink sink;
    VulkanWireReader vulkan(sink);
    for (const probe::Frame& frame : supervisor.Result(probe::Probe::Vulkan).frames) {
        if (!vulkan.Take(frame)) break;
    }
    if (vulkan.answers().devices.size() > kMaxWireVulkanDevices) __builtin_trap();
    const GlWireAnswers gl = ReadGlFrames(supervisor.Result(probe::Probe::OpenGl).frames);
    for (const auto* text : {&gl.answers.vendor, &gl.answers.renderer, &gl.answers.version, &gl.answers.shadingLanguage}) {
        if (*text && (*text)->size() > kGlStringLimit) __builtin_trap();
    }
    return 0;
}
