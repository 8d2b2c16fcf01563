// The real platform on Linux: Vulkan-Hpp's loader object opens the platform's loader library
// ("libvulkan.so.1").
#include "vulkan/vulkan_hpp.h"
#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace {

// Made before the entry point runs and kept until exit, so that the library stays open for
// the whole run. Without exceptions its constructor only notes a missing library.
vk::DynamicLoader g_loader;

}  // namespace

namespace platform {

VulkanLoaderEntry VulkanLoader() {
    VulkanLoaderEntry entry;
    entry.windowSystem = VulkanWindowSystem::Unix;
    entry.libraryOpen = g_loader.success();
    // Only asked of an open library: a lookup on no handle would search the whole process.
    if (entry.libraryOpen) {
        entry.getInstanceProcAddr = g_loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
