/*
 * Gives the running executable's path through the /proc/self/exe link.
 */
#include "settings/settings_file.h"

namespace quorvel {

std::wstring RunningExecutablePath() { return ExecutablePathFromLink("/proc/self/exe"); }

}  // namespace quorvel
