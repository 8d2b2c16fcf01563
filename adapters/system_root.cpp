#include "adapters/system_root.h"

#include "common/process_state_linux.h"

namespace quorvel {

// The test build roots every Linux source in a fixture tree; the shipped program never sets it.
const std::string& LinuxSystemRoot() { return LinuxProcess().systemRoot; }
void SetLinuxSystemRoot(const std::string& root) {
    LinuxProcess().systemRoot = root.empty() ? std::string("/") : root;
}

}  // namespace quorvel
