// Reading a quorvel report back into values. The grammar is the renderer's own: every line the
// program writes, in the order it writes them, each read by matching its template in the
// report's line catalogue (report/report_lines.h), wherever a probe may have ended. A report that leaves that grammar (damaged,
// truncated, edited, not a report at all) is refused with the number of the line where
// reading stopped. Reports come from other machines: any bytes are safe to hand over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/probe_end.h"

namespace quorvel::support {

// Every text below is UTF-8, converted from the report's single bytes (ISO 8859-1), without
// the line end. Numbers are as the report shows them.

// A report larger than this is not one quorvel wrote; it is refused before it is read.
constexpr size_t kMaxReportBytes = 16u << 20;
// Nor one of more lines than this (256 Vulkan devices with all their lines take a small part of
// it): a file of empty lines is refused before its lines are split, so what a report costs to
// read stays small whatever its bytes.
constexpr size_t kMaxReportLines = 100000;

// The ISO 8859-1 bytes of a report as UTF-8: every byte is the code point of its value.
std::string Latin1ToUtf8(std::string_view bytes);

// A probe whose watched child did not finish shows as "error : the OpenGL probe crashed
// (signal 11) !" and its Vulkan and time-out forms, read back as a ProbeEnd (without the step,
// which the report does not show).

// "Checking driver date 20230518 (required 20211026)...OK"
struct DriverDateCheck {
    int32_t actual = 0;
    int32_t required = 0;
    bool ok = false;
};

struct SettingsBlock {
    struct Key {
        std::string name;
        std::string text;  // as read, not converted
    };
    std::vector<Key> keys;  // "version" first; only "version" after a wrong version
    // "Wrong version, expected: 3, current version is 2 "
    bool wrongVersion = false;
    int32_t expectedVersion = 0;
    int32_t fileVersion = 0;
};

struct AdapterSection {
    bool remoteSession = false;
    std::vector<std::string> notices;  // "warning: ..." lines of the adapter source
    std::vector<std::string> errors;   // "Error ... !", "dll not found !", ... as written
    int32_t activeCount = 0;           // -1 after a failure
    std::vector<std::string> captions;
};

struct OpenGlSection {
    // Why no rendering context was made: "error : Can't create window !" and the like; empty
    // when a context was made, or when none was made without a line.
    std::string contextError;
    bool hasContext = false;  // the "Checking OpenGL... " heading and the strings are there
    // "Memory size on <caption> is : <mb> MB[ or more]" and its warning or error, when present.
    struct Memory {
        std::string caption;
        int32_t megabytes = 0;
        bool orMore = false;
        std::string remark;  // "Warning! ..." or "Error! ..." line, or empty
    };
    std::optional<Memory> memory;
    std::string vendor, renderer, version;  // "(null)" when the context gave none
    std::optional<std::string> shadingLanguage;
    bool versionTooOld = false;  // "error: OpenGL version 4.5 is required !"
    bool driverDateChecked = false;  // "Checking driver date..." heading
    // "Check <caption> (<device id>) " and "driver version: a.b.c.d"
    struct Adapter {
        std::string caption, deviceId, driverVersion;
    };
    std::optional<Adapter> adapter;
    std::optional<DriverDateCheck> driverDate;
    bool switchable = false;
    bool vendorNotSupported = false;
    std::optional<bool> supported;  // the "* OpenGL is ..." line; absent without a context
    std::optional<ProbeEnd> abnormal;
};

struct VulkanDevice {
    std::optional<std::string> name;  // absent when the device's extensions could not be read
    std::string apiVersion;           // "1.3.250"
    std::vector<std::string> errors;  // driver, entry-point and queue-family error lines
    std::optional<DriverDateCheck> driverDate;
    struct Heap {
        int32_t slot = 0;
        int32_t megabytes = 0;
    };
    std::vector<Heap> heaps;
    std::string memoryVerdict;  // "Memory OK", "Memory less than 4GB", "Error ! Memory is less than 2GB !"
    enum class Verdict { Unfinished, Supported, NotSupported };
    Verdict verdict = Verdict::Unfinished;  // Unfinished only when the probe ended inside it
    bool vendorNotSupported = false;
    bool updateCouldHelp = false;
    std::optional<ProbeEnd> abnormal;
};

struct VulkanSection {
    // Lines that end the probe or warn about the enumeration, as written.
    std::vector<std::string> errors;
    bool instanceCreated = false;       // "Preparing physical devices ..."
    std::optional<int32_t> enumerated;  // "Enumerate %d physical device..."
    std::vector<VulkanDevice> devices;
    std::optional<uint32_t> supportedVendorsWord;  // "SupportedVendors: 0x2100 ( NVIDIA )"
    std::vector<std::string> supportedVendors;     // "NVIDIA", "AMD", "INTEL"
    std::optional<bool> supported;                 // the "* Vulkan is ..." line
    std::optional<ProbeEnd> abnormal;
};

struct Report {
    SettingsBlock settings;
    AdapterSection adapters;
    OpenGlSection openGl;
    VulkanSection vulkan;
    bool supportedCard = false;  // "*** Supported graphics card detected ! ***"
    uint32_t word = 0;           // "return value: ..."
};

struct ParseOutcome {
    bool ok = false;
    Report report;      // what was read; complete only when ok
    size_t line = 0;    // 1-based line where reading stopped; 0 when ok
    std::string error;  // why, in a few words
};

// Reads a whole report. Line ends are CR LF as written (a bare LF is accepted too); the
// report must end with its return value line and its line end.
ParseOutcome ParseReport(std::string_view bytes);

// What one of the failure lines a report keeps as written (the errors of the sections, the
// context error, the memory remarks and verdicts) says, so that no reader of a report compares
// lines itself. argument: the entry point of EntryPointMissing, the place of NullDevice.
enum class ShownLine : uint8_t {
    Other,
    NoWindow,
    NoPixelFormat,
    FormatNotSet,
    MemoryBelow2Gb,
    MemoryBelow4Gb,
    VkMemoryBelow2Gb,
    EntryPointMissing,
    InvalidLoader,
    InstanceExtensionMissing,
    CreateInstanceFailed,
    EnumerationFails,
    EnumerationIncomplete,
    NoDevices,
    NullDevice,
    AdapterInfoNotFound,
    VendorMismatch,
    WrongDriverVersion,
    NoQueueFamily,
};
struct ShownLineMeaning {
    ShownLine line = ShownLine::Other;
    std::string argument;
};
ShownLineMeaning ReadShownLine(const std::string& written);

// The few words a summary shows for a device's verdict: "supported", "not supported",
// "vendor not supported", "driver update could help", "probe ended".
const char* DeviceVerdictText(const VulkanDevice& device);

// "crashed (signal 11)" or "no answer within 20 s".
std::string AbnormalEndText(const ProbeEnd& end);

}  // namespace quorvel::support
