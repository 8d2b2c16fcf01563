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
    int status = 0;
    try {
        status = quorvel::LinuxExitStatus(quorvel::RunWithProbeChildren(nullptr, quorvel::kShippedProbeTimes));
    } catch (...) {
        // An exception no one handles may end the program without unwinding; caught here, the
        // run has unwound (its settings saved) before what the drivers started is ended and the
        // program ends as it would have.
        quorvel::platform::EndDescendants();
        throw;
    }
    quorvel::platform::EndDescendants();
    return status;
}
