// Where the Linux adapter inventory reads sysfs and procfs from: "/" for the real program;
// test entry points point it at a fixture tree laid out the same way.
#pragma once

#include <string>

namespace quorvel {

const std::string& LinuxSystemRoot();
void SetLinuxSystemRoot(const std::string& root);

}  // namespace quorvel
