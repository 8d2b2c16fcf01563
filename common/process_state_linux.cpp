/*
 * Keeps the one Linux process state in a static object; destroying it at exit closes the Vulkan
 * loader.
 */
#include "common/process_state_linux.h"

#include <dlfcn.h>

namespace quorvel {
namespace {

LinuxProcessState g_process;

}  // namespace

LinuxProcessState::~LinuxProcessState() {
    if (vulkanLoader != nullptr) ::dlclose(vulkanLoader);
}

LinuxProcessState& LinuxProcess() { return g_process; }

}  // namespace quorvel
