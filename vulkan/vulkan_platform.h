// What the probe needs from the platform: the loader library's entry point. Tests hand in a
// scripted one (vulkan_scripted.h).
#pragma once

#include <vulkan/vulkan_core.h>

#include "vulkan/vulkan_answers.h"

namespace quorvel {

struct VulkanLoaderEntry {
    bool libraryOpen = false;                                // the loader library was found
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr; // "vkGetInstanceProcAddr" from it
    VulkanWindowSystem windowSystem = VulkanWindowSystem::Win32;
};

namespace platform {

VulkanLoaderEntry VulkanLoader();

}  // namespace platform
}  // namespace quorvel
