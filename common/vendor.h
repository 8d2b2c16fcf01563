// Graphics vendors: the codes of the result word and the one table that says everything the
// rules need to know of each vendor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// A graphics vendor as a bit value, as it appears in the result word.
using VendorCode = uint32_t;
constexpr VendorCode kVendorNone = 0;
constexpr VendorCode kVendorNvidia = 1;
constexpr VendorCode kVendorAmd = 2;
constexpr VendorCode kVendorIntel = 4;
constexpr VendorCode kVendorMicrosoft = 8;

// How a vendor's Vulkan driver packs its version, and so how its minimum is read.
enum class VkDriverVersionScheme {
    Nvidia,  // 10.8.8.6 bits: major, minor, ...
    Amd,     // compared as one number
    None,    // no minimum
};

// One supported vendor. Microsoft is no row: it is never supported and never comes from a
// PCI identifier, only from a name.
struct VendorInfo {
    VendorCode code;
    uint16_t pciVendorId;
    VkDriverVersionScheme vkDriverVersion;
    // The vendor in the settings keys' allow rows ("Allow GL NVIDIA") and date rows
    // ("GL NV driver date"), and on the report's SupportedVendors line.
    const wchar_t* allowKeyName;
    const wchar_t* dateKeyName;
    const wchar_t* supportedVendorsName;
    // The rows of the settings key table that hold this vendor's allow flags and dates.
    size_t allowGlRow;
    size_t allowVkRow;
    size_t glDateRow;
    size_t vkDateRow;
};

// In the order of the SupportedVendors line and of the settings rows: NVIDIA, AMD, Intel.
constexpr VendorInfo kVendorTable[] = {
    {kVendorNvidia, 0x10DE, VkDriverVersionScheme::Nvidia, L"NVIDIA", L"NV", L"NVIDIA", 1, 4, 7, 10},
    {kVendorAmd, 0x1002, VkDriverVersionScheme::Amd, L"AMD", L"AMD", L"AMD", 2, 5, 8, 11},
    {kVendorIntel, 0x8086, VkDriverVersionScheme::None, L"Intel", L"Intel", L"INTEL", 3, 6, 9, 12},
};

// The table row of a supported vendor; null for 0, Microsoft and any combination of bits.
const VendorInfo* FindVendor(VendorCode code);

// The vendor of a PCI vendor identifier; 0 for any other (Microsoft included).
VendorCode VendorCodeFromPciId(uint32_t pciVendorId);

// Lower-cases the terminated text in place (ASCII A-Z only) and names its vendor by the
// first fragment found: "nvidia", "intel", "microsoft", "amd", "ati ", "radeon". The order
// decides, not the position: a text holding both Intel and AMD gives Intel.
VendorCode ClassifyVendor(wchar_t* text);

}  // namespace quorvel
