/*
 * Checks how vendors are told from names and PCI ids, and how the vendor table is looked up.
 * ClassifyVendor lowers the text it reads, so each case hands it a writable copy. A row FindVendor
 * returns must be the table's own element, so that its index holds wherever the row travels.
 */
#include "common/vendor.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// The cases show that a fragment earlier in the table wins over one earlier in the text: "AMD with
// Intel" gives Intel, and "Intel and NVIDIA" gives NVIDIA.
TEST(ClassifyVendor, FirstFragmentOfTheTableDecides) {
    const struct {
        const wchar_t* text;
        VendorCode code;
    } cases[] = {
        {L"NVIDIA Corporation", kVendorNvidia},
        {L"Intel", kVendorIntel},
        {L"Intel(R) UHD Graphics 630", kVendorIntel},
        {L"Microsoft Corporation", kVendorMicrosoft},
        {L"Microsoft Basic Display Adapter", kVendorMicrosoft},
        {L"ATI Technologies Inc.", kVendorAmd},
        {L"AMD Radeon RX 6800", kVendorAmd},
        {L"Radeon", kVendorAmd},
        {L"Advanced Micro Devices, Inc.", kVendorNone},
        {L"Something ATI", kVendorNone},
        {L"VMware SVGA 3D", kVendorNone},
        {L"", kVendorNone},
        {L"Intel and NVIDIA", kVendorNvidia},
        {L"AMD with Intel", kVendorIntel},
        {L"Intelligent Display", kVendorIntel},
        {L"Mesa/X.org", kVendorNone},
    };
    for (const auto& c : cases) {
        // A writable copy, because ClassifyVendor lowers its argument in place, as the next test
        // shows.
        std::wstring text = c.text;
        // The message narrows each wide character to a char, which holds for these ASCII-only
        // cases.
        EXPECT_EQ(ClassifyVendor(text.data()), c.code) << "text: " << std::string(text.begin(), text.end());
    }
}

TEST(ClassifyVendor, LowerCasesTheTextInPlace) {
    wchar_t caption[256] = L"NVIDIA GeForce RTX 3060";
    EXPECT_EQ(ClassifyVendor(caption), kVendorNvidia);
    EXPECT_STREQ(caption, L"nvidia geforce rtx 3060");
}

// Microsoft's PCI identifier (0x1414) never names a vendor: only its name does.
TEST(VendorTable, PciIdsAndRows) {
    // Unknown ids and 0 give kVendorNone, just as Microsoft's id does.
    const struct {
        uint32_t pciId;
        VendorCode code;
    } cases[] = {{0x10DE, kVendorNvidia}, {0x1002, kVendorAmd},  {0x8086, kVendorIntel},
                 {0x1414, kVendorNone},   {0x1AF4, kVendorNone}, {0, kVendorNone}};
    for (const auto& c : cases) EXPECT_EQ(VendorCodeFromPciId(c.pciId), c.code) << std::hex << c.pciId;
    // Only a single vendor that has a row finds one: none, Microsoft and any combination of vendor
    // bits all give null.
    for (VendorCode code :
         {kVendorNone, kVendorNvidia | kVendorAmd, kVendorMicrosoft, kVendorNvidia | kVendorAmd | kVendorIntel})
        EXPECT_EQ(FindVendor(code), nullptr) << code;
    ASSERT_NE(FindVendor(kVendorNvidia), nullptr);
    EXPECT_STREQ(FindVendor(kVendorNvidia)->dateKeyName, L"NV");
    EXPECT_STREQ(FindVendor(kVendorIntel)->supportedVendorsName, L"INTEL");
    EXPECT_STREQ(FindVendor(kVendorIntel)->allowKeyName, L"Intel");
}

// Settings and summaries keep their per-vendor values by the row, which they take from rows
// that FindVendor found in another file: the table must be one object, not a copy per file.
TEST(VendorTable, AFoundRowTellsItsIndexEverywhere) {
    // Compares addresses, not contents, so a per-file copy of the table would fail here even with
    // equal rows.
    for (size_t row = 0; row < kVendorCount; ++row) {
        const VendorInfo* found = FindVendor(kVendorTable[row].code);
        ASSERT_EQ(found, &kVendorTable[row]) << row;
        // The index VendorRow gives back must be the row the element came from.
        EXPECT_EQ(VendorRow(*found), row);
    }
}

}  // namespace
}  // namespace quorvel
