#include "app/platform_linux.h"
#include "app/run.h"

namespace {

// Before the C++ static objects: the Vulkan loader object opens its library during static
// initialisation.
__attribute__((constructor(101))) void PrepareProcess() { quorvel::platform::PrepareLinuxProcess(); }

}  // namespace

int main(int argc, char** argv) {
    quorvel::platform::SetLinuxArguments(argc, argv);
    return quorvel::LinuxExitStatus(quorvel::RunDiagnostics(nullptr));
}
