#include "common/vendor.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(ClassifyVendor, FirstFragmentOfTheTableDecides) {
    const struct {
        const wchar_t* text;
        VendorCode code;
    } cases[] = {
        {L"NVIDIA Corporation", 1},
        {L"Intel", 4},
        {L"Intel(R) UHD Graphics 630", 4},
        {L"Microsoft Corporation", 8},
        {L"Microsoft Basic Display Adapter", 8},
        {L"ATI Technologies Inc.", 2},
        {L"AMD Radeon RX 6800", 2},
        {L"Radeon", 2},
        {L"Advanced Micro Devices, Inc.", 0},
        {L"Something ATI", 0},
        {L"VMware SVGA 3D", 0},
        {L"", 0},
        {L"Intel and NVIDIA", 1},
        {L"AMD with Intel", 4},
        {L"Intelligent Display", 4},
        {L"Mesa/X.org", 0},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(ClassifyVendor(text.data()), c.code) << "text: " << std::string(text.begin(), text.end());
    }
}

TEST(ClassifyVendor, LowerCasesTheTextInPlace) {
    wchar_t caption[256] = L"NVIDIA GeForce RTX 3060";
    EXPECT_EQ(ClassifyVendor(caption), 1u);
    EXPECT_STREQ(caption, L"nvidia geforce rtx 3060");
}

// Microsoft's PCI identifier (0x1414) never names a vendor: only its name does.
TEST(VendorTable, PciIdsAndRows) {
    const struct {
        uint32_t pciId;
        VendorCode code;
    } cases[] = {{0x10DE, 1}, {0x1002, 2}, {0x8086, 4}, {0x1414, 0}, {0x1AF4, 0}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(VendorCodeFromPciId(c.pciId), c.code) << std::hex << c.pciId;
    for (VendorCode code : {0u, 3u, 8u, 7u}) EXPECT_EQ(FindVendor(code), nullptr) << code;
    ASSERT_NE(FindVendor(1), nullptr);
    EXPECT_STREQ(FindVendor(1)->dateKeyName, L"NV");
    EXPECT_STREQ(FindVendor(4)->supportedVendorsName, L"INTEL");
    EXPECT_STREQ(FindVendor(4)->allowKeyName, L"Intel");
}

}  // namespace
}  // namespace quorvel
