// Everything the Linux program keeps for the whole process, in one place: each member is here
// because something outside any object needs it (a signal handler, a library's callback, a
// caller of main's arguments) or because it must outlive every run of the process. Nothing
// else in the Linux platform keeps state between calls.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

// Process ids in a fixed array: read in signal handlers, where nothing may allocate.
struct ProcessIds {
    static constexpr size_t kMost = 1024;
    pid_t pid[kMost];
    size_t count = 0;
    bool Has(pid_t p) const {
        for (size_t i = 0; i < count; ++i) {
            if (pid[i] == p) return true;
        }
        return false;
    }
    void Add(pid_t p) {
        if (!Has(p) && count < kMost) pid[count++] = p;
    }
};

struct LinuxProcessState {
    // The command line (app/platform_linux.cpp): Linux hands it only to main, and the run asks
    // for it later.
    std::vector<std::wstring> words;
    bool haveWords = false;

    // Where sysfs and procfs are read from (adapters/system_root.cpp): "/" for the real program;
    // the test build roots every Linux source in a fixture tree.
    std::string systemRoot = "/";

    // The children this process was started with (app/descendants_linux.cpp): a caller that
    // started a process and then ran this program through exec handed them over; they are the
    // caller's, never ended here. Set before any other thread starts, read only after, and in
    // the handler of a signal that ends the run.
    ProcessIds inheritedChildren;
    // The id handed out when the run began, where /proc cannot list children; 0 with /proc (or
    // when it could not be had). Set before any other thread starts; read in that handler too.
    pid_t firstPid = 0;

    // Where the kernel refuses pidfds (probe/child_pool_linux.cpp): SIGCHLD writes a byte to
    // this pipe, which the wait polls beside the records. Its handler finds it only here. Made
    // once, never closed.
    int childSignal[2] = {-1, -1};
    std::once_flag childSignalOnce;
    bool childSignalReady = false;

    // The temporary file a settings replacement is writing (settings/settings_file_linux.cpp),
    // from the moment it exists until it is renamed into place or removed: a signal that ends
    // the program meanwhile removes it, so that none is left beside the settings for good.
    std::atomic<const char*> unfinishedSettingsFile{nullptr};

    // libpci reports a broken ID list through an error callback that must not return and is
    // handed no context (adapters/adapters_linux.cpp): the lookup escapes from it back through
    // this.
    std::jmp_buf pciEscape;

    // libEGL.so.1 (opengl/opengl_linux.cpp), opened on first use and never closed: unloading a
    // driver stack that registered exit handlers (LLVM's among them) would leave those handlers
    // pointing at unmapped code.
    std::once_flag eglOnce;
    void* egl = nullptr;

    // The Vulkan loader library (vulkan/vulkan_platform_linux.cpp), opened on first use only, in
    // the process that runs the probe, and kept until the process ends: a parent that only
    // supervises never loads the loader or a driver. Closed at exit, as Vulkan-Hpp's loader
    // object closes it.
    std::once_flag vulkanOnce;
    void* vulkanLoader = nullptr;

    LinuxProcessState() = default;
    ~LinuxProcessState();
    LinuxProcessState(const LinuxProcessState&) = delete;
    LinuxProcessState& operator=(const LinuxProcessState&) = delete;
};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

// The one state of this process. Made before main runs (no signal handler or thread reaches it
// earlier), so that a signal handler reads it without any guard.
LinuxProcessState& LinuxProcess();

}  // namespace quorvel
