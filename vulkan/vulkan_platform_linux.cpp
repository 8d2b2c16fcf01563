// The real platform on Linux: the platform's loader library, opened at run time under the names
// Vulkan-Hpp's loader object tries ("libvulkan.so", then "libvulkan.so.1").
#include <dlfcn.h>

#include <mutex>

#include "common/process_state_linux.h"
#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace platform {

VulkanLoaderEntry VulkanLoader() {
    // Opened on first use only, in the process that runs the probe, and kept until exit
    // (LinuxProcessState::vulkanLoader says why). A missing library is only noted.
    LinuxProcessState& process = LinuxProcess();
    std::call_once(process.vulkanOnce, [&process] {
        process.vulkanLoader = ::dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
        if (process.vulkanLoader == nullptr) process.vulkanLoader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    });
    VulkanLoaderEntry entry;
    entry.windowSystem = VulkanWindowSystem::Unix;
    entry.libraryOpen = process.vulkanLoader != nullptr;
    // Only asked of an open library: a lookup on no handle would search the whole process.
    if (entry.libraryOpen) {
        entry.getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            ::dlsym(process.vulkanLoader, VkEntryName(VkEntry::GetInstanceProcAddr)));
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
