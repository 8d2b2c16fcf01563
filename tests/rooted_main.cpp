// The real Linux program with its adapter inventory read from a fixture tree:
//   quorvel_rooted <root> [the program's own arguments...]
// Everything else (report, settings, OpenGL, Vulkan) is the real platform.
#include <vector>

#include "adapters/system_root.h"
#include "app/platform_linux.h"
#include "app/run.h"

namespace {

// As in the shipped program, before the C++ static objects.
__attribute__((constructor(101))) void PrepareProcess() { quorvel::platform::PrepareLinuxProcess(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 125;
    quorvel::SetLinuxSystemRoot(argv[1]);
    std::vector<char*> words{argv[0]};
    for (int i = 2; i < argc; ++i) words.push_back(argv[i]);
    words.push_back(nullptr);
    quorvel::platform::SetLinuxArguments(argc - 1, words.data());
    return quorvel::LinuxExitStatus(quorvel::RunDiagnostics(nullptr));
}
