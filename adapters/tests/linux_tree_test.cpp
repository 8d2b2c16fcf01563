// The Linux inventory read from fixture trees laid out like sysfs and procfs: first the reader
// and the shaping alone, with names and NVIDIA's memory supplied by the test, then the real
// program on the same trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/adapters.h"
#include "adapters/sysfs_linux.h"
#include "report/report.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/report_text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using linux_adapters::AdapterScan;
using linux_adapters::BuildDateText;
using linux_adapters::FactState;
using linux_adapters::NvidiaMemoryAnswers;
using linux_adapters::PciName;
using linux_adapters::PciNameLookup;
using linux_adapters::ReadAdapterFacts;
using linux_adapters::ShapeDisplayDevices;
using test_support::TempDir;

// Builds the path of a fixture tree inside the source checkout. The tests read these trees in
// place; the tests that change a tree first copy it into a temporary folder.
std::string Fixture(const std::string& name) { return std::string(QUORVEL_SOURCE_DIR) + "/adapters/tests/fixtures/" + name; }

// Name lookup for the tests that names only two vendor:device pairs and leaves the name empty for
// every other pair, with the unavailable flag at its default. Any other pair, such as AMD's
// 1002:73bf, exercises the numeric caption fallback.
PciName KnownName(uint16_t vendor, uint16_t device) {
    PciName name;
    if (vendor == 0x10de && device == 0x2504) name.name = "NVIDIA Corporation GA106 [GeForce RTX 3060]";
    if (vendor == 0x8086 && device == 0x4680) name.name = "Intel Corporation AlderLake-S GT1";
    return name;
}

// NVML as it answers on a machine whose NVIDIA function at 01:00.0 has that much memory.
NvidiaMemoryAnswers NvmlAnswer(uint64_t nvidiaBytes) {
    // A single answer for 0000:01:00.0 with status Answered. Zero bytes sets the has-memory flag
    // to false, so the merge leaves that function's memory Absent and the caption's adapterRam
    // ends as Null.
    NvidiaMemoryAnswers answers;
    answers.status = NvidiaMemoryAnswers::Status::Answered;
    answers.devices.push_back({"0000:01:00.0", nvidiaBytes != 0, nvidiaBytes});
    return answers;
}

// The tree as the program's Linux source hands it to the rules.
ControllerQuery ReadControllers(const std::string& root, uint64_t nvidiaBytes = 0,
                                const PciNameLookup& names = KnownName) {
    // The order matters: NVML's figures are merged into the raw scan before shaping, because
    // shaping only sees what the scan holds. On trees with no NVIDIA function at 01:00.0 the
    // answer matches nothing and changes nothing.
    return linux_adapters::ShapeControllers(
        linux_adapters::MergeNvidiaMemory(ReadAdapterFacts(root), NvmlAnswer(nvidiaBytes)), names);
}

// Display devices are shaped from the raw scan without any NVML merge; their state comes from
// whether each function drives a monitor.
DisplayDeviceList ReadDisplayDevices(const std::string& root) { return ShapeDisplayDevices(ReadAdapterFacts(root)); }

// The kind is checked before the text, so a wrong kind and a wrong value both report which
// property failed through `what`.
void ExpectText(const PropertyValue& value, const std::wstring& text, const char* what) {
    EXPECT_EQ(value.kind, PropertyValue::Kind::Text) << what;
    EXPECT_EQ(value.text, text) << what;
}

void ExpectInteger(const PropertyValue& value, int32_t integer, const char* what) {
    EXPECT_EQ(value.kind, PropertyValue::Kind::Integer) << what;
    EXPECT_EQ(value.integer, integer) << what;
}

// Accepted shapes are an ISO date in parentheses, a ctime-like "Sat Aug 19 01:15:15 UTC 2023" and
// "Sat, 03 Feb 2024". Each becomes YYYYMMDD, for example "(2024-02-01)" becomes "20240201". Month
// 13, an unclosed parenthesis, a month and year with no day, or no date at all give the empty
// string. "(x) (2023-12-31)" shows that an earlier parenthesis which is not a date is passed over.
TEST(BuildDateText, FindsTheDateInVersionTexts) {
    const struct {
        const char* text;
        const char* date;
    } cases[] = {
        {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)", "20240201"},
        {"NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.104.05  Sat Aug 19 01:15:15 UTC 2023", "20230819"},
        {"#14~22.04.1-Ubuntu SMP PREEMPT_DYNAMIC Mon Nov 20 18:15:30 UTC 2023", "20231120"},
        {"#1 SMP PREEMPT_DYNAMIC Fri Feb  2 18:02:40 UTC 2024", "20240202"},
        {"#1 SMP PREEMPT_DYNAMIC Sat, 03 Feb 2024 00:00:00 +0000", "20240203"},
        {"#1 SMP PREEMPT_DYNAMIC @0", ""},
        {"#1 SMP (2024-13-01)", ""},
        {"#1 SMP (2024-02-01", ""},
        {"(x) (2023-12-31)", "20231231"},
        {"Module 1.0 Aug 2023", ""},
        {"", ""},
    };
    // Each case prints its input text on failure, so the failing version string is named.
    for (const auto& c : cases) EXPECT_EQ(BuildDateText(c.text), c.date) << c.text;
}

// 12ull << 30 is 12 GiB, 12884901888 bytes. That is more than the int32 maximum of 2147483647, so
// the NVIDIA adapterRam comes out as the capped value -1.
TEST(LinuxTree, NvidiaAndIntelBothDrivingAMonitor) {
    const std::string root = Fixture("linux_nvidia_intel");
    const ControllerQuery query = ReadControllers(root, 12ull << 30);
    EXPECT_EQ(query.failure, ControllerQuery::Failure::None);
    // Linux versions are kernel or module version texts, not Windows driver versions, so this flag
    // stays false.
    EXPECT_FALSE(query.windowsDriverVersions);
    EXPECT_TRUE(query.notices.empty());
    // The audio function at 00:1f.3 is no display controller; address order puts Intel first.
    ASSERT_EQ(query.controllers.size(), 2u);

    // Controllers come in PCI address order: 0000:00:02.0 sorts before 0000:01:00.0.
    const ControllerProperties& intel = query.controllers[0];
    ExpectInteger(intel.configManagerErrorCode, 0, "intel code");
    ExpectText(intel.caption, L"Intel Corporation AlderLake-S GT1", "intel caption");
    // Sysfs gives no memory figure for the Intel function and NVML is asked only about NVIDIA, so
    // the property stays Null rather than zero.
    EXPECT_EQ(intel.adapterRam.kind, PropertyValue::Kind::Null);
    ExpectText(intel.driverDate, L"20240201", "intel date");
    // Intel's version is the kernel release and its date comes from the kernel's version text.
    // NVIDIA's version and date come from its own module version text.
    ExpectText(intel.driverVersion, L"6.1.0-18-amd64", "intel version");
    // The identity is VEN and DEV as four uppercase hex digits, then SUBSYS as the subsystem
    // device followed by the subsystem vendor, then REV as two digits, then the PCI address. For
    // NVIDIA, subsystem vendor 0x1043 and subsystem device 0x8866 give SUBSYS_88661043.
    ExpectText(intel.pnpDeviceId, L"PCI\\VEN_8086&DEV_4680&SUBSYS_88821043&REV_0C\\0000:00:02.0", "intel pnp");

    const ControllerProperties& nvidia = query.controllers[1];
    ExpectInteger(nvidia.configManagerErrorCode, 0, "nvidia code");
    ExpectText(nvidia.caption, L"NVIDIA Corporation GA106 [GeForce RTX 3060]", "nvidia caption");
    ExpectInteger(nvidia.adapterRam, -1, "nvidia memory capped");
    ExpectText(nvidia.driverDate, L"20230819", "nvidia date");
    ExpectText(nvidia.driverVersion, L"535.104.05", "nvidia version");
    ExpectText(nvidia.pnpDeviceId, L"PCI\\VEN_10DE&DEV_2504&SUBSYS_88661043&REV_A1\\0000:01:00.0", "nvidia pnp");

    const DisplayDeviceList displays = ReadDisplayDevices(root);
    EXPECT_EQ(displays.status, DisplayDeviceList::Status::Ok);
    ASSERT_EQ(displays.devices.size(), 2u);
    // Both functions drive a monitor, so each carries kDisplayAttachedToDesktop.
    EXPECT_EQ(displays.devices[0].stateFlags, kDisplayAttachedToDesktop);
    EXPECT_EQ(displays.devices[0].deviceId, L"PCI\\VEN_8086&DEV_4680&SUBSYS_88821043&REV_0C\\0000:00:02.0");
    // Linux has no counterpart to a device key, so it stays empty.
    EXPECT_EQ(displays.devices[0].deviceKey, L"");
    EXPECT_EQ(displays.devices[1].stateFlags, kDisplayAttachedToDesktop);
    EXPECT_EQ(displays.devices[1].deviceId, L"PCI\\VEN_10DE&DEV_2504&SUBSYS_88661043&REV_A1\\0000:01:00.0");

    // What Linux itself said, before it was shaped.
    const AdapterScan scan = ReadAdapterFacts(root);
    // The audio function is already left out at the reading stage, not only at shaping, so the raw
    // scan also holds two functions.
    ASSERT_EQ(scan.functions.size(), 2u);
    const linux_adapters::AdapterFacts& facts = scan.functions[1];
    EXPECT_EQ(facts.pciAddress, "0000:01:00.0");
    EXPECT_EQ(facts.vendorId, 0x10de);
    EXPECT_EQ(facts.deviceId, 0x2504);
    EXPECT_EQ(facts.subsystemVendorId, 0x1043);
    EXPECT_EQ(facts.subsystemDeviceId, 0x8866);
    EXPECT_EQ(facts.revision, 0xa1);
    EXPECT_TRUE(facts.driverBound);
    EXPECT_EQ(facts.driver, "nvidia");
    // Sysfs reports no memory for the NVIDIA function. That Absent state is exactly what puts its
    // address on the list NVML is asked about below.
    EXPECT_EQ(facts.memory, FactState::Absent);
    EXPECT_EQ(facts.driverVersion, FactState::Known);
    EXPECT_EQ(facts.driverVersionText, "535.104.05");
    EXPECT_EQ(facts.driverDateText, "20230819");
    EXPECT_TRUE(facts.drivesMonitor);
    EXPECT_EQ(linux_adapters::NvidiaMemoryAddresses(scan), std::vector<std::string>{"0000:01:00.0"});
}

// Two cards of one make and model, only the second driving a monitor: only that one is active.
TEST(LinuxTree, TwinCardsAreToldApartByTheirAddress) {
    const std::string root = Fixture("linux_twin_amd");
    const AdapterScan scan = ReadAdapterFacts(root);
    ASSERT_EQ(scan.functions.size(), 2u);
    EXPECT_FALSE(scan.functions[0].drivesMonitor);
    EXPECT_TRUE(scan.functions[1].drivesMonitor);

    AdapterAnswers answers;
    answers.controllers = linux_adapters::ShapeControllers(scan, KnownName);
    answers.displays = ShapeDisplayDevices(scan);
    // Marks the display list as read, so the listing uses it when counting active adapters.
    answers.displaysRead = true;
    const AdapterListing listing = BuildAdapterListing(answers);
    EXPECT_EQ(listing.activeCount, 1);
    ASSERT_EQ(listing.inventory.size(), 2u);
    EXPECT_EQ(listing.inventory[0].active, 0);
    EXPECT_EQ(listing.inventory[1].active, 1);
    // The listing stores the identity in lowercase, unlike the shaped controller. The address
    // 0000:04:00.0 names which twin is active.
    EXPECT_EQ(std::wstring(listing.inventory[1].pnpDeviceId),
              L"pci\\ven_1002&dev_73bf&subsys_e4381da2&rev_c1\\0000:04:00.0");
}

// Read from a tree, the question needs NVIDIA's driver registered there; a tree without it
// gives no address however its functions look.
TEST(LinuxTree, NvmlIsAskedOnlyWhereNvidiasDriverIsRegistered) {
    // NvidiaMemoryAddressesUnder reads the tree itself, so it combines the driver check with the
    // memory check. Only the fixture whose tree registers the nvidia driver yields an address.
    const struct {
        const char* fixture;
        std::vector<std::string> addresses;
    } cases[] = {
        {"linux_nvidia_intel", {"0000:01:00.0"}},
        {"linux_amd_8gib", {}},
        {"linux_no_driver", {}},
        {"linux_twin_amd", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_adapters::NvidiaMemoryAddressesUnder(Fixture(c.fixture)), c.addresses) << c.fixture;
    }
}

// The merge rules: an Absent NVIDIA function with an Answered reply that has memory becomes Known
// with those bytes. Failed and Known states are kept. A non-NVIDIA driver is ignored even if NVML
// answers for its address. A reply without memory leaves the function Absent. Any status other
// than Answered changes nothing.
TEST(LinuxTree, NvmlFiguresFillOnlyWhatSysfsLeftOpen) {
    AdapterScan scan;
    const auto function = [](const char* address, const char* driver, FactState memory, uint64_t bytes) {
        linux_adapters::AdapterFacts facts;
        facts.pciAddress = address;
        facts.driverBound = true;
        facts.driver = driver;
        facts.memory = memory;
        facts.memoryBytes = bytes;
        return facts;
    };
    // The five functions cover Absent, Failed, Known, another driver, and an Absent function whose
    // reply will carry no memory.
    scan.functions = {function("0000:01:00.0", "nvidia", FactState::Absent, 0),
                      function("0000:02:00.0", "nvidia", FactState::Failed, 0),
                      function("0000:03:00.0", "nvidia", FactState::Known, 5),
                      function("0000:04:00.0", "amdgpu", FactState::Absent, 0),
                      function("0000:05:00.0", "nvidia", FactState::Absent, 0)};
    // Only the functions whose memory sysfs does not tell are asked about.
    EXPECT_EQ(linux_adapters::NvidiaMemoryAddresses(scan),
              (std::vector<std::string>{"0000:01:00.0", "0000:05:00.0"}));

    NvidiaMemoryAnswers nvml;
    nvml.status = NvidiaMemoryAnswers::Status::Answered;
    // Replies are supplied for addresses the merge must ignore (02, 03 and 04), so the test shows
    // that sysfs states and the driver decide, not the presence of a reply.
    for (const char* address : {"0000:01:00.0", "0000:02:00.0", "0000:03:00.0", "0000:04:00.0"}) {
        nvml.devices.push_back({address, true, 7ull << 30});
    }
    // The flag is false with 9 bytes: the bytes are dropped, and function 05 stays Absent with 0.
    nvml.devices.push_back({"0000:05:00.0", false, 9});
    const struct {
        NvidiaMemoryAnswers::Status status;
        FactState states[5];
        uint64_t bytes[5];
    } cases[] = {
        {NvidiaMemoryAnswers::Status::Answered,
         {FactState::Known, FactState::Failed, FactState::Known, FactState::Absent, FactState::Absent},
         {7ull << 30, 0, 5, 0, 0}},
        {NvidiaMemoryAnswers::Status::InitFailed,
         {FactState::Absent, FactState::Failed, FactState::Known, FactState::Absent, FactState::Absent},
         {0, 0, 5, 0, 0}},
        {NvidiaMemoryAnswers::Status::LibraryMissing,
         {FactState::Absent, FactState::Failed, FactState::Known, FactState::Absent, FactState::Absent},
         {0, 0, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        nvml.status = c.status;
        const AdapterScan merged = linux_adapters::MergeNvidiaMemory(scan, nvml);
        for (size_t i = 0; i < 5; ++i) {
            // The status is printed as a number, together with the index, to locate the failing
            // case.
            EXPECT_EQ(merged.functions[i].memory, c.states[i]) << static_cast<int>(c.status) << " " << i;
            EXPECT_EQ(merged.functions[i].memoryBytes, c.bytes[i]) << static_cast<int>(c.status) << " " << i;
        }
    }
}

// With zero bytes the reply has no memory, so NVIDIA's adapterRam stays Null.
TEST(LinuxTree, NvidiaMemoryUnknownWithoutNvml) {
    const ControllerQuery query = ReadControllers(Fixture("linux_nvidia_intel"), 0);
    ASSERT_EQ(query.controllers.size(), 2u);
    EXPECT_EQ(query.controllers[1].adapterRam.kind, PropertyValue::Kind::Null);
}

// 8 GiB is 8589934592 bytes, more than 2147483647, so the value is capped to -1.
TEST(LinuxTree, AmdMemoryFromSysfsIsCappedLikeTheWindowsProperty) {
    const ControllerQuery query = ReadControllers(Fixture("linux_amd_8gib"));
    ASSERT_EQ(query.controllers.size(), 1u);
    ExpectInteger(query.controllers[0].adapterRam, -1, "8 GiB");
    ExpectText(query.controllers[0].driverDate, L"20231120", "ubuntu kernel date");
    ExpectText(query.controllers[0].driverVersion, L"6.5.0-14-generic", "kernel release");
    // The database of the test names neither: the caption falls back to the numbers, no notice.
    ExpectText(query.controllers[0].caption, L"PCI device 1002:73bf", "caption");
    // The lookup gave no name but did not mark itself unavailable, so the fallback caption raises
    // no notice.
    EXPECT_TRUE(query.notices.empty());
}

TEST(LinuxTree, DeviceWithoutDriverCarriesAProblemCode) {
    const ControllerQuery query = ReadControllers(Fixture("linux_no_driver"));
    ASSERT_EQ(query.controllers.size(), 1u);
    // 28 is the problem code a function without a bound driver carries.
    ExpectInteger(query.controllers[0].configManagerErrorCode, 28, "no driver");
    const DisplayDeviceList displays = ReadDisplayDevices(Fixture("linux_no_driver"));
    ASSERT_EQ(displays.devices.size(), 1u);
    // The unbound function drives no monitor, so none of its state flags are set.
    EXPECT_EQ(displays.devices[0].stateFlags, 0u);
}

// The fixture holds twelve functions; only the first ten by address are kept. The tenth is 0a,
// which follows 09 in hex order. Its address stays lowercase while DEV_000A is uppercase.
TEST(LinuxTree, TwelveFunctionsGiveTheFirstTenInAddressOrder) {
    const ControllerQuery query = ReadControllers(Fixture("linux_twelve"));
    ASSERT_EQ(query.controllers.size(), 10u);
    ExpectText(query.controllers[0].pnpDeviceId, L"PCI\\VEN_1234&DEV_0001&SUBSYS_11001AF4&REV_02\\0000:01:00.0", "first");
    ExpectText(query.controllers[9].pnpDeviceId, L"PCI\\VEN_1234&DEV_000A&SUBSYS_11001AF4&REV_02\\0000:0a:00.0", "tenth");
    // Every one of the ten drives a monitor, card10 and card11 included.
    const DisplayDeviceList displays = ReadDisplayDevices(Fixture("linux_twelve"));
    ASSERT_EQ(displays.devices.size(), 10u);
    for (const DisplayDevice& display : displays.devices) EXPECT_EQ(display.stateFlags, kDisplayAttachedToDesktop);
    EXPECT_EQ(displays.devices[9].deviceId, L"PCI\\VEN_1234&DEV_000A&SUBSYS_11001AF4&REV_02\\0000:0a:00.0");
    // No kernel build date in this tree's version text.
    EXPECT_EQ(query.controllers[0].driverDate.kind, PropertyValue::Kind::Null);
}

TEST(LinuxTree, UnavailableDatabaseIsSaidOnce) {
    // Every lookup reports the database as missing. Both controllers ask, yet the notice below
    // appears once.
    const auto unavailable = [](uint16_t, uint16_t) {
        PciName name;
        name.unavailable = true;
        name.unavailableNotice = SourceNotice::PciLibraryMissing;
        return name;
    };
    const ControllerQuery query = ReadControllers(Fixture("linux_nvidia_intel"), 0, unavailable);
    ASSERT_EQ(query.controllers.size(), 2u);
    ExpectText(query.controllers[0].caption, L"PCI device 8086:4680", "intel");
    ExpectText(query.controllers[1].caption, L"PCI device 10de:2504", "nvidia");
    EXPECT_EQ(query.notices, std::vector<SourceNotice>{SourceNotice::PciLibraryMissing});
}

// A tree built by the test: odd entries that a real sysfs never has must be passed over.
class ScratchTree : public ::testing::Test {
protected:
    void Write(const std::string& relative, const std::string& text) { test_support::WriteFile(temp_.File(relative), text); }
    // temp_ is declared before root_ because members are built in declaration order, and root_
    // reads temp_.path().
    TempDir temp_{"quorvel-adapters"};
    const fs::path root_{temp_.path()};
};

TEST_F(ScratchTree, OddEntriesArePassedOver) {
    // A directory name that is not a PCI address is skipped, even with a display class.
    Write("sys/bus/pci/devices/not-an-address/class", "0x030000\n");
    // A class that is not hex text, an empty class, a missing class and a class that is a folder
    // are each passed over.
    Write("sys/bus/pci/devices/0000:00:03.0/class", "display\n");
    Write("sys/bus/pci/devices/0000:00:04.0/class", "");
    Write("sys/bus/pci/devices/0000:00:05.0/vendor", "0x10de\n");  // no class at all
    fs::create_directories(root_ / "sys/bus/pci/devices/0000:00:06.0/class");  // a folder, not a file
    // A display function with nothing else readable still gets a well-formed identity.
    Write("sys/bus/pci/devices/0000:00:07.0/class", "0x030200\n");
    // DRM entries that do not resolve to a display function mark nothing as driving a monitor.
    Write("sys/class/drm/card0/status", "connected\n");  // a card without a device link
    Write("sys/class/drm/cardX/device/class", "0x030000\n");
    Write("sys/class/drm/version", "drm 1.1.0\n");

    // A null name lookup is accepted. The caption still falls back to the numbers, which read as
    // zero here because vendor and device were unreadable.
    const ControllerQuery query = ReadControllers(root_.string(), 0, nullptr);
    ASSERT_EQ(query.controllers.size(), 1u);
    ExpectInteger(query.controllers[0].configManagerErrorCode, 28, "unbound");
    ExpectText(query.controllers[0].caption, L"PCI device 0000:0000", "caption");
    ExpectText(query.controllers[0].pnpDeviceId, L"PCI\\VEN_0000&DEV_0000&SUBSYS_00000000&REV_00\\0000:00:07.0", "pnp");
    const DisplayDeviceList displays = ReadDisplayDevices(root_.string());
    ASSERT_EQ(displays.devices.size(), 1u);
    EXPECT_EQ(displays.devices[0].stateFlags, 0u);
    // A root that does not exist yields no controllers rather than throwing.
    EXPECT_TRUE(ReadControllers((root_ / "missing").string(), 0, nullptr).controllers.empty());
}

TEST_F(ScratchTree, UnreadableVersionSourcesAreFailuresNotAbsences) {
    Write("sys/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
    fs::create_directories(root_ / "sys/bus/pci/drivers/i915");
    // The relative link resolves from the function's folder to sys/bus/pci/drivers/i915, which
    // binds the function to i915.
    fs::create_symlink("../../../drivers/i915", root_ / "sys/bus/pci/devices/0000:00:02.0/driver");
    // A module version that is a folder cannot be read; a missing kernel release is only absent.
    fs::create_directories(root_ / "sys/module/i915/version");
    // The module version exists but cannot be read as a file, so the version is ReadFailed, not
    // Null.
    ControllerQuery query = ReadControllers(root_.string(), 0, nullptr);
    ASSERT_EQ(query.controllers.size(), 1u);
    EXPECT_EQ(query.controllers[0].driverVersion.kind, PropertyValue::Kind::ReadFailed);

    // With the module gone and no kernel release in this tree, nothing is known, so the version is
    // Null. The driver link still makes the function bound, with code 0.
    fs::remove_all(root_ / "sys/module/i915");
    query = ReadControllers(root_.string(), 0, nullptr);
    EXPECT_EQ(query.controllers[0].driverVersion.kind, PropertyValue::Kind::Null);
    ExpectInteger(query.controllers[0].configManagerErrorCode, 0, "bound");
}

// The real program on the fixture trees: the adapter block of its report, byte for byte.
class RootedProgram : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before any Run when the copy fails.
    void SetUp() override {
        // Beside its own copy the program finds and writes no settings file of the build.
        ASSERT_TRUE(test_support::CopyFile(std::string(QUORVEL_BINARY_DIR) + "/tests/quorvel_rooted",
                                           temp_.File("quorvel_rooted")));
    }

    // The tree root is the program's only argument. The working folder is the temporary folder,
    // where the program writes its report files.
    std::string Run(const std::string& root, int timeoutSeconds = 300) {
        test_support::ProgramCall call;
        call.program = temp_.File("quorvel_rooted");
        call.args = {root};
        call.workDir = temp_.path();
        call.timeoutSeconds = timeoutSeconds;
        const test_support::ProgramRun run = test_support::RunProgram(call);
        // The program ends on its own, whatever the tree holds, and no sanitizer has a word to say.
        EXPECT_FALSE(run.timedOut) << root;
        EXPECT_TRUE(run.exited) << root;
        // Sanitizer reports go to stderr, so any mention of "Sanitizer" fails the run.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        // Without a report file there is nothing to compare, so the run is failed and an empty
        // report returned.
        if (run.reportFiles.empty()) {
            ADD_FAILURE() << "no report written for " << root;
            return {};
        }
        return run.report;
    }

    TempDir temp_{"quorvel-rooted"};
    // Built from temp_, which is declared first, for the same initialisation-order reason.
    const fs::path dir_{temp_.path()};
};

// The real program names devices from the pci.ids inside each tree. That is why the AMD captions
// are named here although the test's own lookup left them numeric.
TEST_F(RootedProgram, AdapterBlockForEveryFixture) {
    const struct {
        const char* fixture;
        std::string block;
    } cases[] = {
        {"linux_nvidia_intel",
         "2 active video adapters were found.\r\n"
         "caption: intel corporation alderlake-s gt1 \r\n"
         "caption: nvidia corporation ga106 [geforce rtx 3060] \r\n"},
        {"linux_amd_8gib",
         "1 active video adapters were found.\r\n"
         "caption: advanced micro devices, inc. [amd/ati] navi 21 [radeon rx 6800/6800 xt / 6900 xt] \r\n"},
        {"linux_no_driver", "0 active video adapters were found.\r\n"},
        // Two identical cards: only the one driving a monitor.
        {"linux_twin_amd",
         "1 active video adapters were found.\r\n"
         "caption: advanced micro devices, inc. [amd/ati] navi 21 [radeon rx 6800/6800 xt / 6900 xt] \r\n"},
        {"linux_twelve",
         "10 active video adapters were found.\r\n"
         "caption: pci device 1234:0001 \r\ncaption: pci device 1234:0002 \r\ncaption: pci device 1234:0003 \r\n"
         "caption: pci device 1234:0004 \r\ncaption: pci device 1234:0005 \r\ncaption: pci device 1234:0006 \r\n"
         "caption: pci device 1234:0007 \r\ncaption: pci device 1234:0008 \r\ncaption: pci device 1234:0009 \r\n"
         "caption: pci device 1234:000a \r\n"},
    };
    for (const auto& c : cases) {
        // Reports from an earlier case are deleted, so the report files seen belong to this run
        // alone.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().extension() == ".txt") fs::remove(entry.path());
        }
        const std::string report = Run(Fixture(c.fixture));
        // Captions are lowercased, end in a space, and every line ends in CRLF.
        EXPECT_EQ(test_support::AdapterBlock(report), "Adapters test ...\r\n\r\n" + c.block) << c.fixture;
    }
}

TEST_F(RootedProgram, BrokenIdDatabaseLeavesNumbersAndAWarning) {
    const fs::path root = dir_ / "root";
    // The fixture is copied so it can be changed. copy_symlinks keeps the driver links as links
    // instead of copying their targets.
    fs::copy(Fixture("linux_nvidia_intel"), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // A truncated list with a malformed line makes the database unavailable. The program warns
    // once and keeps numeric captions.
    std::ofstream(root / "usr/share/misc/pci.ids", std::ios::trunc) << "10de  NVIDIA Corporation\n\t\t\tnonsense\n";
    const std::string report = Run(root.string());
    EXPECT_EQ(test_support::AdapterBlock(report),
              "Adapters test ...\r\n\r\n"
              "warning: PCI ID database unavailable (no readable ID list)\r\n\r\n"
              "2 active video adapters were found.\r\n"
              "caption: pci device 8086:4680 \r\n"
              "caption: pci device 10de:2504 \r\n");
}

// A FIFO (or a link to one) where the ID list should be would block libpci forever: the
// database counts as unavailable and the run goes on. A link to a regular list is fine.
TEST_F(RootedProgram, IdListThatIsNoRegularFileIsUnavailable) {
    const struct {
        const char* what;
        bool link;
        bool fifo;
        const char* head;
        const char* captions;
    } cases[] = {
        {"fifo", false, true, "warning: PCI ID database unavailable (no readable ID list)\r\n\r\n",
         "caption: pci device 8086:4680 \r\ncaption: pci device 10de:2504 \r\n"},
        {"link to a fifo", true, true, "warning: PCI ID database unavailable (no readable ID list)\r\n\r\n",
         "caption: pci device 8086:4680 \r\ncaption: pci device 10de:2504 \r\n"},
        {"link to a regular list", true, false, "",
         "caption: intel corporation alderlake-s gt1 \r\ncaption: nvidia corporation ga106 [geforce rtx 3060] \r\n"},
    };
    for (const auto& c : cases) {
        const fs::path root = dir_ / "root";
        fs::remove_all(root);
        fs::copy(Fixture("linux_nvidia_intel"), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path list = root / "usr/share/misc/pci.ids";
        const fs::path target = root / "usr/share/misc/pci.ids.real";
        if (c.link) {
            fs::rename(list, target);
            // The relative link target resolves inside the same folder as the list.
            fs::create_symlink("pci.ids.real", list);
        }
        if (c.fifo) {
            // The FIFO replaces either the list itself or the link's target, so both the direct
            // and the linked paths meet a FIFO.
            fs::remove(c.link ? target : list);
            ASSERT_EQ(::mkfifo((c.link ? target : list).c_str(), 0600), 0) << c.what;
        }
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().extension() == ".txt") fs::remove(entry.path());
        }
        // A shorter timeout: a read that blocked on the FIFO would show up as timedOut instead of
        // holding the suite for 300 seconds.
        const std::string report = Run(root.string(), 60);
        EXPECT_EQ(test_support::AdapterBlock(report),
                  std::string("Adapters test ...\r\n\r\n") + c.head + "2 active video adapters were found.\r\n" +
                      c.captions)
            << c.what;
    }
}

}  // namespace
}  // namespace quorvel
