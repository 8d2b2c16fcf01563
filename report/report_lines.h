// Every line the report can hold, each template written once. The renderers write lines from
// these templates and the report parser reads lines by matching the same templates, so the two
// can never disagree about a byte.
//
// A template is one line in the report's format conventions (report.h), without its line end.
// Its literal text is the system's own; its conversions are the values of the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"

namespace quorvel {

struct ReportLine {
    const wchar_t* format;
};

namespace line {

// The run.
inline constexpr ReportLine kBlank{L""};
inline constexpr ReportLine kBanner{L"OpenGL and Vulkan test application version: 5.1"};
inline constexpr ReportLine kSupportedCard{L"*** Supported graphics card detected ! ***"};
inline constexpr ReportLine kNoSupportedCard{L"*** No supported graphics card detected ! ***"};
inline constexpr ReportLine kReturnValue{L"return value: %#x"};

// The settings block.
inline constexpr ReportLine kReadingConfig{L"Reading config file..."};
inline constexpr ReportLine kSettingsKey{L"%s = %s"};
inline constexpr ReportLine kWrongVersion{L"Wrong version, expected: %d, current version is %d "};

// The adapters.
inline constexpr ReportLine kAdaptersHeading{L"Adapters test ..."};
inline constexpr ReportLine kRemoteSession{L"Remote session detected "};
// What the adapter source noticed, and where listing the adapters failed: each line is
// followed by a blank one, all before the count.
inline constexpr ReportLine kNoticePciLibraryMissing{L"warning: PCI ID database unavailable (libpci.so.3 not found)"};
inline constexpr ReportLine kNoticePciListUnreadable{L"warning: PCI ID database unavailable (no readable ID list)"};
inline constexpr ReportLine kAdapterNotices[] = {kNoticePciLibraryMissing, kNoticePciListUnreadable};
inline constexpr ReportLine kErrorSecurity{L"Error security problem ! "};
inline constexpr ReportLine kErrorLocator{L"Error connecting to WMI ! "};
inline constexpr ReportLine kErrorConnect{L"Error connecting to service ! "};
inline constexpr ReportLine kErrorQuery{L"Error query controller ! "};
inline constexpr ReportLine kErrorFetch{L"Error enumerating devices ! "};
inline constexpr ReportLine kErrorErrorCode{L"Error get ConfigManagerErrorCode ! "};
inline constexpr ReportLine kErrorCaption{L"Error get caption ! "};
inline constexpr ReportLine kErrorAdapterRam{L"Error get adapter RAM ! "};
inline constexpr ReportLine kErrorDriverDate{L"Error get driver date ! "};
inline constexpr ReportLine kErrorDriverVersion{L"Error get driver version !"};
inline constexpr ReportLine kErrorDeviceId{L"Error get device ID ! "};
inline constexpr ReportLine kErrorDisplayModule{L"dll not found !"};
inline constexpr ReportLine kErrorDisplayEntry{L"EnumDisplayDevicesW not found !"};
inline constexpr ReportLine kAdapterErrors[] = {
    kErrorSecurity, kErrorLocator, kErrorConnect, kErrorQuery, kErrorFetch, kErrorErrorCode, kErrorCaption,
    kErrorAdapterRam, kErrorDriverDate, kErrorDriverVersion, kErrorDeviceId, kErrorDisplayModule, kErrorDisplayEntry,
};
inline constexpr ReportLine kActiveAdapters{L"%d active video adapters were found."};
inline constexpr ReportLine kCaption{L"caption: %s "};

// The adapter checks the OpenGL probe asks for.
inline constexpr ReportLine kMemorySize{L"Memory size on %s is : %d MB"};
// The property cannot express 4 GiB or more: its largest figures mean at least that much.
inline constexpr ReportLine kMemorySizeOrMore{L"Memory size on %s is : %d MB or more"};
inline constexpr ReportLine kMemoryBelow2Gb{L"Error! The memory is less than 2 GB !"};
inline constexpr ReportLine kMemoryBelow4Gb{L"Warning! The memory is less than 4 GB !"};
inline constexpr ReportLine kCheckAdapter{L"Check %s (%s) "};
inline constexpr ReportLine kDriverVersion{L"driver version: %d.%d.%d.%d"};
inline constexpr ReportLine kDriverDateOk{L"Checking driver date %d (required %d)...OK"};
inline constexpr ReportLine kDriverDateFailed{L"Checking driver date %d (required %d)...Failed !"};

// The OpenGL probe.
inline constexpr ReportLine kNoWindow{L"error : Can't create window !"};
inline constexpr ReportLine kNoPixelFormat{L"error : ChoosePixelFormat fails !"};
inline constexpr ReportLine kFormatNotSet{L"error : SetPixelFormat fails !"};
inline constexpr ReportLine kGlNoAnswer{L"error : the OpenGL probe gave no answer within 20 s !"};
inline constexpr ReportLine kGlCrashed{L"error : the OpenGL probe crashed (%s) !"};
inline constexpr ReportLine kCheckingOpenGl{L"Checking OpenGL... "};
inline constexpr ReportLine kGlVendor{L"GL Vendor : %S"};
inline constexpr ReportLine kGlRenderer{L"GL Renderer : %S"};
inline constexpr ReportLine kGlVersion{L"GL Version : %S"};
inline constexpr ReportLine kGlVersionTooOld{L"error: OpenGL version 4.5 is required !"};
inline constexpr ReportLine kGlShadingLanguage{L"GLSL version: %S"};
inline constexpr ReportLine kCheckingDriverDate{L"Checking driver date..."};
inline constexpr ReportLine kSwitchable{L"Dynamic switchable graphics detected."};
inline constexpr ReportLine kGlVendorNotSupported{L"error: The vendor is not supported !"};
inline constexpr ReportLine kGlSupported{L"* OpenGL is supported"};
inline constexpr ReportLine kGlNotSupported{L"* OpenGL is NOT supported !"};

// The Vulkan probe.
inline constexpr ReportLine kVulkanRule{L"---------------------"};
inline constexpr ReportLine kCheckingVulkan{L"Checking Vulkan ..."};
inline constexpr ReportLine kVkNoAnswer{L"error: the Vulkan probe gave no answer within 20 s !"};
inline constexpr ReportLine kVkCrashed{L"error: the Vulkan probe crashed (%S) !"};
inline constexpr ReportLine kEntryPointMissing{L"error: %S is nullptr !"};
inline constexpr ReportLine kInvalidLoader{L"error: invalid dynamic loader!"};
inline constexpr ReportLine kInstanceExtensionMissing{L"error: instance extension not supported !"};
inline constexpr ReportLine kCreateInstanceFailed{L"error: createInstance failed!"};
inline constexpr ReportLine kPreparingDevices{L"Preparing physical devices ..."};
inline constexpr ReportLine kEnumerationFails{L"error: enumerate physical devices fails !"};
inline constexpr ReportLine kEnumerationIncomplete{L"warning: enumerate physical devices incomplete !"};
inline constexpr ReportLine kNoDevices{L"error: No physical devices found !"};
inline constexpr ReportLine kEnumerated{L"Enumerate %d physical device..."};
inline constexpr ReportLine kNullDevice{L"error: physical device %d is a null handle !"};
inline constexpr ReportLine kDeviceName{L"Device name: %S"};
inline constexpr ReportLine kDeviceApiVersion{L"Supported Vulkan version: %d.%d.%d"};
inline constexpr ReportLine kCheckDriverVersion{L"Check driver version..."};
inline constexpr ReportLine kAdapterInfoNotFound{L"error: Adapter info not found !"};
inline constexpr ReportLine kVendorMismatch{L"error: Vendor must be the same as for OpenGL !"};
inline constexpr ReportLine kWrongDriverVersion{L"error: wrong driver version !"};
inline constexpr ReportLine kCheckMemory{L"Check memory..."};
inline constexpr ReportLine kHeap{L"Heap %d size: %d MB"};
inline constexpr ReportLine kVkMemoryBelow2Gb{L"Error ! Memory is less than 2GB !"};
inline constexpr ReportLine kVkMemoryBelow4Gb{L"Memory less than 4GB"};
inline constexpr ReportLine kVkMemoryOk{L"Memory OK"};
inline constexpr ReportLine kNoQueueFamily{L"error: QueueFamily count is 0 !"};
inline constexpr ReportLine kDeviceVendorNotSupported{L"error: The vendor is not supported"};
inline constexpr ReportLine kDeviceSupported{L"* The device is supported"};
inline constexpr ReportLine kDeviceNotSupported{L"* The device is NOT supported"};
inline constexpr ReportLine kDriverUpdateCouldHelp{L"* Driver update could help"};
// The word, then one blank and the name of each vendor whose bit it holds.
inline constexpr ReportLine kSupportedVendors{L"SupportedVendors: %#x (%s )"};
inline constexpr ReportLine kVkSupported{L"* Vulkan is supported "};
inline constexpr ReportLine kVkNotSupported{L"* Vulkan is NOT supported !"};

}  // namespace line

// Driver names, adapter captions, hardware ids, driver texts and the settings' texts come from
// outside the program: a line break among them would add a line to the report, which anyone
// reading the report could take for the program's own. So in the texts a line takes as
// arguments (never in its template) each character below 0x20 and 0x7F is written as "?"; the
// characters 0x80 to 0xFF stay.
template <typename... Args>
std::wstring LineText(const ReportLine& line, const Args&... args) {
    const ReportArg list[] = {ReportArg(args)..., ReportArg(0)};
    return FormatReportLineV(line.format, list, sizeof...(Args));
}

// A line as the parser reads it back: the values of its conversions, in order. No template
// has more conversions than this (a line of one with more would never match).
constexpr size_t kMaxLineFields = 4;
class LineMatch {
public:
    // The bytes a %s or %S took, as the report holds them.
    std::string_view Text(size_t field) const { return fields_[field].text; }
    // The value of a %d or %#x.
    int32_t Signed(size_t field) const { return static_cast<int32_t>(fields_[field].number); }
    uint32_t Word(size_t field) const { return static_cast<uint32_t>(fields_[field].number); }

private:
    friend class LineMatcher;
    struct Field {
        std::string_view text;
        int64_t number = 0;
    };
    std::array<Field, kMaxLineFields> fields_{};
};

// Whether the bytes of one report line (without its line end) are the template with some
// values, and which. A number reads only as the writer writes it (no leading zero, within 32
// bits). Where a text could end at several places, the first text takes the longest.
// known: a value a text conversion must have (as the parser knows the key of a settings line);
// an empty optional leaves it open.
std::optional<LineMatch> MatchLine(const ReportLine& line, std::string_view bytes,
                                   std::initializer_list<std::optional<std::string_view>> known = {});
// Whether the line would match with any text where the template has a number: the line that
// was meant, damaged in a number.
bool ResemblesLine(const ReportLine& line, std::string_view bytes);

// The template as text, for messages: "Heap %d size: %d MB".
std::string LineTemplateText(const ReportLine& line);

}  // namespace quorvel
