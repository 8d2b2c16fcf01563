#pragma once

#include <cstdint>
#include <vector>

#include "common/vendor.h"

namespace quorvel {

struct SettingsValues;
struct AdapterRecord;

// Tests OpenGL 4.5 on a hidden window, writes the OpenGL section, updates the result word in
// place and returns the context's vendor (0 when no rendering context was made).
VendorCode ProbeOpenGL(void* instance, const SettingsValues& settings, const std::vector<AdapterRecord>& inventory,
                       uint32_t intelAdapterAbsent, uint32_t& result);

}  // namespace quorvel
