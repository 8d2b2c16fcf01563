#include <iostream>
#include <string>
#include <vector>

#include "app/platform_linux.h"
#include "app/run.h"
#include "support/cli.h"

namespace {

// As quorvel does: capturing a machine runs the same driver code, which must not land in a
// missing standard descriptor, and a reader of the output that went away must not end the run.
__attribute__((constructor(101))) void PrepareProcess() { quorvel::platform::PrepareLinuxProcess(); }

}  // namespace

int main(int argc, char** argv) {
    // A capture probes the drivers in a child of this very program, as quorvel does.
    quorvel::platform::SetLinuxArguments(argc, argv);
    quorvel::RunProbeChildIfAsked(nullptr);
    // Whatever the drivers start during a capture is ended with it, as after quorvel's run.
    quorvel::platform::AdoptDescendants();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int status = quorvel::support::SupportMain(args, std::cout, std::cerr);
    quorvel::platform::EndDescendants();
    return status;
}
