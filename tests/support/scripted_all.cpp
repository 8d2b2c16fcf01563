// The one place that knows every scripted machine a test executable links.
#include "adapters/adapters_scripted.h"
#include "app/platform_scripted.h"
#include "opengl/opengl_scripted.h"
#include "probe/child_pool_scripted.h"
#include "vulkan/vulkan_scripted.h"

namespace quorvel::scripted {

void ResetAll() {
    Reset();
    ResetAdapters();
    ResetOpenGl();
    ResetVulkan();
    ResetProbeChildren();
}

}  // namespace quorvel::scripted
