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

}  // namespace quorvel
