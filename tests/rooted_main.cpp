// The real Linux program with its adapter inventory read from a fixture tree:
//   quorvel_rooted <root> [the program's own arguments...]
// Everything else (report, settings, OpenGL, Vulkan, the probe children) is the real
// platform, with shorter probe times than the shipped program's so that tests of a hanging
// driver end sooner.
#include <vector>

#include "adapters/system_root.h"
#include "app/platform_linux.h"
#include "app/run.h"

namespace {

// As in the shipped program, before the C++ static objects.
__attribute__((constructor(101))) void PrepareProcess() { quorvel::platform::PrepareLinuxProcess(); }

// The shipped program's probe limit: a probe of Mesa (its compiler libraries mapped and faulted
// in) takes a few seconds on a machine eight times oversubscribed, which the suite running its
// tests side by side reaches; a test driver that hangs costs the limit all the same. A shorter
// hedge delay than the shipped one, so that tests of a slow probe or display end sooner.
constexpr quorvel::probe::SupervisorTimes kTestTimes{20000, 1000, 2000};

}  // namespace

int main(int argc, char** argv) {
    // A probe child gets the child's words only, without a root.
    quorvel::platform::SetLinuxArguments(argc, argv);
    quorvel::RunProbeChildIfAsked(nullptr);
    quorvel::platform::AdoptDescendants();
    if (argc < 2) return 125;
    quorvel::SetLinuxSystemRoot(argv[1]);
    std::vector<char*> words{argv[0]};
    for (int i = 2; i < argc; ++i) words.push_back(argv[i]);
    words.push_back(nullptr);
    quorvel::platform::SetLinuxArguments(argc - 1, words.data());
    const int status = quorvel::LinuxExitStatus(quorvel::RunWithProbeChildren(nullptr, kTestTimes));
    quorvel::platform::EndDescendants();
    return status;
}
