#pragma once

namespace quorvel::platform {

// The Linux entry point hands its arguments over before the run starts.
void SetLinuxArguments(int argc, char** argv);

}  // namespace quorvel::platform
