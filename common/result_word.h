// The result word: every bit and mask, named once. Rules, verdicts and the exit summaries use
// these names; tests keep literal words so that a wrong name is caught.
#pragma once

#include <cstdint>

#include "common/vendor.h"

namespace quorvel {

// The full 32-bit result word; the exit code on Windows.
using RunResult = uint32_t;

namespace word {

// The OpenGL vendor's code when OpenGL 4.5 is supported (Microsoft's 8 included, which the
// verdict does not count).
constexpr RunResult kGlVendorMask = 0x0000000F;
// OpenGL supported on NVIDIA, AMD or Intel.
constexpr RunResult kGlSupportedMask = 0x00000007;
// The OpenGL driver date is too old; set alone, it replaces the OpenGL bits.
constexpr RunResult kGlDriverTooOld = 0x00000010;
// An active Intel adapter beside an NVIDIA or AMD OpenGL context.
constexpr RunResult kSwitchableGraphics = 0x00000020;
// Vendors with a supported Vulkan device, each vendor's code shifted left by this.
constexpr int kVkVendorShift = 8;
constexpr RunResult kVkSupportedMask = 0x00000700;
// No Vulkan device is supported, but one would be with a newer driver.
constexpr RunResult kVkUpdateCouldHelp = 0x00001000;
// The Vulkan enumeration reported at least one physical device.
constexpr RunResult kVkDevicesFound = 0x00002000;
// The process runs in a remote session.
constexpr RunResult kRemoteSession = 0x00010000;
// A probe's child process crashed, ended without a complete answer, or gave none in time.
// The Linux exit summary has no room for these: they show on the report's return line.
constexpr RunResult kGlProbeAbnormal = 0x00100000;
constexpr RunResult kVkProbeAbnormal = 0x00200000;
// Vendor codes marking a memory class, each shifted left by this.
constexpr int kMemoryClassShift = 24;
constexpr RunResult kMemoryClassMask = 0x0F000000;
// A supported card: OpenGL or Vulkan on NVIDIA, AMD or Intel.
constexpr RunResult kSupportedMask = kGlSupportedMask | kVkSupportedMask;

constexpr RunResult VkVendorBit(VendorCode vendor) { return static_cast<RunResult>(vendor) << kVkVendorShift; }
constexpr RunResult MemoryClassBit(VendorCode vendor) {
    return static_cast<RunResult>(vendor) << kMemoryClassShift;
}

}  // namespace word
}  // namespace quorvel
