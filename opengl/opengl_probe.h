// The OpenGL probe apart from the window system: what the platform hands over, and the
// decisions, lines and bits made from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/vendor.h"

namespace quorvel {

// The first platform step that failed; Done when a rendering context was made.
enum class GlStep { Done, NoWindow, NoPixelFormat, FormatNotSet, NoContext };

// The raw answers of the platform: which step failed, and the context's four strings
// (each absent when the context gave none). The strings matter only when step is Done.
struct GlContextAnswers {
    GlStep step = GlStep::NoContext;
    std::optional<std::string> vendor;
    std::optional<std::string> renderer;
    std::optional<std::string> version;
    std::optional<std::string> shadingLanguage;
};

// Makes the hidden window (or its EGL stand-in) and a rendering context, reads the four
// strings and releases everything again, on every path. One file per platform.
GlContextAnswers QueryGlContext(void* instance);

// The answers the probe needs from the adapter checks and the support rules. Each writes
// its own lines at the moment it is asked.
struct GlChecks {
    std::function<int32_t(VendorCode)> adapterMemory;  // the memory class: 0, 1 or 2
    std::function<bool(VendorCode)> driverDate;        // the matching adapter's date is recent enough
    std::function<bool(VendorCode)> vendorAllowed;     // the settings let this vendor count
};

// The gate on the first and third bytes ("4.5", "5.0" pass; "4.4", "4.10" fail). A missing
// string or one shorter than three bytes fails; nothing past the terminator is read.
bool PassesVersionGate(const char* version);

// The vendor code of a context's vendor string, classified on a copy of at most 259
// characters (a longer string is cut there).
VendorCode ClassifyGlVendor(const char* vendor);

// Writes the OpenGL section for these answers, updates the word and returns the context's
// vendor (0 when no context was made).
VendorCode DecideOpenGL(const GlContextAnswers& answers, uint32_t intelAdapterAbsent, const GlChecks& checks,
                        uint32_t& result);

}  // namespace quorvel
