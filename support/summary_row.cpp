/*
 * Names the summary's vendor classes, turns a UTF-8 vendor or device name into a vendor code and
 * class, and writes the word and verdict as summary rows show them. Class names are built once
 * from the vendor table, with Microsoft, other and no-context after it; VendorClass builds on
 * VendorClassOf, which builds on VendorOfText.
 */
#include "support/summary_row.h"

#include <algorithm>
#include <array>
#include <iterator>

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
    // A class past the last one gets the "other" name instead of an index out of range.
    return kNames[vendorClass < kVendorClassCount ? vendorClass : kOtherVendorClass];
}

VendorCode VendorClassCode(size_t vendorClass) {
    if (vendorClass < kVendorCount) return kVendorTable[vendorClass].code;
    return vendorClass == kMicrosoftClass ? kVendorMicrosoft : kVendorNone;
}

VendorCode VendorOfText(const std::string& utf8) {
    // An ASCII name, as vendors' are, widens byte by byte: no conversion, nothing allocated.
    wchar_t ascii[128];
    // The size check leaves room for the closing L'\0'; a NUL byte would end the wide string
    // early, so such names take the slow path.
    if (utf8.size() < std::size(ascii) &&
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; })) {
        std::copy(utf8.begin(), utf8.end(), ascii);
        ascii[utf8.size()] = L'\0';
        return ClassifyVendor(ascii);
    }
    std::wstring text = WidenUtf8(utf8);
    return ClassifyVendor(text.data());
}

size_t VendorClassOf(const std::string& name) {
    const VendorCode vendor = VendorOfText(name);
    if (const VendorInfo* info = FindVendor(vendor)) return VendorRow(*info);
    // A code absent from the vendor table, including none, counts as "other" unless it is
    // Microsoft.
    return vendor == kVendorMicrosoft ? kMicrosoftClass : kOtherVendorClass;
}

size_t VendorClass(const SummaryRow& row) { return row.openGlContext ? VendorClassOf(row.glVendor) : kNoContextClass; }

std::string WordText(uint32_t word) {
    // "%#x" prints zero without its prefix.
    if (word == 0) return "0";
    // "%#x", on every row.
    char text[11];
    // The digits are written backwards from the buffer's end: 0x1002121 yields 1,2,1,2,0,0,1, then
    // 'x' and '0'; eight digits plus "0x" fit in 11 bytes.
    size_t at = sizeof text;
    for (; word != 0; word >>= 4) text[--at] = "0123456789abcdef"[word & 0xF];
    text[--at] = 'x';
    text[--at] = '0';
    return std::string(text + at, sizeof text - at);
}

const char* SupportText(bool supported) { return supported ? "supported" : "not supported"; }

const char* VerdictText(uint32_t word) { return SupportText((word & word::kSupportedMask) != 0); }

}  // namespace quorvel::support
