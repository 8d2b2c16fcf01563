// Placeholder until the OpenGL probe lands: no rendering context.
#include "opengl/opengl.h"

namespace quorvel {

VendorCode ProbeOpenGL(void*, const SupportSettings&, uint32_t, uint32_t&) { return kVendorNone; }

}  // namespace quorvel
