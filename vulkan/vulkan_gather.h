// Gathering: every call the Vulkan probe makes into the loader and the drivers, and nothing
// else. It decides only what it must to go on (which instance extensions to enable), and
// reports each step to a sink as it begins and once it is complete.
#pragma once

#include "vulkan/vulkan_answers.h"

namespace quorvel {

// Opens the platform's loader, makes an instance, asks every physical device what the rules
// read, and destroys the instance. Never calls an entry point the loader did not yield, and
// never asks anything of a null device handle.
VulkanAnswers GatherVulkan(VulkanGatherSink& sink);

// The order of the steps: the one that follows `last` given the answers so far (from the
// loader after none), or none once gathering ends. A failure before the instance ends it; after
// it, the instance is destroyed whatever the enumeration found; every step of a device runs,
// and a null handle has none. Gathering, the record's reader and the report all follow this.
VkStepMark NextVkStep(const VkStepMark& last, const VulkanAnswers& answers);
// Whether the answers hold that step complete.
bool StepHeld(const VkStepMark& mark, const VulkanAnswers& answers);

}  // namespace quorvel
