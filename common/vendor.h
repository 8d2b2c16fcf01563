#pragma once

#include <cstdint>

namespace quorvel {

// A graphics vendor as a bit value, as it appears in the result word.
using VendorCode = uint32_t;
constexpr VendorCode kVendorNone = 0;
constexpr VendorCode kVendorNvidia = 1;
constexpr VendorCode kVendorAmd = 2;
constexpr VendorCode kVendorIntel = 4;
constexpr VendorCode kVendorMicrosoft = 8;

// Lower-cases the terminated text in place (ASCII A-Z only) and names its vendor by the
// first fragment found: "nvidia", "intel", "microsoft", "amd", "ati ", "radeon".
VendorCode ClassifyVendor(wchar_t* text);

}  // namespace quorvel
