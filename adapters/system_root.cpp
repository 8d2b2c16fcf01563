#include "adapters/system_root.h"

namespace quorvel {
namespace {

std::string& Root() {
    static std::string root = "/";
    return root;
}

}  // namespace

const std::string& LinuxSystemRoot() { return Root(); }
void SetLinuxSystemRoot(const std::string& root) { Root() = root.empty() ? std::string("/") : root; }

}  // namespace quorvel
