#include "app/platform_linux.h"
#include "app/run.h"

namespace {

// Before any C++ static object: the standard descriptors are made safe before anything can
// write to them.
__attribute__((constructor(101))) void PrepareProcess() { quorvel::platform::PrepareLinuxProcess(); }

}  // namespace

int main(int argc, char** argv) {
    quorvel::platform::SetLinuxArguments(argc, argv);
    quorvel::RunProbeChildIfAsked(nullptr);
    quorvel::platform::AdoptDescendants();
    const int status = quorvel::LinuxExitStatus(quorvel::RunWithProbeChildren(nullptr, quorvel::kShippedProbeTimes));
    quorvel::platform::EndDescendants();
    return status;
}
