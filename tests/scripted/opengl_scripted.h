// A scripted rendering context for tests. By default there is none, and the probe writes
// nothing, so whole runs of other subsystems are not disturbed.
#pragma once

#include "opengl/opengl_probe.h"

namespace quorvel::scripted {

struct GlMachine {
    GlContextAnswers answers;  // what QueryGlContext hands over
    int queries = 0;           // how often it was asked
    void* instance = nullptr;  // the module instance it was last given
    GlDisplayPath firstPath = GlDisplayPath::Default;  // the first display path it was last given
};

GlMachine& OpenGl();
void ResetOpenGl();

}  // namespace quorvel::scripted
