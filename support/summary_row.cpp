#include "support/summary_row.h"

#include <array>
#include <cstdio>

#include "common/result_word.h"
#include "common/text.h"

namespace quorvel::support {

const std::string& VendorClassName(size_t vendorClass) {
    static const std::array<std::string, kVendorClassCount> kNames = [] {
        std::array<std::string, kVendorClassCount> names;
        for (const VendorInfo& vendor : kVendorTable) names[VendorRow(vendor)] = NarrowUtf8(vendor.allowKeyName);
        names[kMicrosoftClass] = "Microsoft";
        names[kOtherVendorClass] = "other";
        names[kNoContextClass] = "no OpenGL context";
        return names;
    }();
    return kNames[vendorClass < kVendorClassCount ? vendorClass : kOtherVendorClass];
}

VendorCode VendorClassCode(size_t vendorClass) {
    if (vendorClass < kVendorCount) return kVendorTable[vendorClass].code;
    return vendorClass == kMicrosoftClass ? kVendorMicrosoft : kVendorNone;
}

VendorCode VendorOfText(const std::string& name) {
    std::wstring text = WidenUtf8(name);
    return ClassifyVendor(text.data());
}

size_t VendorClassOf(const std::string& name) {
    const VendorCode vendor = VendorOfText(name);
    if (const VendorInfo* info = FindVendor(vendor)) return VendorRow(*info);
    return vendor == kVendorMicrosoft ? kMicrosoftClass : kOtherVendorClass;
}

size_t VendorClass(const SummaryRow& row) { return row.openGlContext ? VendorClassOf(row.glVendor) : kNoContextClass; }

std::string WordText(uint32_t word) {
    if (word == 0) return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return text;
}

const char* SupportText(bool supported) { return supported ? "supported" : "not supported"; }

const char* VerdictText(uint32_t word) { return SupportText((word & word::kSupportedMask) != 0); }

}  // namespace quorvel::support
