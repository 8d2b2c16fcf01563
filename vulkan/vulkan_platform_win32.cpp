// The real platform on Windows: the Vulkan loader "vulkan-1.dll" from the system folder, by
// its full path, so that no folder of the program's own (or the current one) can stand in for
// it, while the loader and the drivers still find their own DLLs as they do for any program.
#include <windows.h>

#include <string>

#include "common/process_state_win32.h"
#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace {

HMODULE OpenLoader() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;  // no system folder, or it did not fit
    std::wstring path(folder, length);
    path += L"\\vulkan-1.dll";
    return LoadLibraryW(path.c_str());
}

}  // namespace

namespace platform {

VulkanLoaderEntry VulkanLoader() {
    // Opened on first use and never closed (Win32ProcessState::vulkanLoader says why).
    Win32ProcessState& process = Win32Process();
    if (!process.vulkanLoaderTried) {
        process.vulkanLoaderTried = true;
        process.vulkanLoader = OpenLoader();
    }
    VulkanLoaderEntry entry;
    entry.windowSystem = VulkanWindowSystem::Win32;
    entry.libraryOpen = process.vulkanLoader != nullptr;
    if (entry.libraryOpen) {
        const FARPROC proc = GetProcAddress(process.vulkanLoader, VkEntryName(VkEntry::GetInstanceProcAddr));
        // Through a function type of no arguments, the one cast between function types that
        // says nothing about the target's signature.
        entry.getInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(reinterpret_cast<void (*)()>(proc));
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
