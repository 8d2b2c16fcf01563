/*
 * Looks up the shared vendor table by code or by PCI identifier, returning the first matching row,
 * and names a vendor from free text by searching fragments after lower-casing the text in place.
 */
#include "common/vendor.h"

#include <cwchar>

#include "common/text.h"

namespace quorvel {

const VendorInfo* FindVendor(VendorCode code) {
    for (const VendorInfo& vendor : kVendorTable) {
        if (vendor.code == code) return &vendor;
    }
    return nullptr;
}

VendorCode VendorCodeFromPciId(uint32_t pciVendorId) {
    for (const VendorInfo& vendor : kVendorTable) {
        if (vendor.pciVendorId == pciVendorId) return vendor.code;
    }
    return kVendorNone;
}

VendorCode ClassifyVendor(wchar_t* text) {
    if (text == nullptr) return kVendorNone;
    // Lower-casing first lets the lower-case fragments match any case, but it rewrites the
    // caller's buffer.
    LowerAscii(text);
    static const struct {
        const wchar_t* fragment;
        VendorCode code;
    } kFragments[] = {
        {L"nvidia", kVendorNvidia}, {L"intel", kVendorIntel}, {L"microsoft", kVendorMicrosoft},
        {L"amd", kVendorAmd},       {L"ati ", kVendorAmd},    {L"radeon", kVendorAmd},
    };
    for (const auto& entry : kFragments) {
        if (std::wcsstr(text, entry.fragment) != nullptr) return entry.code;
    }
    return kVendorNone;
}

}  // namespace quorvel
