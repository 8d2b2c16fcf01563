// The real platform on Windows: the Vulkan loader "vulkan-1.dll" from the system folder, by
// its full path, so that no folder of the program's own (or the current one) can stand in for
// it, while the loader and the drivers still find their own DLLs as they do for any program.
#include <windows.h>

#include <string>

#include "vulkan/vulkan_platform.h"

namespace quorvel {
namespace {

// Opened on first use and never closed: the loader and the drivers it loads may keep threads
// and callbacks alive until the process ends.
HMODULE g_loader = nullptr;
bool g_loaderTried = false;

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
    if (!g_loaderTried) {
        g_loaderTried = true;
        g_loader = OpenLoader();
    }
    VulkanLoaderEntry entry;
    entry.windowSystem = VulkanWindowSystem::Win32;
    entry.libraryOpen = g_loader != nullptr;
    if (entry.libraryOpen) {
        const FARPROC proc = GetProcAddress(g_loader, VkEntryName(VkEntry::GetInstanceProcAddr));
        // Through a function type of no arguments, the one cast between function types that
        // says nothing about the target's signature.
        entry.getInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(reinterpret_cast<void (*)()>(proc));
    }
    return entry;
}

}  // namespace platform
}  // namespace quorvel
