// The Vulkan section of the report: every line it can hold, in the fixed order, from the
// answers and what the rules made of them. It renders as the steps arrive, so a crash later
// on loses nothing already known, and it closes answers that stop at any step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result_word.h"
#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {

// Where the section's lines go; each call is one piece of the report.
using ReportLineWriter = std::function<void(const std::wstring& line)>;

// How a probe that did not end on its own ended.
struct VkProbeAbnormalEnd {
    enum class Kind : uint8_t {
        Crashed,   // "crashed (<detail>)": "signal 11", "exception 0xc0000005", "exit code 3", "bad answer"
        NoAnswer,  // no answer within the time allowed
    };
    Kind kind = Kind::Crashed;
    std::string detail;
};
inline fields::Names FieldNames(VkProbeAbnormalEnd::Kind) {
    static const char* const names[] = {"crashed", "no answer"};
    return names;
}
template <typename V, typename S, fields::Of<S, VkProbeAbnormalEnd> = 0>
void Fields(V& visit, S& e) {
    visit("kind", e.kind);
    visit("detail", e.detail, fields::Most(256));
}

std::wstring VulkanAbnormalLine(const VkProbeAbnormalEnd& end);

// "\nSupportedVendors: <word> ( NVIDIA AMD INTEL )\n", naming the vendors whose bit is set.
std::wstring SupportedVendorsLine(RunResult word);
// The probe's last line.
std::wstring VulkanVerdictLine(RunResult word);

std::vector<std::wstring> VulkanDriverLines(const VkDriverFindings& driver);
std::vector<std::wstring> VulkanMemoryLines(const VkMemoryFindings& memory);
std::vector<std::wstring> DeviceVerdictLines(const DeviceOutcome& outcome);

// The lines of every step the answers hold, from the heading on. The lines of fewer steps are
// always a beginning of these.
std::vector<std::wstring> VulkanStepLines(const VulkanAnswers& answers, const VulkanFindings& findings);
// The lines that close the section after them; with an abnormal end, its line comes first.
std::vector<std::wstring> VulkanClosingLines(const VulkanFindings& findings, const VkProbeAbnormalEnd* abnormal);

// The whole section at once, and the probe's word.
struct VulkanSection {
    std::vector<std::wstring> lines;
    RunResult word = 0;
};
// Answers that did not end the way gathering ends are closed as a bad answer. The word of
// an abnormal end has word::kVkProbeAbnormal.
VulkanSection RenderVulkanSection(const VulkanAnswers& answers, const VulkanRuleInputs& inputs,
                                  const VkProbeAbnormalEnd* abnormal = nullptr);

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
    // Writes the rest of the section and returns the probe's word, as RenderVulkanSection.
    RunResult Finish(const VulkanAnswers& answers);
    RunResult FinishAbnormal(const VulkanAnswers& answers, const VkProbeAbnormalEnd& end);

private:
    RunResult Close(const VulkanAnswers& answers, const VkProbeAbnormalEnd* abnormal);
    void WriteFrom(const std::vector<std::wstring>& lines);

    VulkanRuleInputs inputs_;
    ReportLineWriter write_;
    size_t written_ = 0;  // lines of VulkanStepLines already written
};

}  // namespace quorvel
