// The one place that knows every scripted machine a test executable links.
#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "tests/scripted/opengl_scripted.h"
#include "tests/scripted/child_pool_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::scripted {

void ResetAll() {
    Reset();
    ResetAdapters();
    ResetOpenGl();
    ResetVulkan();
    ResetProbeChildren();
}

}  // namespace quorvel::scripted
