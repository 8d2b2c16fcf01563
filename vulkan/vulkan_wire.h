// The Vulkan answers on their way from a probe child to its parent: each step's mark as it
// begins, and what the step added once it is complete. The parent rebuilds the answers from
// these and hands them to its own sink exactly as gathering in process would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe/probe_run.h"
#include "vulkan/vulkan_answers.h"

namespace quorvel {

// More devices than any machine holds; a record that claims more is malformed.
inline constexpr size_t kMaxWireVulkanDevices = kMaxVulkanDevices;

// What the step of mark added to answers (the answers just after that step), for the record.
std::string EncodeVulkanStep(const VkStepMark& mark, const VulkanAnswers& answers);

// What the supervisor does for the Vulkan probe: a Vulkan driver slow to answer (some take many
// seconds to enumerate) keeps OpenGL waiting behind it no longer than the hedge delay; its marks
// are not waited on (the run reads its answers after OpenGL's).
inline constexpr probe::ProbePolicy kVulkanProbePolicy =
    probe::ProbePolicy(probe::Probe::Vulkan).Hedge().ReadMarksEvery(probe::kMarksReadAtLeisure);

// The child's side: a gathering sink that writes each step to the record as it happens.
class VulkanWireSink : public VulkanGatherSink {
public:
    explicit VulkanWireSink(probe::ProbeWriter& out) : out_(out) {}
    void StepBegins(const VkStepMark& mark) override;
    void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override;

private:
    probe::ProbeWriter& out_;
};

// The parent's side: takes the frames in the order they arrived and accepts only what
// gathering can send, in the order it sends it: each step begun before it completes, the
// steps in gathering's order, each delta well formed and consistent with the answers so far.
class VulkanWireReader {
public:
    explicit VulkanWireReader(VulkanGatherSink& sink) : sink_(sink) {}

    // False (and failed from then on) for a frame gathering could not have sent.
    bool Take(const probe::Frame& frame);
    bool failed() const { return failed_; }
    // The answers of the steps completed so far.
    const VulkanAnswers& answers() const { return answers_; }
    // Gathering got to its end: nothing more would have come.
    bool Ended() const;

private:
    bool Begin(const VkStepMark& mark);
    bool Complete(const VkStepMark& mark, const std::string& payload);
    // The step gathering makes after the last one completed; None when it has ended.
    VkStepMark Expected() const;

    VulkanGatherSink& sink_;
    VulkanAnswers answers_;
    VkStepMark last_{};            // the last step completed
    bool begun_ = false;           // Expected() has begun and not completed
    bool failed_ = false;
};

}  // namespace quorvel
