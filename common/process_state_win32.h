// Everything the Windows program keeps for the whole process, in one place: each member is here
// because something outside any object needs it (the exception filter) or because it must
// outlive every run of the process. Nothing else in the Windows platform keeps state between
// calls. Only plain values, so the state is whole before any code of the program runs.
#pragma once

#include <windows.h>

namespace quorvel {

struct Win32ProcessState {
    // The record's pipe in a probe child (probe/child_pool_win32.cpp), for the exception
    // filter: it runs when nothing else can be trusted, so it finds the handle here rather
    // than through any object. Set once, before any driver runs.
    HANDLE recordPipe = nullptr;

    // "vulkan-1.dll" (vulkan/vulkan_platform_win32.cpp), opened on first use and never closed:
    // the loader and the drivers it loads may keep threads and callbacks alive until the
    // process ends.
    HMODULE vulkanLoader = nullptr;
    bool vulkanLoaderTried = false;
};

Win32ProcessState& Win32Process();

}  // namespace quorvel
