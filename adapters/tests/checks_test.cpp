// The checks the probes ask of the inventory: the listing, memory, OpenGL driver date and the
// lookup by vendor, over inventories set up directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/adapters.h"
#include "adapters/adapters_scripted.h"
#include "app/platform_scripted.h"
#include "report/report.h"
#include "common/text.h"
#include "settings/settings.h"

namespace quorvel {
namespace {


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

class Checks : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        scripted::ResetAdapters();
        AdapterInventory().clear();
    }
    void TearDown() override { AdapterInventory().clear(); }
};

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
        AdapterInventory() = {Record(c.vendor, L"amd radeon rx 580", c.memoryMb)};
        int32_t memoryClass = -1;
        EXPECT_EQ(scripted::CaptureReport([&] { memoryClass = CheckAdapterMemory(c.vendor); }), c.lines)
            << c.vendor << " " << c.memoryMb;
        EXPECT_EQ(memoryClass, c.memoryClass) << c.vendor << " " << c.memoryMb;
    }
}

TEST_F(Checks, LookupsByVendorTakeTheFirstRecordActiveOrNot) {
    AdapterInventory() = {Record(1, L"nvidia first", 1000, false, 20200101), Record(1, L"nvidia second", 8000, true),
                          Record(4, L"intel", 0, true)};
    EXPECT_EQ(FindAdapterByVendor(1), &AdapterInventory()[0]);
    EXPECT_EQ(FindAdapterByVendor(4), &AdapterInventory()[2]);
    EXPECT_EQ(FindAdapterByVendor(2), nullptr);
    EXPECT_EQ(FindAdapterByVendor(0), nullptr);
    EXPECT_EQ(scripted::CaptureReport([] { EXPECT_EQ(CheckAdapterMemory(1), 0); }),
              "Memory size on nvidia first is : 1000 MB\r\nError! The memory is less than 2 GB !\r\n");
}

TEST_F(Checks, VendorWithoutRecordIsSilent) {
    AdapterInventory() = {Record(1, L"nvidia", 8000)};
    SupportSettings settings;
    settings.Load();
    std::string report = scripted::CaptureReport([&] {
        EXPECT_EQ(CheckAdapterMemory(8), 0);
        EXPECT_FALSE(CheckOpenGlDriverDate(8, settings));
    });
    EXPECT_EQ(report, "");
    // Before the listing ran the inventory is empty: every check answers "none".
    AdapterInventory().clear();
    report = scripted::CaptureReport([&] {
        EXPECT_EQ(CheckAdapterMemory(1), 0);
        EXPECT_FALSE(CheckOpenGlDriverDate(1, settings));
        EXPECT_EQ(FindAdapterByVendor(1), nullptr);
    });
    EXPECT_EQ(report, "");
}

TEST_F(Checks, OpenGlDriverDateAgainstTheSettings) {
    SupportSettings settings;
    settings.Load();
    settings.glNvDriverDate = 20211026;
    settings.glIntelDriverDate = 20210820;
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
        AdapterInventory() = {record};
        bool passes = !c.passes;
        const std::string report = scripted::CaptureReport([&] { passes = CheckOpenGlDriverDate(c.vendor, settings); });
        const std::string head =
            "Check some adapter (pci\\ven_10de&dev_2504\\0000:01:00.0) \r\ndriver version: 536.23.0.0\r\n";
        EXPECT_EQ(report, head + c.tail) << c.vendor << " " << c.driverDate;
        EXPECT_EQ(passes, c.passes) << c.vendor << " " << c.driverDate;
    }
}

TEST_F(Checks, ListingNamesTheActiveAdapters) {
    const struct {
        const char* what;
        std::vector<AdapterRecord> records;
        const char* countLine;
        uint32_t intelAbsent;
    } cases[] = {
        {"three active, one Intel",
         {Record(1, L"nvidia", 0), Record(4, L"intel", 0), Record(2, L"amd", 0)},
         "3 active video adapters were found.\r\n",
         0},
        {"only an inactive Intel",
         {Record(1, L"nvidia", 0), Record(4, L"intel", 0, false)},
         "1 active video adapters were found.\r\n",
         1},
        {"empty", {}, "0 active video adapters were found.\r\n", 1},
    };
    for (const auto& c : cases) {
        // The listing fills the inventory itself: script it through the source.
        scripted::ResetAdapters();
        scripted::Adapters().displays.devices.push_back(DisplayDevice{1, L"active", L""});
        for (const AdapterRecord& record : c.records) {
            ControllerProperties controller;
            controller.configManagerErrorCode = PropertyValue::OfInteger(0);
            controller.caption = PropertyValue::OfText(record.caption);
            controller.pnpDeviceId = PropertyValue::OfText(record.active ? L"active" : L"idle");
            scripted::Adapters().controllers.controllers.push_back(controller);
        }
        uint32_t intelAbsent = 9;
        const std::string report = scripted::CaptureReport([&] { intelAbsent = ReportAdapters(); });
        std::string expected = c.countLine;
        for (const AdapterRecord& record : c.records) {
            if (record.active) expected += "caption: " + NarrowUtf8(record.caption) + " \r\n";
        }
        EXPECT_EQ(report, expected) << c.what;
        EXPECT_EQ(intelAbsent, c.intelAbsent) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
