#include <windows.h>

#include "app/run.h"

namespace {

// Libraries loaded at run time (opengl32.dll, vulkan-1.dll, and those the system loads on their
// behalf) come from the system folder only, never from the folder the program was started in,
// where a downloaded copy could sit beside it. It runs before the C++ static objects, since the
// Vulkan loader object opens its library during static initialisation. Looked up at run time:
// Windows 7 has it only with an update.
__attribute__((constructor(101))) void LoadLibrariesFromTheSystemFolderOnly() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set != nullptr) set(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
}

}  // namespace

// A GUI-subsystem program: no console, no window shown; the exit code is the whole word.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return static_cast<int>(quorvel::RunDiagnostics(instance));
}
