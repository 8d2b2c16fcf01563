/*
 * Reads the display-class PCI functions from a sysfs and procfs tree under a root prefix and
 * reshapes them into the answers the Windows management service gives. ReadAdapterFacts gathers
 * per-function facts: ids, the bound driver, VRAM, a driver version and date taken from module,
 * kernel or NVIDIA version files, and whether DRM shows the function driving a monitor.
 * NvidiaMemoryAddresses names the nvidia functions whose memory sysfs left absent, and
 * MergeNvidiaMemory fills in what NVML said of them. ShapeControllers and ShapeDisplayDevices then
 * turn the scan into a ControllerQuery and a DisplayDeviceList in ascending PCI-address order.
 * Every file goes through ReadSmallFile, whose Missing or Failed result decides whether a fact
 * reads as absent or as failed.
 */
#include "adapters/sysfs_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/text.h"

namespace quorvel::linux_adapters {
namespace {

// Only the ten lowest PCI addresses are kept.
constexpr size_t kMaxControllers = 10;
// Attribute files are a few bytes; the cap keeps a stray link to an endless file from
// stalling the run.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Missing: the file or a directory on its path does not exist. Failed: any other open error, a
// file that is not regular, or a read error.
enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadSmallFile(const std::string& path, std::string& text) {
    text.clear();
    int fd;
    do {
        // O_NONBLOCK keeps an open of something that is not a regular file, such as a FIFO, from
        // blocking before fstat rejects it; an open interrupted by a signal is retried.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    // errno still holds the open's error, because the loop ends right after the failed open.
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat info;
    // Sysfs attributes are regular files, so a directory or a device node is Failed rather than
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    char buffer[4096];
    // The loop stops once the text reaches the cap, and the last read may carry it up to 4095
    // bytes past it; a longer file still returns Ok with only its beginning.
    while (text.size() < kMaxFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// Keeps the text before the first newline, or the whole text when there is none, and trims spaces
// and tabs at both ends and a trailing carriage return: "  connected\r\n" gives "connected".
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// Returns false for a missing or failed file and then leaves line untouched.
bool ReadLine(const std::string& path, std::string& line) {
    std::string text;
    if (ReadSmallFile(path, text) != ReadStatus::Ok) return false;
    line = FirstLine(text);
    return true;
}

// "0x10de" as sysfs writes its identifiers.
bool ParseHex(const std::string& text, uint32_t& value) {
    // An optional "0x" prefix followed by one to eight hex digits, so the value always fits 32
    // bits; "", "0x" and nine digits fail, and value is unchanged on failure. "0x030000" gives
    // 0x30000.
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    if (i == text.size() || text.size() - i > 8) return false;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        v = v * 16 + digit;
    }
    value = v;
    return true;
}

bool ReadHex(const std::string& path, uint32_t& value) {
    std::string line;
    return ReadLine(path, line) && ParseHex(line, value);
}

bool ParseUnsignedDecimal(const std::string& text, uint64_t& value) {
    // At most 20 digits. The check before each step keeps v * 10 + digit within 64 bits:
    // 18446744073709551615 is accepted and 18446744073709551616 rejected at its last digit.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

struct PciAddress {
    uint32_t domain = 0, bus = 0, device = 0, function = 0;
    // Compares domain, then bus, device and function, which sorts functions into address order.
    bool operator<(const PciAddress& o) const {
        return std::tie(domain, bus, device, function) < std::tie(o.domain, o.bus, o.device, o.function);
    }
    bool operator==(const PciAddress& o) const {
        return std::tie(domain, bus, device, function) == std::tie(o.domain, o.bus, o.device, o.function);
    }
};

// "0000:01:00.0"
bool ParsePciAddress(const std::string& name, PciAddress& address) {
    // Splits at the first colon, the next colon and the first dot after it, and parses each part
    // as hex, so "0000:01:00.0" gives 0, 1, 0, 0. An empty part fails in ParseHex, and any "0x" is
    // refused because ParseHex would otherwise accept the prefix inside a part.
    const size_t colon1 = name.find(':');
    const size_t colon2 = colon1 == std::string::npos ? std::string::npos : name.find(':', colon1 + 1);
    const size_t dot = colon2 == std::string::npos ? std::string::npos : name.find('.', colon2 + 1);
    if (dot == std::string::npos) return false;
    return ParseHex(name.substr(0, colon1), address.domain) &&
           ParseHex(name.substr(colon1 + 1, colon2 - colon1 - 1), address.bus) &&
           ParseHex(name.substr(colon2 + 1, dot - colon2 - 1), address.device) &&
           ParseHex(name.substr(dot + 1), address.function) && name.find("0x") == std::string::npos &&
           name.find("0X") == std::string::npos;
}

std::vector<std::string> ListFolder(const std::string& path) {
    // Names come in readdir order, unsorted; a folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool Exists(const std::string& path) {
    struct stat info;
    // lstat counts a dangling link as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// The last part of a link's target: the kernel driver's name for a "driver" link.
std::string LinkName(const std::string& path) {
    char target[4096];
    // readlink writes no terminator and the size is explicit; n of zero or less gives an empty
    // name. Trailing slashes are dropped first, so "../../bus/pci/drivers/amdgpu/" gives "amdgpu".
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string text(target, static_cast<size_t>(n));
    while (!text.empty() && text.back() == '/') text.pop_back();
    const size_t slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

std::wstring HexUpper(uint32_t value, int digits) {
    char text[16];
    // Uppercase, zero-padded to digits; a value wider than digits prints in full, so
    // HexUpper(0x10de, 4) gives "10DE".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return WidenUtf8(text);
}

int MonthNumber(const std::string& word) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        // Matches the abbreviation exactly, case included; 1 to 12, or 0 for any other word.
        if (word == kMonths[i]) return i + 1;
    }
    return 0;
}

bool AllDigits(const std::string& word, size_t minLength, size_t maxLength) {
    if (word.size() < minLength || word.size() > maxLength) return false;
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string DateText(int year, int month, int day) {
    // Only years 1990 to 2999 give a date, and the day is checked only against 1 to 31; anything
    // else gives an empty text.
    if (year < 1990 || year > 2999 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
}

}  // namespace

std::string BuildDateText(const std::string& versionText) {
    // "(2024-02-01)"
    for (size_t at = versionText.find('('); at != std::string::npos; at = versionText.find('(', at + 1)) {
        // '(' through ')' spans 12 characters, with the closing parenthesis at offset 11.
        if (at + 12 > versionText.size() || versionText[at + 11] != ')') continue;
        const std::string inner = versionText.substr(at + 1, 10);
        if (inner[4] != '-' || inner[7] != '-') continue;
        const std::string y = inner.substr(0, 4), m = inner.substr(5, 2), d = inner.substr(8, 2);
        if (!AllDigits(y, 4, 4) || !AllDigits(m, 2, 2) || !AllDigits(d, 2, 2)) continue;
        // std::stoi cannot throw here because every part was checked as digits; an out-of-range
        // date moves on to the next '('.
        const std::string date = DateText(std::stoi(y), std::stoi(m), std::stoi(d));
        if (!date.empty()) return date;
    }
    // "Sat Aug 19 01:15:15 UTC 2023", "Sat, 03 Feb 2024 00:00:00 +0000"
    std::vector<std::string> words;
    std::string word;
    // Words split at spaces, tabs, commas and newlines, so "Sat," loses its comma.
    for (const char c : versionText) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    for (size_t i = 0; i < words.size(); ++i) {
        const int month = MonthNumber(words[i]);
        if (month == 0) continue;
        int day = 0;
        // The day is the word after the month, else the word before it, which covers both "Aug 19"
        // and "03 Feb".
        if (i + 1 < words.size() && AllDigits(words[i + 1], 1, 2)) day = std::stoi(words[i + 1]);
        else if (i > 0 && AllDigits(words[i - 1], 1, 2)) day = std::stoi(words[i - 1]);
        if (day == 0) continue;
        // Only the first four-digit word after the month is tried as the year, and a bad date
        // moves on to the next month word. "Sat Aug 19 01:15:15 UTC 2023": Aug, then day 19, skips
        // "01:15:15" and "UTC", takes 2023, and gives "20230819".
        for (size_t j = i + 1; j < words.size(); ++j) {
            if (!AllDigits(words[j], 4, 4)) continue;
            const std::string date = DateText(std::stoi(words[j]), month, day);
            if (!date.empty()) return date;
            break;
        }
    }
    // No form matched; callers then leave the date text empty.
    return {};
}

std::wstring HardwareId(const AdapterFacts& facts) {
    // The subsystem device comes before the subsystem vendor: vendor 10DE, device 2684, subsystem
    // vendor 1043, subsystem device 88E2 and revision A1 give
    // PCI\VEN_10DE&DEV_2684&SUBSYS_88E21043&REV_A1.
    return L"PCI\\VEN_" + HexUpper(facts.vendorId, 4) + L"&DEV_" + HexUpper(facts.deviceId, 4) + L"&SUBSYS_" +
           HexUpper(facts.subsystemDeviceId, 4) + HexUpper(facts.subsystemVendorId, 4) + L"&REV_" +
           HexUpper(facts.revision, 2);
}

namespace {

// The functions that DRM says drive a monitor: a card on the function with a connector that
// is connected and enabled.
std::vector<PciAddress> FunctionsDrivingMonitors(const std::string& root) {
    std::vector<PciAddress> driving;
    const std::string drmDir = root + "/sys/class/drm";
    for (const std::string& name : ListFolder(drmDir)) {
        // Only "card" followed by one to five digits is a card. Connector entries such as
        // "card0-HDMI-A-1" and render nodes are skipped at this level.
        if (name.size() < 5 || name.size() > 9 || name.compare(0, 4, "card") != 0) continue;
        if (!AllDigits(name.substr(4), 1, 5)) continue;
        const std::string cardDir = drmDir + "/" + name;
        PciAddress address;
        // The card's device link names its PCI function folder; a card whose link is not a PCI
        // address is skipped.
        if (!ParsePciAddress(LinkName(cardDir + "/device"), address)) continue;
        const std::string prefix = name + "-";
        for (const std::string& entry : ListFolder(cardDir)) {
            // The dash in the prefix keeps "card1-" from matching the connectors of card10.
            if (entry.compare(0, prefix.size(), prefix) != 0) continue;
            std::string status, enabled;
            if (!ReadLine(cardDir + "/" + entry + "/status", status)) continue;
            if (!ReadLine(cardDir + "/" + entry + "/enabled", enabled)) continue;
            // Both texts must match exactly after trimming, and one such connector is enough for
            // the card.
            if (status == "connected" && enabled == "enabled") {
                driving.push_back(address);
                break;
            }
        }
    }
    return driving;
}

uint16_t ReadId16(const std::string& path) {
    // A missing or unparsable file reads as 0, and only the low 16 bits are kept.
    uint32_t value = 0;
    ReadHex(path, value);
    return static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace

AdapterScan ReadAdapterFacts(const std::string& root) {
    AdapterScan scan;
    const std::string devicesDir = root + "/sys/bus/pci/devices";
    std::vector<std::pair<PciAddress, std::string>> functions;
    for (const std::string& name : ListFolder(devicesDir)) {
        PciAddress address;
        // Entries that are not PCI addresses are ignored.
        if (!ParsePciAddress(name, address)) continue;
        uint32_t pciClass = 0;
        if (!ReadHex(devicesDir + "/" + name + "/class", pciClass)) continue;
        // The top byte of the PCI class code is the base class, and 0x03 is a display controller;
        // 0x030000 passes.
        if ((pciClass >> 16) != 0x03) continue;
        functions.emplace_back(address, name);
    }
    // Sorting before the cut means the ten kept are the lowest addresses.
    std::sort(functions.begin(), functions.end());
    // As many as one fetch of the Windows service delivers.
    if (functions.size() > kMaxControllers) functions.resize(kMaxControllers);
    // With no display function, none of the kernel or DRM files are read.
    if (functions.empty()) return scan;

    std::string kernelRelease;
    // releaseStatus is kept to tell a missing release file from a failed one when a module gives
    // no version.
    const ReadStatus releaseStatus = ReadSmallFile(root + "/proc/sys/kernel/osrelease", kernelRelease);
    kernelRelease = FirstLine(kernelRelease);
    std::string kernelVersion;
    ReadSmallFile(root + "/proc/sys/kernel/version", kernelVersion);
    // The kernel's build date is read once and serves every function whose driver is not nvidia.
    const std::string kernelDate = BuildDateText(FirstLine(kernelVersion));
    const std::vector<PciAddress> driving = FunctionsDrivingMonitors(root);

    for (const auto& function : functions) {
        const std::string dir = devicesDir + "/" + function.second;
        AdapterFacts facts;
        facts.pciAddress = function.second;
        facts.vendorId = ReadId16(dir + "/vendor");
        facts.deviceId = ReadId16(dir + "/device");
        facts.subsystemVendorId = ReadId16(dir + "/subsystem_vendor");
        facts.subsystemDeviceId = ReadId16(dir + "/subsystem_device");
        facts.revision = static_cast<uint8_t>(ReadId16(dir + "/revision") & 0xFF);
        facts.drivesMonitor = std::find(driving.begin(), driving.end(), function.first) != driving.end();

        // driverBound comes from the link's existence; if readlink then fails, the driver name
        // stays empty.
        facts.driverBound = Exists(dir + "/driver");
        if (facts.driverBound) facts.driver = LinkName(dir + "/driver");

        std::string vram;
        const ReadStatus vramStatus = ReadSmallFile(dir + "/mem_info_vram_total", vram);
        // A missing file or a text that is not a decimal leaves memory Absent, which lets NVML
        // fill it later for nvidia functions; only a failed read marks it Failed.
        if (vramStatus == ReadStatus::Failed) {
            facts.memory = FactState::Failed;
        } else if (vramStatus == ReadStatus::Ok && ParseUnsignedDecimal(FirstLine(vram), facts.memoryBytes)) {
            facts.memory = FactState::Known;
        }

        // A function without a driver name gets no date and no version.
        if (facts.driver.empty()) {
            scan.functions.push_back(std::move(facts));
            continue;
        }
        if (facts.driver == "nvidia") {
            std::string nvidiaVersion;
            // An unreadable NVIDIA version file leaves the date empty; the kernel date is never
            // used for nvidia.
            if (ReadSmallFile(root + "/proc/driver/nvidia/version", nvidiaVersion) == ReadStatus::Ok) {
                facts.driverDateText = BuildDateText(FirstLine(nvidiaVersion));
            }
        } else {
            facts.driverDateText = kernelDate;
        }

        std::string moduleVersion;
        const ReadStatus status = ReadSmallFile(root + "/sys/module/" + facts.driver + "/version", moduleVersion);
        // The module's own version wins. A failed module file marks the version Failed; a missing
        // or blank one falls back to the kernel release. Failing that, the version is Failed only
        // if the release file failed, and otherwise stays Absent.
        if (status == ReadStatus::Ok && !FirstLine(moduleVersion).empty()) {
            facts.driverVersion = FactState::Known;
            facts.driverVersionText = FirstLine(moduleVersion);
        } else if (status == ReadStatus::Failed) {
            facts.driverVersion = FactState::Failed;
        } else if (releaseStatus == ReadStatus::Ok && !kernelRelease.empty()) {
            facts.driverVersion = FactState::Known;
            facts.driverVersionText = kernelRelease;
        } else if (releaseStatus == ReadStatus::Failed) {
            facts.driverVersion = FactState::Failed;
        }
        scan.functions.push_back(std::move(facts));
    }
    return scan;
}

std::vector<std::string> NvidiaMemoryAddresses(const AdapterScan& scan) {
    std::vector<std::string> addresses;
    for (const AdapterFacts& facts : scan.functions) {
        // Only memory still Absent is asked about, so a Failed read is never sent to NVML.
        if (facts.driver == "nvidia" && facts.memory == FactState::Absent) addresses.push_back(facts.pciAddress);
    }
    return addresses;
}

std::vector<std::string> NvidiaMemoryAddressesUnder(const std::string& root) {
    // Without the nvidia driver folder, the whole scan is skipped.
    if (!Exists(root + "/sys/bus/pci/drivers/nvidia")) return {};
    return NvidiaMemoryAddresses(ReadAdapterFacts(root));
}

AdapterScan MergeNvidiaMemory(AdapterScan scan, const NvidiaMemoryAnswers& nvidia) {
    // Any status other than Answered leaves the scan as it was.
    if (nvidia.status != NvidiaMemoryAnswers::Status::Answered) return scan;
    for (AdapterFacts& facts : scan.functions) {
        if (facts.driver != "nvidia" || facts.memory != FactState::Absent) continue;
        for (const NvidiaMemoryAnswers::Device& device : nvidia.devices) {
            // Matches the address text exactly; an unknown answer leaves memory Absent.
            if (device.pciAddress != facts.pciAddress || !device.known) continue;
            facts.memory = FactState::Known;
            facts.memoryBytes = device.totalBytes;
            break;
        }
    }
    return scan;
}

namespace {

// The management service holds AdapterRAM in 32 bits: larger figures stop at its largest.
int32_t AdapterRamProperty(uint64_t bytes) {
    // Clamps to the largest 32-bit figure, then keeps the bits as a signed value: 8 GiB gives
    // 0xFFFFFFFF, which reads as -1, and 2 GiB reads as INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFull)));
}

}  // namespace

// Linux is made to answer like the Windows management service, so that one set of rules (and
// one report) serves both: the hardware id plus the function's address as PNPDeviceID, a
// device-manager problem code for a function without a driver, memory in the 32-bit
// AdapterRAM, dates as DriverDate's leading yyyymmdd.
ControllerQuery ShapeControllers(const AdapterScan& scan, const PciNameLookup& names) {
    ControllerQuery query;
    // These versions are the vendors' own release numbers, not the Windows four-part form.
    query.windowsDriverVersions = false;
    // Only the first failed name lookup adds a notice, so ten unnamed functions still give just
    // one.
    bool noticeGiven = false;
    for (const AdapterFacts& facts : scan.functions) {
        ControllerProperties controller;
        // 28: no driver installed for the device, as the Windows device manager says it.
        controller.configManagerErrorCode = PropertyValue::OfInteger(facts.driverBound ? 0 : 28);

        PciName name;
        // Without a lookup function the name stays empty and the caption is numeric.
        if (names) name = names(facts.vendorId, facts.deviceId);
        if (!name.name.empty()) {
            controller.caption = PropertyValue::OfText(WidenUtf8(name.name));
        } else {
            char numbers[64];
            // Lowercase ids, for example "PCI device 10de:2684".
            std::snprintf(numbers, sizeof numbers, "PCI device %04x:%04x", facts.vendorId, facts.deviceId);
            controller.caption = PropertyValue::OfText(WidenUtf8(numbers));
            if (name.unavailable && !noticeGiven) {
                query.notices.push_back(name.unavailableNotice);
                noticeGiven = true;
            }
        }

        // Absent facts leave adapterRam, driverDate and driverVersion at their default Null.
        if (facts.memory == FactState::Failed) controller.adapterRam = PropertyValue::Failed();
        if (facts.memory == FactState::Known) controller.adapterRam = PropertyValue::OfInteger(AdapterRamProperty(facts.memoryBytes));
        if (!facts.driverDateText.empty()) controller.driverDate = PropertyValue::OfText(WidenUtf8(facts.driverDateText));
        if (facts.driverVersion == FactState::Failed) controller.driverVersion = PropertyValue::Failed();
        if (facts.driverVersion == FactState::Known) {
            controller.driverVersion = PropertyValue::OfText(WidenUtf8(facts.driverVersionText));
        }
        // The address after the hardware id tells two identical cards apart, for example
        // ...&REV_A1\0000:01:00.0.
        controller.pnpDeviceId = PropertyValue::OfText(HardwareId(facts) + L"\\" + WidenUtf8(facts.pciAddress));
        query.controllers.push_back(std::move(controller));
    }
    return query;
}

DisplayDeviceList ShapeDisplayDevices(const AdapterScan& scan) {
    // There is one display device per function, in scan order. deviceKey stays empty, so no
    // registry key is looked up, and the mirroring flag is never set.
    DisplayDeviceList list;
    for (const AdapterFacts& facts : scan.functions) {
        DisplayDevice display;
        // With the address, two identical cards are told apart: only the one that drives a
        // monitor is active.
        display.deviceId = HardwareId(facts) + L"\\" + WidenUtf8(facts.pciAddress);
        if (facts.drivesMonitor) display.stateFlags = kDisplayAttachedToDesktop;
        list.devices.push_back(std::move(display));
    }
    return list;
}

}  // namespace quorvel::linux_adapters
