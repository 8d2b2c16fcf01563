// One row of the summary of a fleet's reports, and the vendor classes its totals and its
// page count by: what the summary's writers and its page share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/vendor.h"

namespace quorvel::support {

struct SummaryRow {
    struct Device {
        std::optional<std::string> name;
        std::string verdict;  // DeviceVerdictText
        // From a capture: the name of the first requirement the device does not meet, when
        // the device was asked everything and misses one.
        std::optional<std::string> firstMissing;
        // 0 to 3 as the device's memory lines show it; absent when the probe ended before them.
        std::optional<int32_t> memoryClass;
    };
    // From a capture: an adapter that drives the desktop, as the inventory holds it.
    struct Adapter {
        std::string caption;        // lower case, as the report shows it
        std::string driverVersion;  // "31.0.15.3623"
        uint32_t driverDate = 0;    // yyyymmdd
    };
    std::string file;  // as the user named it, UTF-8
    std::string computer, date;
    // computer and date name the machine and the minute (a report's own file name, a capture's
    // document), so that --latest may merge the row with others of that computer.
    bool identified = false;
    int64_t minute = 0;  // as ReportFileName::minute
    uint32_t word = 0;
    bool supported = false;
    bool openGlContext = false;
    std::string glVendor, glRenderer, glVersion;
    std::vector<Device> devices;
    bool remote = false;  // the report's line, which the word drops with a refused OpenGL vendor
    // Read from the report's lines for the same reason: the switchable-graphics line, and the
    // OpenGL memory check's class (0 to 2; absent without a context).
    bool switchable = false;
    std::optional<int32_t> glMemoryClass;
    // Every vendor (VendorCode bits) quorvel judged: the OpenGL context's vendor and the Vulkan
    // devices the settings allow (those found supported, and those whose name says the vendor).
    // What --vendor matches; an adapter that was only listed, or a device of a vendor the
    // settings refuse, does not count.
    uint32_t vendorsSeen = 0;
    // "crashed (signal 11)", "no answer within 20 s", or "ended abnormally" when only the
    // word says so.
    std::optional<std::string> glAbnormal, vkAbnormal;
    bool fromCapture = false;
    std::vector<Adapter> adapters;
    // Why an interface is not supported, in one reason: explain's main reason (MainReason),
    // its kind ("driver-too-old") and its text. Absent when the interface is supported.
    struct Reason {
        std::string kind, text;
    };
    std::optional<Reason> glMainReason, vkMainReason;
};

// The vendor classes of the totals and of the page, in the order they are shown: the vendor
// table's rows, then Microsoft, any other vendor, and no OpenGL context.
constexpr size_t kMicrosoftClass = kVendorCount;
constexpr size_t kOtherVendorClass = kVendorCount + 1;
constexpr size_t kNoContextClass = kVendorCount + 2;
constexpr size_t kVendorClassCount = kVendorCount + 3;
// The vendors' names ("NVIDIA"), then "Microsoft", "other" and "no OpenGL context".
const std::string& VendorClassName(size_t vendorClass);
// The vendor of a class up to Microsoft's; 0 for the others.
VendorCode VendorClassCode(size_t vendorClass);
// The vendor a UTF-8 name says, by its first vendor fragment (ClassifyVendor).
VendorCode VendorOfText(const std::string& name);
// The class (up to kOtherVendorClass) of a vendor's or a device's name, by its first vendor
// fragment.
size_t VendorClassOf(const std::string& name);
// The class of a row's OpenGL vendor, kNoContextClass without a context.
size_t VendorClass(const SummaryRow& row);

// "0" or "0x<hex>", as the report's return line shows the word.
std::string WordText(uint32_t word);
// "supported" or "not supported".
const char* SupportText(bool supported);
// SupportText of whether the word has a supported bit.
const char* VerdictText(uint32_t word);

}  // namespace quorvel::support
