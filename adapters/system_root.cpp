#include "adapters/system_root.h"

namespace quorvel {
namespace {

// The test build roots every Linux source in a fixture tree; the shipped program never sets it.
std::string& Root() {
    static std::string root = "/";
    return root;
}

}  // namespace

const std::string& LinuxSystemRoot() { return Root(); }
void SetLinuxSystemRoot(const std::string& root) { Root() = root.empty() ? std::string("/") : root; }

}  // namespace quorvel
