// The real platform on Windows and Linux alike: Vulkan-Hpp's loader object opens the
// platform's loader library ("vulkan-1.dll", "libvulkan.so.1").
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
#ifdef _WIN32
    entry.windowSystem = VulkanWindowSystem::Win32;
#else
    entry.windowSystem = VulkanWindowSystem::Unix;
#endif
    entry.libraryOpen = g_loader.success();
    // Only asked of an open library: a lookup on no handle would search the whole process.
    if (entry.libraryOpen) {
        entry.getInstanceProcAddr = g_loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
