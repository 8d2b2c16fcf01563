// The inventory's decisions over scripted machines: the parsers, the renumbering, the property
// readings, the display-device matching and the registry lookup, and the whole typical run.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/run_scripted.h"
#include "adapters/adapters.h"
#include "tests/scripted/adapters_scripted.h"
#include "adapters/inventory.h"
#include "tests/scripted/platform_scripted.h"
#include "report/report.h"
#include "common/text.h"
#include "app/run.h"
#include "tests/support/workstation_scripted.h"

namespace quorvel {
namespace {

using Kind = PropertyValue::Kind;


using scripted::Controller;

// One display device as the enumeration returns it: its flags, its device id and its registry key,
// which is empty by default.
DisplayDevice Display(uint32_t flags, const std::wstring& id, const std::wstring& key = L"") {
    return DisplayDevice{flags, id, key};
}

// The full PnP instance path of a controller. The matching Id constant is its hardware-id prefix,
// used as a display's device id, which a controller matches when the id occurs within its PnP
// path.
const wchar_t kNvidiaPnp[] = L"PCI\\VEN_10DE&DEV_1C82&SUBSYS_11BF1043&REV_A1\\4&1F5B7A2&0&0008";
const wchar_t kNvidiaId[] = L"PCI\\VEN_10DE&DEV_1C82&SUBSYS_11BF1043&REV_A1";
const wchar_t kIntelPnp[] = L"PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00\\3&11583659&0&10";
const wchar_t kIntelId[] = L"PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00";

// The listing as the run writes it: its report lines, and what it decided.
struct Listed {
    std::string report;
    AdapterListing listing;
    bool intelAbsent = false;
};

// Runs the listing exactly as the program does: gather the answers, build the listing, render its
// lines and decide whether Intel is absent.
Listed ListAdapters() {
    Listed listed;
    listed.listing = BuildAdapterListing(GatherAdapterAnswers());
    listed.report = EncodeReportBytes(AdapterListingText(listed.listing));
    listed.intelAbsent = IntelAdapterAbsent(listed.listing.inventory);
    return listed;
}

AdapterListing DecideListing() { return BuildAdapterListing(GatherAdapterAnswers()); }

// Answers that carry only a display list, marked as read. This lets LookupDisplayDriver be called
// directly, with no controller query.
AdapterAnswers DisplaysOnly(const std::vector<DisplayDevice>& devices) {
    AdapterAnswers answers;
    answers.displaysRead = true;
    answers.displays.devices = devices;
    return answers;
}

class Inventory : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        scripted::ResetAdapters();
    }
    // The adapter script is cleared again after each test, so that its devices and registry values
    // do not carry over into later tests in the same process.
    void TearDown() override { scripted::ResetAdapters(); }
    scripted::AdapterMachine& machine() { return scripted::Adapters(); }
};

// The cases show the rules. Parts are split at '.' or '-', and empty parts are skipped, so "1..2"
// gives 1 and 2. Digits stop at the first other character, so "10.18b" gives 18. A leading space
// or '+' is accepted, and a part too large clamps to 2147483647. Text with no digits gives 0. A
// fifth part is dropped, and unfilled parts become 0.
TEST(ParseDriverVersionText, SplitsAtDotsAndDashes) {
    const struct {
        const wchar_t* text;
        int32_t parts[4];
    } cases[] = {
        {L"31.0.15.3623", {31, 0, 15, 3623}},
        {L"21.19.519-2", {21, 19, 519, 2}},
        {L"1..2", {1, 2, 0, 0}},
        {L".5", {5, 0, 0, 0}},
        {L"1.2.3.4.5", {1, 2, 3, 4}},
        {L"10.18b", {10, 18, 0, 0}},
        {L"", {0, 0, 0, 0}},
        {L"driver", {0, 0, 0, 0}},
        {L"...", {0, 0, 0, 0}},
        {L"535.104.05", {535, 104, 5, 0}},
        {L" 7. +8.99999999999.x", {7, 8, 2147483647, 0}},
        {L"--3", {3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Starting every part at -1 proves that the parser writes all four parts, including those
        // it found no digits for.
        int32_t parts[4] = {-1, -1, -1, -1};
        ParseDriverVersionText(c.text, parts);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(parts[i], c.parts[i]) << "text \"" << c.text << "\" part " << i;
    }
}

TEST(ParseDriverVersionText, CutsTextsLongerThanItsBuffer) {
    // Parts beyond 255 units are never seen; the fourth part sits right at the edge.
    std::wstring text = L"1.2.3." + std::wstring(255 - 6 - 2, L'.') + L"45678";
    int32_t parts[4];
    ParseDriverVersionText(text.c_str(), parts);
    EXPECT_EQ(parts[3], 45);
}

// Worked from the cases: 31.0.15.3623 becomes 536.23. The third part's last digit 5 and the fourth
// part 3623 form 53623, which splits into 536 and 23. Likewise 14 and 5671 give 456.71. The last
// two parts always become 0.
TEST(NormalizeNvidiaVersion, RenumbersToTheReleaseNumber) {
    const struct {
        int32_t before[4];
        int32_t after[4];
    } cases[] = {
        {{31, 0, 15, 3623}, {536, 23, 0, 0}},
        {{27, 21, 14, 5671}, {456, 71, 0, 0}},
        {{30, 0, 14, 7212}, {472, 12, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        // Unsigned arithmetic: a negative part is a large count, never a negative release.
        {{1, 2, -1, -1}, {42950172, 95, 0, 0}},
    };
    for (const auto& c : cases) {
        AdapterRecord record;
        for (int i = 0; i < 4; ++i) record.driverVersion[i] = c.before[i];
        NormalizeNvidiaVersion(record);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(record.driverVersion[i], c.after[i]) << c.before[3] << " part " << i;
    }
}

// Only the first eight characters are read as a number. Fewer than eight give 0. "2022-06-01"
// stops at the dash and gives 2022. "-0000001x" reads as -1 and is returned as 0xFFFFFFFF.
TEST(DriverDateFromText, TakesTheFirstEightCharacters) {
    const struct {
        const wchar_t* text;
        uint32_t date;
    } cases[] = {
        {L"20220601000000.000000-000", 20220601},
        {L"20220601", 20220601},
        {L"2022060", 0},
        {L"", 0},
        {L"2022-06-01", 2022},
        {L"-0000001x", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(DriverDateFromText(c.text), c.date) << c.text;
}

// For each query failure, its error line comes first, then a count of -1. The inventory is empty,
// Intel counts as absent, and the display devices are never enumerated.
TEST_F(Inventory, QueryFailuresLeaveTheInventoryEmpty) {
    using F = ControllerQuery::Failure;
    const struct {
        F failure;
        const char* line;
    } cases[] = {
        {F::Security, "Error security problem ! \r\n\r\n"},
        {F::Locator, "Error connecting to WMI ! \r\n\r\n"},
        {F::Connect, "Error connecting to service ! \r\n\r\n"},
        {F::Query, "Error query controller ! \r\n\r\n"},
        {F::Fetch, "Error enumerating devices ! \r\n\r\n"},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().controllers.failure = c.failure;
        machine().controllers.controllers.push_back(Controller(L"NVIDIA GeForce GTX 970", kNvidiaPnp));
        const Listed listed = ListAdapters();
        const std::string& report = listed.report;
        EXPECT_EQ(report, std::string(c.line) + "-1 active video adapters were found.\r\n");
        EXPECT_TRUE(listed.listing.inventory.empty());
        EXPECT_EQ(listed.listing.activeCount, -1);
        EXPECT_TRUE(listed.intelAbsent);
        EXPECT_EQ(machine().displayEnumerations, 0);
    }
}

TEST_F(Inventory, EmptyMachineReportsZero) {
    const Listed listed = ListAdapters();
    EXPECT_TRUE(listed.intelAbsent);
    const std::string& report = listed.report;
    EXPECT_EQ(report, "0 active video adapters were found.\r\n");
}

TEST_F(Inventory, PropertyValuesAsTheServiceTypesThem) {
    // One controller per case; the display device matches every controller, so each is active.
    machine().displays.devices.push_back(Display(kDisplayAttachedToDesktop, L""));
    // Adapter RAM arrives as a signed 32-bit integer and is read unsigned: -1048576 is 4293918720
    // bytes, which is 4095 MB, and 0x80000000 is 2048 MB. 1048575 bytes rounds down to 0. Text
    // holding digits is parsed, but "12 MB" gives 0. A date given as an integer, or with fewer
    // than eight characters, gives 0.
    const struct {
        const char* what;
        PropertyValue caption, ram, date;
        const wchar_t* expectCaption;
        VendorCode vendor;
        uint32_t memoryMb;
        uint32_t driverDate;
    } cases[] = {
        {"gtx 970", PropertyValue::OfText(L"NVIDIA GeForce GTX 970"), PropertyValue::OfInteger(-1048576),
         PropertyValue::OfText(L"20220601"), L"nvidia geforce gtx 970", kVendorNvidia, 4095, 20220601},
        {"2 GiB as VT_I4", PropertyValue::OfText(L"AMD Radeon RX 580"),
         PropertyValue::OfInteger(static_cast<int32_t>(0x80000000u)), PropertyValue::OfText(L"2022060"),
         L"amd radeon rx 580", kVendorAmd, 2048, 0},
        {"1 GiB", PropertyValue::OfText(L"Intel(R) UHD Graphics 630"), PropertyValue::OfInteger(1073741824),
         PropertyValue{}, L"intel(r) uhd graphics 630", kVendorIntel, 1024, 0},
        {"under a MiB", PropertyValue::OfText(L"Microsoft Basic Display Adapter"), PropertyValue::OfInteger(1048575),
         PropertyValue::OfInteger(20220601), L"microsoft basic display adapter", kVendorMicrosoft, 0, 0},
        {"null memory", PropertyValue::OfText(L"Standard VGA Graphics Adapter"), PropertyValue{},
         PropertyValue::OfText(L""), L"standard vga graphics adapter", kVendorNone, 0, 0},
        {"caption not text", PropertyValue::OfInteger(7), PropertyValue{PropertyValue::Kind::Other, {}, 0},
         PropertyValue{}, L"", kVendorNone, 0, 0},
        {"memory as text", PropertyValue::OfText(L"x"), PropertyValue::OfText(L"4293918720"), PropertyValue{}, L"x",
         kVendorNone, 4095, 0},
        {"memory as odd text", PropertyValue::OfText(L"x"), PropertyValue::OfText(L"12 MB"), PropertyValue{}, L"x",
         kVendorNone, 0, 0},
    };
    for (const auto& c : cases) {
        // Every case reuses one controller from the scripted helper, with only its caption, RAM
        // and date replaced. The vendor is taken from the lowercased caption.
        ControllerProperties controller = Controller(L"", L"");
        controller.caption = c.caption;
        controller.adapterRam = c.ram;
        controller.driverDate = c.date;
        machine().controllers.controllers = {controller};
        const AdapterListing listing = DecideListing();
        EXPECT_EQ(listing.activeCount, 1) << c.what;
        EXPECT_TRUE(listing.messages.empty()) << c.what;
        ASSERT_EQ(listing.inventory.size(), 1u) << c.what;
        const AdapterRecord& record = listing.inventory[0];
        EXPECT_EQ(std::wstring(record.caption), c.expectCaption) << c.what;
        EXPECT_EQ(record.vendor, c.vendor) << c.what;
        EXPECT_EQ(record.memoryMb, c.memoryMb) << c.what;
        EXPECT_EQ(record.driverDate, c.driverDate) << c.what;
    }
}

TEST_F(Inventory, LongTextsAreCutToTheirFields) {
    // The 300-unit display id and PnP id are both cut. The Q runs still match, because the PnP id
    // also starts with "pci\" followed by Q's once lowercased.
    machine().displays.devices.push_back(Display(kDisplayAttachedToDesktop, std::wstring(300, L'Q')));
    ControllerProperties controller =
        Controller(L"NVIDIA " + std::wstring(300, L'G'), L"PCI\\" + std::wstring(300, L'Q'));
    machine().controllers.controllers = {controller};
    const Listed listed = ListAdapters();
    const AdapterRecord& record = listed.listing.inventory.at(0);
    EXPECT_EQ(std::wcslen(record.caption), 255u);
    EXPECT_EQ(std::wcslen(record.pnpDeviceId), 255u);
    // The display's identifier is cut to 127 units, which still occur in the 255 kept.
    EXPECT_EQ(record.active, 1);
    const std::string& report = listed.report;
    // "nvidia " plus 248 g's is the 255 units the caption field keeps.
    EXPECT_EQ(report, "1 active video adapters were found.\r\ncaption: nvidia " + std::string(248, 'g') + " \r\n");
}

// Every property read fails, and the display entry point is missing. Each failure writes its own
// line, in the order the properties are read, and the count becomes -1.
TEST_F(Inventory, FailedReadsWriteTheirLinesAndMarkTheResult) {
    ControllerProperties controller = Controller(L"NVIDIA GeForce GTX 970", kNvidiaPnp, 4u << 30);
    controller.configManagerErrorCode = PropertyValue::Failed();
    controller.caption = PropertyValue::Failed();
    controller.adapterRam = PropertyValue::Failed();
    controller.driverDate = PropertyValue::Failed();
    controller.driverVersion = PropertyValue::Failed();
    controller.pnpDeviceId = PropertyValue::Failed();
    machine().controllers.controllers = {controller};
    machine().displays.status = DisplayDeviceList::Status::EntryMissing;

    const Listed listed = ListAdapters();
    EXPECT_EQ(listed.listing.activeCount, -1);
    // The controller's lines, then the listing's count line.
    const std::string countLine = "-1 active video adapters were found.\r\n";
    ASSERT_GE(listed.report.size(), countLine.size());
    EXPECT_EQ(listed.report.substr(listed.report.size() - countLine.size()), countLine);
    const std::string report = listed.report.substr(0, listed.report.size() - countLine.size());
    EXPECT_EQ(report,
              "Error get ConfigManagerErrorCode ! \r\n\r\n"
              "Error get caption ! \r\n\r\n"
              "Error get adapter RAM ! \r\n\r\n"
              "Error get driver date ! \r\n\r\n"
              "Error get driver version !\r\n\r\n"
              "Error get device ID ! \r\n\r\n"
              "EnumDisplayDevicesW not found !\r\n\r\n");
    // A controller whose error code could not be read is kept, with empty fields.
    ASSERT_EQ(listed.listing.inventory.size(), 1u);
    EXPECT_EQ(listed.listing.inventory[0].caption[0], L'\0');
    EXPECT_EQ(listed.listing.inventory[0].active, 0);
}

// A failed read turns the result into -1 only when no adapter is active. Two active adapters with
// a failure still give 2, while one inactive adapter with a failure gives -1.
TEST_F(Inventory, ResultCountsActiveAdaptersOverFailures) {
    const struct {
        int activeControllers;
        int inactiveControllers;
        bool oneReadFails;
        int32_t result;
    } cases[] = {
        {2, 0, true, 2}, {0, 1, true, -1}, {0, 1, false, 0}, {1, 1, false, 1}, {3, 0, false, 3},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().displays.devices.push_back(Display(kDisplayAttachedToDesktop, kNvidiaId));
        for (int i = 0; i < c.activeControllers; ++i) {
            machine().controllers.controllers.push_back(Controller(L"NVIDIA", kNvidiaPnp));
        }
        for (int i = 0; i < c.inactiveControllers; ++i) {
            machine().controllers.controllers.push_back(Controller(L"Intel", kIntelPnp));
        }
        // The failure is put on the last controller pushed, which is an inactive Intel one
        // whenever inactive controllers are scripted.
        if (c.oneReadFails) machine().controllers.controllers.back().driverDate = PropertyValue::Failed();
        const int32_t result = DecideListing().activeCount;
        EXPECT_EQ(result, c.result) << c.activeControllers << " " << c.inactiveControllers << " " << c.oneReadFails;
    }
}

TEST_F(Inventory, SkipsDevicesWithAProblemCode) {
    ControllerProperties broken = Controller(L"NVIDIA GeForce GTX 970", kNvidiaPnp);
    // Code 22 makes the NVIDIA controller skipped. A null error code is not treated as a problem,
    // so the Intel controller is kept and listed.
    broken.configManagerErrorCode = PropertyValue::OfInteger(22);
    ControllerProperties nullCode = Controller(L"Intel(R) UHD Graphics 630", kIntelPnp);
    nullCode.configManagerErrorCode = PropertyValue{};
    machine().controllers.controllers = {broken, nullCode};
    machine().displays.devices.push_back(Display(kDisplayAttachedToDesktop, L""));

    const Listed listed = ListAdapters();
    EXPECT_FALSE(listed.intelAbsent);
    const std::string& report = listed.report;
    EXPECT_EQ(report, "1 active video adapters were found.\r\ncaption: intel(r) uhd graphics 630 \r\n");
    ASSERT_EQ(listed.listing.inventory.size(), 1u);
    // The skipped device is never looked up.
    EXPECT_EQ(machine().displayEnumerations, 1);
}

// Twelve controllers are scripted, and only the first ten are kept and counted, in query order, so
// the last kept is "adapter 9".
TEST_F(Inventory, OnlyTheFirstTenControllersCount) {
    machine().displays.devices.push_back(Display(kDisplayAttachedToDesktop, L""));
    for (int i = 0; i < 12; ++i) {
        machine().controllers.controllers.push_back(Controller(L"Adapter " + std::to_wstring(i), L"x"));
    }
    const AdapterListing listing = DecideListing();
    EXPECT_EQ(listing.activeCount, 10);
    ASSERT_EQ(listing.inventory.size(), 10u);
    EXPECT_EQ(std::wstring(listing.inventory[9].caption), L"adapter 9");
}

// Flag 1 marks a display attached to the desktop and flag 8 a mirroring one. A match needs flag 1
// without 8, plus the display id occurring in the PnP id regardless of letter case. An empty
// display id occurs in any PnP id.
TEST_F(Inventory, MatchesOnlyDesktopDevicesThatAreNoMirror) {
    const struct {
        const char* what;
        std::vector<DisplayDevice> displays;
        const wchar_t* pnp;
        int32_t lookup;
    } cases[] = {
        {"identifier occurs in the device id", {Display(1, kNvidiaId)}, kNvidiaPnp, 1},
        {"other case in the display's id", {Display(1, L"pci\\ven_10de&DEV_1c82")}, kNvidiaPnp, 1},
        {"mirroring driver", {Display(1 | 8, kNvidiaId)}, kNvidiaPnp, 0},
        {"not attached", {Display(0, kNvidiaId)}, kNvidiaPnp, 0},
        {"other flags do not matter", {Display(1 | 4 | 0x20, kNvidiaId)}, kNvidiaPnp, 1},
        {"another adapter's device", {Display(1, kIntelId)}, kNvidiaPnp, 0},
        {"second device matches", {Display(1, kIntelId), Display(1, kNvidiaId)}, kNvidiaPnp, 1},
        {"empty id matches everything", {Display(1, L"")}, kNvidiaPnp, 1},
        {"empty id matches an empty pnp id", {Display(1, L"")}, L"", 1},
        {"empty pnp id matches nothing else", {Display(1, kNvidiaId)}, L"", 0},
        {"no display devices", {}, kNvidiaPnp, 0},
    };
    for (const auto& c : cases) {
        AdapterRecord record;
        CopyTruncated(record.pnpDeviceId, 256, c.pnp);
        // The PnP id is lowercased as the listing stores it, because LookupDisplayDriver compares
        // against that form.
        LowerAscii(record.pnpDeviceId);
        std::vector<AdapterMessage> messages;
        // The lookup gives 0 when no display matched and 1 when one matched without a registry
        // key. The registry test below shows 2 when a matched display names a key.
        const int32_t lookup = LookupDisplayDriver(record, DisplaysOnly(c.displays), messages);
        EXPECT_TRUE(messages.empty()) << c.what;
        EXPECT_EQ(lookup, c.lookup) << c.what;
        EXPECT_EQ(record.active, c.lookup != 0 ? 1 : 0) << c.what;
    }
}

TEST_F(Inventory, EnumerationUnavailable) {
    const struct {
        DisplayDeviceList::Status status;
        const char* line;
    } cases[] = {
        {DisplayDeviceList::Status::ModuleMissing, "dll not found !\r\n\r\n"},
        {DisplayDeviceList::Status::EntryMissing, "EnumDisplayDevicesW not found !\r\n\r\n"},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().displays.status = c.status;
        machine().displays.devices.push_back(Display(1, L""));
        // Both controllers find the enumeration unavailable, so neither is active and the count is
        // 0, not -1.
        machine().controllers.controllers = {Controller(L"NVIDIA A", kNvidiaPnp), Controller(L"Intel B", kIntelPnp)};
        const std::string report = ListAdapters().report;
        // Written once per controller, right after its own lines.
        EXPECT_EQ(report, std::string(c.line) + c.line + "0 active video adapters were found.\r\n");
    }
}

// Displays are enumerated only when the query succeeded and some controller was kept. Registry
// keys are read only for attached, non-mirroring displays whose id matches a kept controller. keyA
// appears on two attached displays but is read once, with "\Registry\Machine\" dropped, while keyB
// sits only on a mirror and an unattached display.
TEST_F(Inventory, GatheringAsksOnlyWhatTheListingReads) {
    const std::wstring keyA = L"\\Registry\\Machine\\System\\Video\\{A}\\0000";
    const std::wstring keyB = L"System\\Video\\{B}\\0000";
    ControllerProperties broken = Controller(L"NVIDIA", kNvidiaPnp);
    broken.configManagerErrorCode = PropertyValue::OfInteger(22);
    const struct {
        const char* what;
        ControllerQuery::Failure failure;
        std::vector<ControllerProperties> controllers;
        DisplayDeviceList::Status displayStatus;
        bool displaysRead;
        std::vector<std::wstring> keysRead;
    } cases[] = {
        {"the query failed", ControllerQuery::Failure::Query, {Controller(L"NVIDIA", kNvidiaPnp)},
         DisplayDeviceList::Status::Ok, false, {}},
        {"every controller has a problem", ControllerQuery::Failure::None, {broken},
         DisplayDeviceList::Status::Ok, false, {}},
        {"no enumeration", ControllerQuery::Failure::None, {Controller(L"NVIDIA", kNvidiaPnp)},
         DisplayDeviceList::Status::EntryMissing, true, {}},
        // Each key once, and only of devices that drive the desktop themselves.
        {"keys of desktop devices", ControllerQuery::Failure::None, {Controller(L"NVIDIA", kNvidiaPnp)},
         DisplayDeviceList::Status::Ok, true, {L"System\\Video\\{A}\\0000"}},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().controllers.failure = c.failure;
        machine().controllers.controllers = c.controllers;
        machine().displays.status = c.displayStatus;
        machine().displays.devices = {Display(1, kNvidiaId, keyA), Display(1, kIntelId, keyA), Display(1 | 8, L"", keyB),
                                      Display(0, kIntelId, keyB), Display(1, L"")};
        const AdapterAnswers answers = GatherAdapterAnswers();
        EXPECT_EQ(answers.displaysRead, c.displaysRead) << c.what;
        EXPECT_EQ(machine().displayEnumerations, c.displaysRead ? 1 : 0) << c.what;
        EXPECT_EQ(machine().registryKeysRead, c.keysRead) << c.what;
    }
}

// Answers with no display list marked as read leave every controller inactive without any message.
// The count is 0, not -1, and the NVIDIA version keeps its service form 31.
TEST(AdapterListing, AnswersThatStopBeforeTheDisplaysListInactiveAdapters) {
    AdapterAnswers answers;
    answers.controllers.controllers = {Controller(L"NVIDIA GeForce GTX 970", kNvidiaPnp, 4u << 30)};
    const AdapterListing listing = BuildAdapterListing(answers);
    EXPECT_TRUE(listing.messages.empty());
    EXPECT_EQ(listing.activeCount, 0);
    ASSERT_EQ(listing.inventory.size(), 1u);
    EXPECT_EQ(listing.inventory[0].active, 0);
    // The version stays the service's: the renumbering is for active adapters only.
    EXPECT_EQ(listing.inventory[0].driverVersion[0], 31);
    EXPECT_EQ(EncodeReportBytes(AdapterListingText(listing)), "0 active video adapters were found.\r\n");
    EXPECT_TRUE(IntelAdapterAbsent(listing.inventory));
}

// The cases show that a display with no key gives 1 and reads nothing. A named key gives 2 even
// when it is missing. Only the exact prefix "\Registry\Machine\" is dropped. DriverVersion is
// preferred, then the release version. When neither exists the service's version stays, while
// "..." still replaces it with zeros.
TEST_F(Inventory, RegistryVersionReplacesTheServicesVersion) {
    const std::wstring prefixed = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{A}\\0000";
    const std::wstring plain = L"System\\CurrentControlSet\\Control\\Video\\{A}\\0000";
    const std::wstring otherCase = L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Control\\Video\\{A}\\0000";
    const struct {
        const char* what;
        std::wstring deviceKey;
        bool keyExists;
        const wchar_t* driverVersion;
        const wchar_t* releaseVersion;
        int32_t lookup;
        std::wstring keyRead;
        int32_t version[4];
    } cases[] = {
        {"no key", L"", false, L"", L"", 1, L"", {31, 0, 15, 3623}},
        {"prefix dropped", prefixed, true, L"30.0.14.7212", L"", 2, plain, {30, 0, 14, 7212}},
        {"other letter case passed whole", otherCase, false, L"", L"", 2, otherCase, {31, 0, 15, 3623}},
        {"key without the prefix", plain, true, L"1.2.3.4", L"", 2, plain, {1, 2, 3, 4}},
        {"release version", prefixed, true, L"", L"23.20.782.0", 2, plain, {23, 20, 782, 0}},
        {"neither value", prefixed, true, L"", L"", 2, plain, {31, 0, 15, 3623}},
        {"just dots", prefixed, true, L"...", L"", 2, plain, {0, 0, 0, 0}},
        {"dashes", prefixed, true, L"21.19-519-2", L"", 2, plain, {21, 19, 519, 2}},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().controllers.controllers = {Controller(L"NVIDIA", kNvidiaPnp)};
        machine().displays.devices.push_back(Display(1, kNvidiaId, c.deviceKey));
        // The registry entry is stored under the key as the lookup is expected to ask for it, so a
        // wrongly stripped prefix finds nothing.
        if (c.keyExists) machine().registry[c.keyRead] = DriverRegistryValues{true, c.driverVersion, c.releaseVersion};
        const AdapterAnswers answers = GatherAdapterAnswers();
        AdapterRecord record;
        CopyTruncated(record.pnpDeviceId, 256, kNvidiaPnp);
        LowerAscii(record.pnpDeviceId);
        // The service's version as the starting point. The cases that find no registry value
        // expect it unchanged.
        ParseDriverVersionText(L"31.0.15.3623", record.driverVersion);
        std::vector<AdapterMessage> messages;
        const int32_t lookup = LookupDisplayDriver(record, answers, messages);
        EXPECT_EQ(lookup, c.lookup) << c.what;
        if (c.keyRead.empty()) {
            EXPECT_TRUE(machine().registryKeysRead.empty()) << c.what;
        } else {
            EXPECT_EQ(machine().registryKeysRead, std::vector<std::wstring>{c.keyRead}) << c.what;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(record.driverVersion[i], c.version[i]) << c.what << " part " << i;
    }
}

TEST_F(Inventory, RegistryTextLongerThanItsBufferIsCut) {
    // 99 units fit with the terminator: the 100th character and later never count.
    const std::wstring key = L"System\\Video\\0000";
    machine().controllers.controllers = {Controller(L"x", L"")};
    machine().displays.devices.push_back(Display(1, L"", key));
    machine().registry[key] = DriverRegistryValues{true, L"1.2.3." + std::wstring(93, L'0') + L"12345", L""};
    AdapterRecord record;
    std::vector<AdapterMessage> messages;
    EXPECT_EQ(LookupDisplayDriver(record, GatherAdapterAnswers(), messages), 2);
    EXPECT_EQ(record.driverVersion[3], 0);
    EXPECT_EQ(record.driverVersion[2], 3);
}

// NVIDIA renumbering needs both an active adapter and a controller source that gives Windows-style
// versions. An inactive adapter, or a version that is already a release number, keeps its parts.
TEST_F(Inventory, NvidiaRenumberingOnlyForActiveWindowsVersions) {
    const struct {
        const char* what;
        bool displayed;
        bool windowsForm;
        const wchar_t* version;
        int32_t expected[4];
    } cases[] = {
        {"active", true, true, L"31.0.15.3623", {536, 23, 0, 0}},
        {"inactive", false, true, L"31.0.15.3623", {31, 0, 15, 3623}},
        {"a release number already", true, false, L"535.104.05", {535, 104, 5, 0}},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().controllers.windowsDriverVersions = c.windowsForm;
        machine().controllers.controllers = {Controller(L"NVIDIA GeForce GTX 970", kNvidiaPnp, 0, L"", c.version)};
        if (c.displayed) machine().displays.devices.push_back(Display(1, kNvidiaId));
        const AdapterListing listing = DecideListing();
        const AdapterRecord& record = listing.inventory.at(0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(record.driverVersion[i], c.expected[i]) << c.what << " part " << i;
    }
}

// A source notice is written before every other line, including a failed query's error line.
TEST_F(Inventory, SourceNoticesComeFirst) {
    const struct {
        SourceNotice notice;
        const char* line;
    } cases[] = {
        {SourceNotice::PciLibraryMissing, "warning: PCI ID database unavailable (libpci.so.3 not found)\r\n\r\n"},
        {SourceNotice::PciListUnreadable, "warning: PCI ID database unavailable (no readable ID list)\r\n\r\n"},
    };
    for (const auto& c : cases) {
        scripted::ResetAdapters();
        machine().controllers.notices = {c.notice};
        machine().controllers.controllers = {Controller(L"PCI device 1234:0001", L"x")};
        machine().displays.devices.push_back(Display(1, L""));
        EXPECT_EQ(ListAdapters().report,
                  std::string(c.line) + "1 active video adapters were found.\r\ncaption: pci device 1234:0001 \r\n");
        // Ahead of a failed query too.
        machine().controllers.failure = ControllerQuery::Failure::Fetch;
        EXPECT_EQ(ListAdapters().report, std::string(c.line) +
                                             "Error enumerating devices ! \r\n\r\n"
                                             "-1 active video adapters were found.\r\n");
    }
}

// The typical workstation with a GeForce GTX 1650 whose registry key holds a later driver than
// its controller tells, and a remote session's mirror display beside: run whole.
TEST_F(Inventory, TypicalRunListsBothAdapters) {
    scripted::Workstation workstation;
    workstation.intel = {L"Intel(R) UHD Graphics 630", kIntelPnp,         1073741824u,
                         L"20210820000000.000000-000", L"27.20.100.9621", L""};
    workstation.nvidia = {L"NVIDIA GeForce GTX 1650",   kNvidiaPnp,      4293918720u,
                          L"20230519000000.000000-000", L"31.0.15.3598", L"31.0.15.3623"};
    scripted::ScriptWorkstationAdapters(workstation);
    // Flag 8 without flag 1: a mirror that is not attached, so it matches no controller and adds
    // no line.
    machine().displays.devices.push_back(Display(8, L"RdpIdd_IndirectDisplay"));

    // Only the platform script is cleared here. The adapter script set up above stays for the
    // whole run.
    scripted::Reset();
    scripted::RunInProcess();
    const std::string report = scripted::RunReport();
    const std::string block =
        "Adapters test ...\r\n\r\n"
        "2 active video adapters were found.\r\n"
        "caption: intel(r) uhd graphics 630 \r\n"
        "caption: nvidia geforce gtx 1650 \r\n";
    EXPECT_NE(report.find(block), std::string::npos) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    EXPECT_NE(report.find("return value: "), std::string::npos);

    // Listing the same script again exposes the records behind the report. The NVIDIA version
    // comes from the registry's 31.0.15.3623, renumbered to 536.23, not the controller's 3598. Its
    // RAM of 4293918720 bytes gives 4095 MB.
    const AdapterListing listing = DecideListing();
    ASSERT_EQ(listing.inventory.size(), 2u);
    const AdapterRecord& nvidia = listing.inventory[1];
    EXPECT_EQ(nvidia.vendor, kVendorNvidia);
    EXPECT_EQ(nvidia.memoryMb, 4095u);
    EXPECT_EQ(nvidia.driverDate, 20230519u);
    EXPECT_EQ(nvidia.driverVersion[0], 536);
    EXPECT_EQ(nvidia.driverVersion[1], 23);
    EXPECT_EQ(std::wstring(nvidia.pnpDeviceId), L"pci\\ven_10de&dev_1c82&subsys_11bf1043&rev_a1\\4&1f5b7a2&0&0008");
    // Intel's version is not renumbered, so it keeps the registry-free service parts, 27 through
    // 9621.
    const AdapterRecord& intel = listing.inventory[0];
    EXPECT_EQ(intel.driverVersion[0], 27);
    EXPECT_EQ(intel.driverVersion[3], 9621);
}

}  // namespace
}  // namespace quorvel
