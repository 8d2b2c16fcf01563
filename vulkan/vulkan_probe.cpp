/*
 * Builds the rule inputs and a renderer that prints each line through ReportPrint, gathers with
 * the renderer as sink so lines appear as steps complete, and returns the bits Finish computes.
 */
#include "vulkan/vulkan_probe.h"

#include "adapters/adapters.h"
#include "report/report.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_render.h"

namespace quorvel {

uint32_t ProbeVulkan(VendorCode glVendor, const SettingsValues& settings, const std::vector<AdapterRecord>& inventory) {
    const VulkanRuleInputs inputs{glVendor, settings, inventory};
    VulkanRenderer renderer(inputs, [](const std::wstring& line) { ReportPrint(L"%s", line); });
    renderer.Start();
    const VulkanAnswers answers = GatherVulkan(renderer);
    return renderer.Finish(answers);
}

}  // namespace quorvel
