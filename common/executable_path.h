// The running executable's own path, as every platform tells it (settings/executable_path_*.cpp;
// the tests' scripted machine answers it in their place).
#pragma once

#include <string>

namespace quorvel {

// The running executable's full path; empty when it cannot be told. On Linux the path's bytes
// are carried as PathFromBytes gives them, and an executable deleted while it runs counts as
// one whose path cannot be told.
std::wstring RunningExecutablePath();

}  // namespace quorvel
