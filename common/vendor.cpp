#include "common/vendor.h"

#include <cwchar>

#include "common/text.h"

namespace quorvel {

VendorCode ClassifyVendor(wchar_t* text) {
    if (text == nullptr) return kVendorNone;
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
