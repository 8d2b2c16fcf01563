// The real platform on Linux: Vulkan-Hpp's loader object opens the platform's loader library
// ("libvulkan.so.1").
#include "vulkan/vulkan_hpp.h"
#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace platform {

VulkanLoaderEntry VulkanLoader() {
    // Opened on first use only, in the process that runs the probe, and kept until exit:
    // a parent that only supervises never loads the loader or a driver. Without exceptions
    // the constructor only notes a missing library.
    static vk::DynamicLoader loader;
    VulkanLoaderEntry entry;
    entry.windowSystem = VulkanWindowSystem::Unix;
    entry.libraryOpen = loader.success();
    // Only asked of an open library: a lookup on no handle would search the whole process.
    if (entry.libraryOpen) {
        entry.getInstanceProcAddr = loader.getProcAddress<PFN_vkGetInstanceProcAddr>(VkEntryName(VkEntry::GetInstanceProcAddr));
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
