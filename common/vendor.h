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
    // ("GL NV driver date"), and on the report's SupportedVendors line. The allow rows' name is
    // also the vendor's name wherever the support tool names it.
    const wchar_t* allowKeyName;
    const wchar_t* dateKeyName;
    const wchar_t* supportedVendorsName;
};

// In the order of the SupportedVendors line and of each block of settings rows: NVIDIA, AMD,
// Intel. Whatever is kept per vendor (a settings value, a summary's count) is kept by the row.
// Inline: one table in the whole program, so that a row found anywhere tells its index.
inline constexpr VendorInfo kVendorTable[] = {
    {kVendorNvidia, 0x10DE, VkDriverVersionScheme::Nvidia, L"NVIDIA", L"NV", L"NVIDIA"},
    {kVendorAmd, 0x1002, VkDriverVersionScheme::Amd, L"AMD", L"AMD", L"AMD"},
    {kVendorIntel, 0x8086, VkDriverVersionScheme::None, L"Intel", L"Intel", L"INTEL"},
};
constexpr size_t kVendorCount = sizeof kVendorTable / sizeof kVendorTable[0];

// The table row of a supported vendor; null for 0, Microsoft and any combination of bits.
const VendorInfo* FindVendor(VendorCode code);
// The row's index in the table.
constexpr size_t VendorRow(const VendorInfo& vendor) { return static_cast<size_t>(&vendor - kVendorTable); }

// The vendor of a PCI vendor identifier; 0 for any other (Microsoft included).
VendorCode VendorCodeFromPciId(uint32_t pciVendorId);

// Lower-cases the terminated text in place (ASCII A-Z only) and names its vendor by the
// first fragment found: "nvidia", "intel", "microsoft", "amd", "ati ", "radeon". The order
// decides, not the position: a text holding both Intel and AMD gives Intel.
VendorCode ClassifyVendor(wchar_t* text);

}  // namespace quorvel
