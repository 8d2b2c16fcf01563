#include "app/platform_linux.h"
#include "app/run.h"

int main(int argc, char** argv) {
    quorvel::platform::SetLinuxArguments(argc, argv);
    return quorvel::LinuxExitStatus(quorvel::RunDiagnostics(nullptr));
}
