// The Vulkan section of the report: every line it can hold, in the fixed order, from the
// answers and what the rules made of them. It writes each step's lines once, as the step
// arrives, so a crash later on loses nothing already known, and it closes answers that stop
// at any step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result_word.h"
#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {

// Where the section's lines go; each call is one piece of the report.
using ReportLineWriter = std::function<void(const std::wstring& line)>;

// The line of an abnormal end: "crashed (<cause>)", or no answer in time.
std::wstring VulkanAbnormalLine(const ProbeEnd& end);

// "\nSupportedVendors: <word> ( NVIDIA AMD INTEL )\n", naming the vendors whose bit is set.
std::wstring SupportedVendorsLine(RunResult word);
// The probe's last line.
std::wstring VulkanVerdictLine(RunResult word);

std::vector<std::wstring> VulkanDriverLines(const VkDriverFindings& driver);
std::vector<std::wstring> VulkanMemoryLines(const VkMemoryFindings& memory);
std::vector<std::wstring> DeviceVerdictLines(const DeviceOutcome& outcome);

// The lines that close the section after them, for findings of a probe that has ended; with
// an abnormal end, its line comes first.
std::vector<std::wstring> VulkanClosingLines(const VulkanFindings& findings);

// Writes the section as the steps arrive: as a sink of GatherVulkan in process, or fed with
// each step's answers as they come from elsewhere.
class VulkanRenderer : public VulkanGatherSink {
public:
    VulkanRenderer(const VulkanRuleInputs& inputs, ReportLineWriter write);

    // The heading, before the first step.
    void Start();
    void StepBegins(const VkStepMark& mark) override;
    // Writes the lines the step added.
    void StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) override;
    // Writes the rest of the section for the probe's end and returns the probe's word (with
    // word::kVkProbeAbnormal after an abnormal end). Answers that did not end the way
    // gathering ends are closed as a bad answer.
    RunResult Finish(const VulkanAnswers& answers, const ProbeEnd& end = ProbeEnd());
    RunResult Finish(const VkProbeOutcome& probe) { return Finish(probe.answers, probe.end); }
    // What the rules found, as the section was closed.
    const VulkanFindings& findings() const { return findings_; }

private:
    // Writes the lines of every step the answers hold that is not written yet, in their order.
    void CatchUp(const VulkanAnswers& answers);
    void WriteStep(const VkStepMark& mark, const VulkanAnswers& answers);
    void DevicesFrom(size_t index, const VulkanAnswers& answers);

    VulkanRuleInputs inputs_;
    ReportLineWriter write_;
    bool started_ = false;  // the heading is written
    VkStepMark last_;       // the last step whose lines are written
    bool listDone_ = false; // every listed device is done: the SupportedVendors line stands
    VulkanFindings findings_;
};

}  // namespace quorvel
