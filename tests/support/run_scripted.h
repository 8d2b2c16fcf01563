// A whole run on the scripted machines, its driver probes made in this process, as the tests of
// whole runs start it.
#pragma once

#include "app/run.h"

namespace quorvel::scripted {

// instance: handed to the OpenGL probe's window.
RunResult RunInProcess(void* instance = nullptr);

}  // namespace quorvel::scripted
