// The checks the probes ask of the inventory: the listing, memory, OpenGL driver date and the
// lookup by vendor, over inventories set up directly: what each decides, and the lines its
// renderer makes of that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/adapters.h"
#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "report/report.h"
#include "common/text.h"
#include "settings/settings.h"
#include "settings/tests/vendor_settings.h"

namespace quorvel {
namespace {


// Builds one inventory record straight from its fields, with no source behind it. `active` is
// stored as 1 or 0. The caption goes through CopyTruncated into the 256-unit caption field. The
// listing test later in this file puts these same captions into its own lowercased "caption:"
// lines.
AdapterRecord Record(VendorCode vendor, const wchar_t* caption, uint32_t memoryMb, bool active = true,
                     uint32_t driverDate = 0) {
    AdapterRecord record;
    record.active = active ? 1 : 0;
    record.vendor = vendor;
    CopyTruncated(record.caption, 256, caption);
    record.memoryMb = memoryMb;
    record.driverDate = driverDate;
    return record;
}

// Encodes a report text to the bytes the report file holds, so that expectations can be written as
// narrow strings ending in "\r\n".
std::string Bytes(const std::wstring& text) { return EncodeReportBytes(text); }

class Checks : public ::testing::Test {
protected:
    // Both the platform script and the adapter script are cleared, so that no device or failure
    // set by an earlier test reaches the checks.
    void SetUp() override {
        scripted::Reset();
        scripted::ResetAdapters();
    }
};

// The table traces the memory classes. For vendor 2, 4000 MB or more is class 2 and prints no
// warning. 2000 to 3999 is class 1, with the 4 GB warning. Below 2000 is class 0, with the 2 GB
// error. A figure of 4095 is printed with "or more". Vendor 4 is class 2 even at 0 MB, while
// vendor 0 is judged like vendor 2.
TEST_F(Checks, MemoryLimits) {
    const struct {
        VendorCode vendor;
        uint32_t memoryMb;
        int32_t memoryClass;
        const char* lines;
    } cases[] = {
        {2, 4095, 2, "Memory size on amd radeon rx 580 is : 4095 MB or more\r\n"},
        {2, 4094, 2, "Memory size on amd radeon rx 580 is : 4094 MB\r\n"},
        {2, 4000, 2, "Memory size on amd radeon rx 580 is : 4000 MB\r\n"},
        {2, 3999, 1, "Memory size on amd radeon rx 580 is : 3999 MB\r\nWarning! The memory is less than 4 GB !\r\n"},
        {2, 2000, 1, "Memory size on amd radeon rx 580 is : 2000 MB\r\nWarning! The memory is less than 4 GB !\r\n"},
        {2, 1999, 0, "Memory size on amd radeon rx 580 is : 1999 MB\r\nError! The memory is less than 2 GB !\r\n"},
        {2, 0, 0, "Memory size on amd radeon rx 580 is : 0 MB\r\nError! The memory is less than 2 GB !\r\n"},
        {4, 0, 2, "Memory size on amd radeon rx 580 is : 0 MB\r\n"},
        {4, 4095, 2, "Memory size on amd radeon rx 580 is : 4095 MB or more\r\n"},
        {0, 3000, 1, "Memory size on amd radeon rx 580 is : 3000 MB\r\nWarning! The memory is less than 4 GB !\r\n"},
    };
    for (const auto& c : cases) {
        // Each case uses a one-record inventory, so the finding must report that record as found
        // and carry its memory figure unchanged.
        const std::vector<AdapterRecord> inventory = {Record(c.vendor, L"amd radeon rx 580", c.memoryMb)};
        const AdapterMemoryFinding finding = DecideAdapterMemory(inventory, c.vendor);
        EXPECT_TRUE(finding.found);
        EXPECT_EQ(finding.memoryClass, c.memoryClass) << c.vendor << " " << c.memoryMb;
        EXPECT_EQ(Bytes(AdapterMemoryText(finding)), c.lines) << c.vendor << " " << c.memoryMb;
        EXPECT_EQ(finding.record.memoryMb, c.memoryMb);
    }
}

// The reason a memory check gives: the bound the adapter's memory missed (none when it met both,
// and none for Intel, which is never judged).
TEST_F(Checks, MemoryBoundMissed) {
    // MissedBoundMb is 4000 for class 1, 2000 for class 0 and 0 when both bounds were met. Vendor
    // 4 misses nothing even at 0 MB.
    const struct {
        VendorCode vendor;
        uint32_t memoryMb;
        uint32_t missedBoundMb;
    } cases[] = {
        {2, 4095, 0}, {2, 4000, 0}, {2, 3999, 4000}, {2, 2000, 4000}, {2, 1999, 2000},
        {2, 0, 2000}, {4, 0, 0},    {0, 3000, 4000},
    };
    for (const auto& c : cases) {
        const std::vector<AdapterRecord> inventory = {Record(c.vendor, L"amd radeon rx 580", c.memoryMb)};
        EXPECT_EQ(DecideAdapterMemory(inventory, c.vendor).MissedBoundMb(), c.missedBoundMb) << c.vendor << " " << c.memoryMb;
    }
}

TEST_F(Checks, LookupsByVendorTakeTheFirstRecordActiveOrNot) {
    // Two NVIDIA records, the first inactive with 1000 MB and a driver date, the second active
    // with 8000 MB. Every vendor lookup must pick the first one regardless of its active flag.
    const std::vector<AdapterRecord> inventory = {Record(kVendorNvidia, L"nvidia first", 1000, false, 20200101),
                                                  Record(kVendorNvidia, L"nvidia second", 8000, true),
                                                  Record(kVendorIntel, L"intel", 0, true)};
    EXPECT_EQ(FindAdapterByVendor(inventory, kVendorNvidia), &inventory[0]);
    EXPECT_EQ(FindAdapterByVendor(inventory, kVendorIntel), &inventory[2]);
    EXPECT_EQ(FindAdapterByVendor(inventory, kVendorAmd), nullptr);
    EXPECT_EQ(FindAdapterByVendor(inventory, kVendorNone), nullptr);
    // Taking the inactive first record gives 1000 MB, which is below 2000, so the finding is class
    // 0 with the Below2Gb message, not the 8000 MB of the active one.
    const AdapterMemoryFinding memory = DecideAdapterMemory(inventory, kVendorNvidia);
    EXPECT_EQ(std::wstring(memory.record.caption), L"nvidia first");
    EXPECT_EQ(memory.memoryClass, 0);
    EXPECT_EQ(memory.message, AdapterMemoryFinding::Message::Below2Gb);
    EXPECT_EQ(Bytes(AdapterMemoryText(memory)),
              "Memory size on nvidia first is : 1000 MB\r\nError! The memory is less than 2 GB !\r\n");
    const SettingsValues settings = DefaultSettingsValues();
    // Vendor code 1 is the NVIDIA code here: the finding's record is "nvidia first", with its date
    // 20200101.
    const GlDriverDateFinding date = DecideOpenGlDriverDate(inventory, 1, settings);
    EXPECT_EQ(std::wstring(date.record.caption), L"nvidia first");
    EXPECT_EQ(date.record.driverDate, 20200101u);
}

// Without a record for the vendor, every check stays silent. Memory is not found and stays class
// 0. The driver date check ends with NoAdapter and is not recent enough. Both renderers give empty
// text.
TEST_F(Checks, VendorWithoutRecordIsSilent) {
    const SettingsValues settings = DefaultSettingsValues();
    const struct {
        const char* what;
        std::vector<AdapterRecord> inventory;
        VendorCode vendor;
    } cases[] = {
        {"no Microsoft adapter", {Record(kVendorNvidia, L"nvidia", 8000)}, kVendorMicrosoft},
        {"empty inventory", {}, kVendorNvidia},
    };
    for (const auto& c : cases) {
        const AdapterMemoryFinding memory = DecideAdapterMemory(c.inventory, c.vendor);
        EXPECT_FALSE(memory.found) << c.what;
        EXPECT_EQ(memory.memoryClass, 0) << c.what;
        const GlDriverDateFinding date = DecideOpenGlDriverDate(c.inventory, c.vendor, settings);
        EXPECT_EQ(date.outcome, GlDriverDateFinding::Outcome::NoAdapter) << c.what;
        EXPECT_FALSE(date.recentEnough) << c.what;
        EXPECT_EQ(FindAdapterByVendor(c.inventory, c.vendor), nullptr) << c.what;
        EXPECT_EQ(AdapterMemoryText(memory), L"") << c.what;
        EXPECT_EQ(OpenGlDriverDateText(date), L"") << c.what;
    }
}

TEST_F(Checks, OpenGlDriverDateAgainstTheSettings) {
    // Only NVIDIA and Intel are given a required date, so vendors 0 and 8 below exercise the path
    // with no required date.
    SettingsValues settings = DefaultSettingsValues();
    settings_test::VendorSettingsOf(settings, kVendorNvidia).glDriverDate = 20211026;
    settings_test::VendorSettingsOf(settings, kVendorIntel).glDriverDate = 20210820;
    using Outcome = GlDriverDateFinding::Outcome;
    const struct {
        VendorCode vendor;
        uint32_t driverDate;
        bool passes;
        const char* tail;
    } cases[] = {
        {1, 20211026, true, "Checking driver date 20211026 (required 20211026)...OK\r\n"},
        {1, 20211025, false, "Checking driver date 20211025 (required 20211026)...Failed !\r\n"},
        {4, 20240101, true, "Checking driver date 20240101 (required 20210820)...OK\r\n"},
        {1, 0, false, "Checking driver date 0 (required 20211026)...Failed !\r\n"},
        // Compared unsigned: a date that prints negative is still later than any real one.
        {1, 0xFFFFFFFFu, true, "Checking driver date -1 (required 20211026)...OK\r\n"},
        // No required date for this vendor: the adapter line only.
        {0, 20240101, false, ""},
        {8, 20240101, false, ""},
    };
    for (const auto& c : cases) {
        AdapterRecord record = Record(c.vendor, L"some adapter", 8000, true, c.driverDate);
        CopyTruncated(record.pnpDeviceId, 256, L"pci\\ven_10de&dev_2504\\0000:01:00.0");
        record.driverVersion[0] = 536;
        record.driverVersion[1] = 23;
        const std::vector<AdapterRecord> inventory = {record};
        const GlDriverDateFinding finding = DecideOpenGlDriverDate(inventory, c.vendor, settings);
        // A vendor with a required date is checked against that date; the others are not.
        uint32_t required = 0;
        // RequiredGlDriverDate both tells whether the vendor has a date and writes it into
        // `required`. The finding must agree with it in outcome and in date, and its date must be
        // 0 when there is none.
        const bool hasRequired = RequiredGlDriverDate(c.vendor, settings, required);
        EXPECT_EQ(finding.outcome, hasRequired ? Outcome::Checked : Outcome::NoRequiredDate)
            << c.vendor << " " << c.driverDate;
        EXPECT_EQ(finding.recentEnough, c.passes) << c.vendor << " " << c.driverDate;
        EXPECT_EQ(finding.requiredDate, hasRequired ? required : 0u) << c.vendor << " " << c.driverDate;
        // The setting key is filled in even when the vendor has no required date.
        EXPECT_EQ(finding.requiredDateKey, VendorSettingKey(c.vendor, VendorSetting::GlDriverDate));
        EXPECT_EQ(finding.record.driverDate, c.driverDate);
        const std::string head =
            "Check some adapter (pci\\ven_10de&dev_2504\\0000:01:00.0) \r\ndriver version: 536.23.0.0\r\n";
        EXPECT_EQ(Bytes(OpenGlDriverDateText(finding)), head + c.tail) << c.vendor << " " << c.driverDate;
    }
}

// Only active records count and get a caption line. intelAbsent is true when no Intel record is
// active, including an empty inventory.
TEST_F(Checks, ListingNamesTheActiveAdapters) {
    const struct {
        const char* what;
        std::vector<AdapterRecord> records;
        const char* countLine;
        bool intelAbsent;
    } cases[] = {
        {"three active, one Intel",
         {Record(kVendorNvidia, L"nvidia", 0), Record(kVendorIntel, L"intel", 0), Record(kVendorAmd, L"amd", 0)},
         "3 active video adapters were found.\r\n",
         0},
        {"only an inactive Intel",
         {Record(kVendorNvidia, L"nvidia", 0), Record(kVendorIntel, L"intel", 0, false)},
         "1 active video adapters were found.\r\n",
         1},
        {"empty", {}, "0 active video adapters were found.\r\n", 1},
    };
    for (const auto& c : cases) {
        // The listing fills the inventory itself: script it through the source.
        scripted::ResetAdapters();
        // A single attached display whose id is "active". A controller is matched when its PnP id
        // contains that text, so "idle" controllers stay inactive.
        scripted::Adapters().displays.devices.push_back(DisplayDevice{1, L"active", L""});
        for (const AdapterRecord& record : c.records) {
            ControllerProperties controller;
            // A problem code of 0 keeps the controller in the listing. A nonzero code would skip
            // it before the display lookup.
            controller.configManagerErrorCode = PropertyValue::OfInteger(0);
            controller.caption = PropertyValue::OfText(record.caption);
            controller.pnpDeviceId = PropertyValue::OfText(record.active ? L"active" : L"idle");
            scripted::Adapters().controllers.controllers.push_back(controller);
        }
        // The inventory is gathered from the scripted sources and then built, just as in a run,
        // rather than set up directly as in the tests above.
        const AdapterListing listing = BuildAdapterListing(GatherAdapterAnswers());
        const std::string report = Bytes(AdapterListingText(listing));
        const bool intelAbsent = IntelAdapterAbsent(listing.inventory);
        std::string expected = c.countLine;
        for (const AdapterRecord& record : c.records) {
            // The expected caption lines follow the order of the scripted controllers.
            if (record.active) expected += "caption: " + NarrowUtf8(record.caption) + " \r\n";
        }
        EXPECT_EQ(report, expected) << c.what;
        EXPECT_EQ(intelAbsent, c.intelAbsent) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
