#include "support/report_parser.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "common/result_word.h"
#include "common/vendor.h"
#include "report/report_lines.h"
#include "settings/settings.h"

namespace quorvel::support {
namespace {

// Where reading stopped; thrown inside the parser only, caught by ParseReport.
struct Stop {
    size_t line;
    std::string why;
};

std::string Quoted(const ReportLine& line) { return "\"" + LineTemplateText(line) + "\""; }

// Whether a line could be the template's, by its first byte: most templates a line is tried
// against begin otherwise, and a template's literal start must be the line's, whatever its
// conversions take (with a number read as text too, as ResemblesLine reads it).
bool CanStart(const ReportLine& line, std::string_view text) {
    const wchar_t first = line.format[0];
    if (first == L'\0') return text.empty();
    if (first == L'%' && line.format[1] != L'%') return true;
    return !text.empty() && static_cast<unsigned char>(text[0]) == static_cast<unsigned char>(first);
}

class Lines {
public:
    explicit Lines(std::string_view bytes) {
        lines_.reserve(128);  // a report of one or two devices, without growing
        size_t start = 0;
        while (start < bytes.size()) {
            const size_t feed = bytes.find('\n', start);
            if (feed == std::string_view::npos) {
                lines_.push_back({bytes.substr(start), false});
                break;
            }
            size_t end = feed;
            if (end > start && bytes[end - 1] == '\r') --end;
            lines_.push_back({bytes.substr(start, end - start), true});
            start = feed + 1;
        }
    }

    bool AtEnd() const { return next_ >= lines_.size(); }
    size_t Number() const { return next_ + 1; }

    // The line k after the next one; a line the report breaks off in counts as none, so no
    // template matches it and reading stops there.
    std::optional<std::string_view> Peek(size_t k = 0) const {
        if (next_ + k >= lines_.size() || !lines_[next_ + k].ended) return std::nullopt;
        return lines_[next_ + k].text;
    }
    std::optional<LineMatch> NextMatch(const ReportLine& line, size_t k = 0,
                                       std::initializer_list<std::optional<std::string_view>> known = {}) const {
        const auto text = Peek(k);
        return text && CanStart(line, *text) ? MatchLine(line, *text, known) : std::nullopt;
    }
    bool NextIs(const ReportLine& line, size_t k = 0) const { return NextMatch(line, k).has_value(); }
    // A blank line, then that one.
    bool NextIsAfterBlank(const ReportLine& line) const { return NextIs(line::kBlank) && NextIs(line, 1); }

    // The next line when it is that one. A line that is that one but for a damaged number
    // stops reading here: it can be no other.
    std::optional<LineMatch> TakeIf(const ReportLine& line) {
        auto match = NextMatch(line);
        if (match) {
            ++next_;
        } else if (Peek() && CanStart(line, *Peek()) && ResemblesLine(line, *Peek())) {
            FailHere("not a number in " + Quoted(line) + ": \"" + Latin1ToUtf8(*Peek()) + "\"");
        }
        return match;
    }
    // Passes the next line, matched already.
    void Skip() { ++next_; }
    LineMatch Expect(const ReportLine& line, const std::string& expected = {}) {
        auto match = TakeIf(line);
        if (!match) Fail(expected.empty() ? Quoted(line) : expected);
        return *match;
    }
    void ExpectAfterBlank(const ReportLine& line) {
        Expect(line::kBlank);
        Expect(line);
    }
    // The text of the line just taken, as UTF-8.
    std::string Previous() const { return Latin1ToUtf8(lines_[next_ - 1].text); }

    [[noreturn]] void Fail(const std::string& expected) const {
        if (next_ >= lines_.size()) throw Stop{Number(), "the report ends; expected " + expected};
        if (!lines_[next_].ended) throw Stop{Number(), "the report breaks off in this line"};
        throw Stop{Number(), "expected " + expected};
    }
    [[noreturn]] void FailHere(const std::string& why) const { throw Stop{Number(), why}; }
    [[noreturn]] void FailPrevious(const std::string& why) const { throw Stop{next_, why}; }

private:
    struct Line {
        std::string_view text;
        bool ended;
    };
    std::vector<Line> lines_;
    size_t next_ = 0;
};

std::string Text(std::string_view latin1) { return Latin1ToUtf8(latin1); }

std::optional<DriverDateCheck> TakeDriverDate(Lines& in) {
    DriverDateCheck check;
    auto match = in.TakeIf(line::kDriverDateOk);
    check.ok = match.has_value();
    if (!match) match = in.TakeIf(line::kDriverDateFailed);
    if (!match) return std::nullopt;
    check.actual = match->Signed(0);
    check.required = match->Signed(1);
    return check;
}

// The line of a probe's watched child that did not finish, in that probe's spelling.
struct AbnormalLines {
    ReportLine crashed;
    ReportLine noAnswer;
};
constexpr AbnormalLines kGlAbnormal{line::kGlCrashed, line::kGlNoAnswer};
constexpr AbnormalLines kVkAbnormal{line::kVkCrashed, line::kVkNoAnswer};

bool NextIsAbnormal(const Lines& in, const AbnormalLines& lines) {
    return in.NextIs(lines.crashed) || in.NextIs(lines.noAnswer);
}

bool TakeAbnormal(Lines& in, const AbnormalLines& lines, std::optional<ProbeEnd>& end) {
    if (in.TakeIf(lines.noAnswer)) {
        end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, std::nullopt};
    } else if (const auto crashed = in.TakeIf(lines.crashed)) {
        end = ProbeEndFromCause(crashed->Text(0));
        if (!end) in.FailPrevious("not the cause of a probe's end: \"" + Text(crashed->Text(0)) + "\"");
    } else {
        return false;
    }
    return true;
}

// "error: vkCreateInstance is nullptr !": a loader that lacks an entry point the probe calls.
bool TakeMissingEntry(Lines& in, std::vector<std::string>& errors) {
    if (!in.TakeIf(line::kEntryPointMissing)) return false;
    errors.push_back(in.Previous());
    return true;
}

// The first of these lines that comes next, taken and kept as written.
template <size_t N>
bool TakeOneOf(Lines& in, const ReportLine (&lines)[N], std::vector<std::string>& into) {
    for (const ReportLine& line : lines) {
        if (in.TakeIf(line)) {
            into.push_back(in.Previous());
            return true;
        }
    }
    return false;
}

void ParseSettings(Lines& in, SettingsBlock& settings) {
    in.Expect(line::kReadingConfig);
    // The keys' names as a report's bytes hold them, made once.
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names(kSettingsKeyCount);
        for (size_t row = 0; row < kSettingsKeyCount; ++row) {
            for (const wchar_t* p = SettingsKeyTable[row].name; *p != L'\0'; ++p) names[row] += static_cast<char>(*p);
        }
        return names;
    }();
    settings.keys.reserve(kSettingsKeyCount);
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        const std::string& name = kNames[row];
        const auto key = in.NextMatch(line::kSettingsKey, 0, {std::string_view(name)});
        if (!key) in.Fail("\"" + name + " = ...\"");
        in.Skip();
        settings.keys.push_back({name, Text(key->Text(1))});
        if (row == 0) {
            if (const auto wrong = in.TakeIf(line::kWrongVersion)) {
                settings.wrongVersion = true;
                settings.expectedVersion = wrong->Signed(0);
                settings.fileVersion = wrong->Signed(1);
                break;
            }
        }
    }
    in.Expect(line::kBlank);
}

void ParseAdapters(Lines& in, AdapterSection& adapters) {
    in.Expect(line::kAdaptersHeading);
    in.Expect(line::kBlank);
    adapters.remoteSession = in.TakeIf(line::kRemoteSession).has_value();
    // Notices of the adapter source and error lines, each followed by an empty line.
    while (TakeOneOf(in, line::kAdapterNotices, adapters.notices) ||
           TakeOneOf(in, line::kAdapterErrors, adapters.errors)) {
        in.Expect(line::kBlank);
    }
    adapters.activeCount = in.Expect(line::kActiveAdapters, "the adapter count line").Signed(0);
    // Every active adapter is listed; the count shows -1 instead of 0 after a failure.
    for (int32_t i = 0; i < adapters.activeCount; ++i) {
        adapters.captions.push_back(Text(in.Expect(line::kCaption, "a caption line").Text(0)));
    }
}

void ParseOpenGl(Lines& in, OpenGlSection& gl) {
    for (const ReportLine& error : {line::kNoWindow, line::kNoPixelFormat, line::kFormatNotSet}) {
        if (in.TakeIf(error)) {
            gl.contextError = in.Previous();
            TakeAbnormal(in, kGlAbnormal, gl.abnormal);
            return;
        }
    }
    // A child that ended before the context's strings arrived leaves only its line.
    if (TakeAbnormal(in, kGlAbnormal, gl.abnormal)) return;
    // No rendering context and no line: the Vulkan section follows at once.
    if (in.NextIsAfterBlank(line::kVulkanRule)) return;

    auto memory = in.TakeIf(line::kMemorySizeOrMore);
    const bool orMore = memory.has_value();
    if (!memory) memory = in.TakeIf(line::kMemorySize);
    if (memory) {
        OpenGlSection::Memory shown;
        shown.caption = Text(memory->Text(0));
        shown.megabytes = memory->Signed(1);
        shown.orMore = orMore;
        if (in.TakeIf(line::kMemoryBelow2Gb) || in.TakeIf(line::kMemoryBelow4Gb)) shown.remark = in.Previous();
        gl.memory = shown;
    }
    in.ExpectAfterBlank(line::kCheckingOpenGl);
    gl.hasContext = true;
    gl.vendor = Text(in.Expect(line::kGlVendor).Text(0));
    gl.renderer = Text(in.Expect(line::kGlRenderer).Text(0));
    gl.version = Text(in.Expect(line::kGlVersion).Text(0));

    if (in.NextIsAfterBlank(line::kGlVersionTooOld)) {
        in.ExpectAfterBlank(line::kGlVersionTooOld);
        gl.versionTooOld = true;
    } else if (in.NextIs(line::kGlShadingLanguage) || in.NextIsAfterBlank(line::kCheckingDriverDate)) {
        if (const auto glsl = in.TakeIf(line::kGlShadingLanguage)) gl.shadingLanguage = Text(glsl->Text(0));
        in.ExpectAfterBlank(line::kCheckingDriverDate);
        gl.driverDateChecked = true;
        if (const auto check = in.TakeIf(line::kCheckAdapter)) {
            OpenGlSection::Adapter adapter;
            adapter.caption = Text(check->Text(0));
            adapter.deviceId = Text(check->Text(1));
            const LineMatch version = in.Expect(line::kDriverVersion);
            for (size_t part = 0; part < 4; ++part) {
                adapter.driverVersion += (part == 0 ? "" : ".") + std::string(version.Text(part));
            }
            gl.adapter = adapter;
            gl.driverDate = TakeDriverDate(in);
        }
        if (in.NextIsAfterBlank(line::kSwitchable)) {
            in.ExpectAfterBlank(line::kSwitchable);
            in.Expect(line::kBlank);
            gl.switchable = true;
        }
    }
    if (in.NextIsAfterBlank(line::kGlVendorNotSupported)) {
        in.ExpectAfterBlank(line::kGlVendorNotSupported);
        gl.vendorNotSupported = true;
    }
    in.Expect(line::kBlank);
    if (in.TakeIf(line::kGlSupported)) {
        gl.supported = true;
    } else if (in.TakeIf(line::kGlNotSupported)) {
        gl.supported = false;
    } else {
        in.Fail("the OpenGL verdict line");
    }
    // A child that ended while it released the context: the section stands, the line follows.
    TakeAbnormal(in, kGlAbnormal, gl.abnormal);
}

// One physical device, from its first line to its verdict. False when the probe ended inside
// it: the device stops there, and no other device follows.
bool ParseDevice(Lines& in, VulkanDevice& device) {
    auto ended = [&]() { return TakeAbnormal(in, kVkAbnormal, device.abnormal); };
    while (TakeMissingEntry(in, device.errors)) {
    }
    if (ended()) return false;
    if (in.NextIsAfterBlank(line::kDeviceName)) {
        in.Expect(line::kBlank);
        device.name = Text(in.Expect(line::kDeviceName).Text(0));
        const LineMatch api = in.Expect(line::kDeviceApiVersion);
        device.apiVersion = std::string(api.Text(0)) + "." + std::string(api.Text(1)) + "." + std::string(api.Text(2));
        if (ended()) return false;
    }
    // The lines of one step, but a report may have reached the reader by another writer: an
    // end is read wherever it stands between lines.
    in.Expect(line::kCheckDriverVersion);
    if (ended()) return false;
    TakeOneOf(in, {line::kAdapterInfoNotFound, line::kVendorMismatch, line::kWrongDriverVersion}, device.errors);
    device.driverDate = TakeDriverDate(in);
    if (ended()) return false;
    in.Expect(line::kCheckMemory);
    if (ended()) return false;
    if (!TakeMissingEntry(in, device.errors)) {
        while (const auto heap = in.TakeIf(line::kHeap)) device.heaps.push_back({heap->Signed(0), heap->Signed(1)});
        for (const ReportLine& verdict : {line::kVkMemoryOk, line::kVkMemoryBelow4Gb, line::kVkMemoryBelow2Gb}) {
            if (in.TakeIf(verdict)) device.memoryVerdict = in.Previous();
        }
        if (device.memoryVerdict.empty()) in.Fail("a memory verdict line");
    }
    if (ended()) return false;
    if (!TakeMissingEntry(in, device.errors) && in.TakeIf(line::kNoQueueFamily)) device.errors.push_back(in.Previous());
    if (in.TakeIf(line::kDeviceVendorNotSupported)) {
        in.Expect(line::kBlank);
        in.Expect(line::kDeviceNotSupported);
        device.vendorNotSupported = true;
        device.verdict = VulkanDevice::Verdict::NotSupported;
    } else if (in.TakeIf(line::kDeviceSupported)) {
        device.verdict = VulkanDevice::Verdict::Supported;
    } else {
        in.Expect(line::kDeviceNotSupported);
        device.verdict = VulkanDevice::Verdict::NotSupported;
        device.updateCouldHelp = in.TakeIf(line::kDriverUpdateCouldHelp).has_value();
    }
    return true;
}

void ParseSupportedVendors(Lines& in, VulkanSection& vk) {
    in.Expect(line::kBlank);
    const LineMatch line = in.Expect(line::kSupportedVendors, "the SupportedVendors line");
    const uint32_t word = line.Word(0);
    std::string expected;
    for (const VendorInfo& vendor : kVendorTable) {
        if (word & word::VkVendorBit(vendor.code)) {
            const std::string name(vendor.supportedVendorsName, vendor.supportedVendorsName + std::wcslen(vendor.supportedVendorsName));
            expected += " " + name;
            vk.supportedVendors.push_back(name);
        }
    }
    if (line.Text(1) != expected) in.FailPrevious("the SupportedVendors names do not match its word");
    vk.supportedVendorsWord = word;
}

bool NextIsVulkanVerdict(const Lines& in) {
    return in.NextIsAfterBlank(line::kVkSupported) || in.NextIsAfterBlank(line::kVkNotSupported);
}

void ParseVulkanVerdict(Lines& in, VulkanSection& vk) {
    in.Expect(line::kBlank);
    if (in.TakeIf(line::kVkSupported)) {
        vk.supported = true;
    } else if (in.TakeIf(line::kVkNotSupported)) {
        vk.supported = false;
    } else {
        in.Fail("the Vulkan verdict line");
    }
}

// The steps before the devices. False when the section ends with them.
bool ParseVulkanInstance(Lines& in, VulkanSection& vk) {
    for (;;) {
        if (NextIsAbnormal(in, kVkAbnormal)) return false;
        if (TakeOneOf(in, {line::kInvalidLoader, line::kInstanceExtensionMissing, line::kCreateInstanceFailed},
                      vk.errors)) {
            return false;
        }
        if (!TakeMissingEntry(in, vk.errors)) break;
    }
    // Without vkGetInstanceProcAddr the section ends at its line.
    vk.instanceCreated = in.TakeIf(line::kPreparingDevices).has_value();
    return vk.instanceCreated;
}

// The enumeration's lines. False when the section ends with them.
bool ParseVulkanEnumeration(Lines& in, VulkanSection& vk) {
    for (;;) {
        // After the count, the device list tells whether the probe ended in the list's query
        // or in the first device.
        if (NextIsAbnormal(in, kVkAbnormal)) return vk.enumerated.has_value();
        if (TakeOneOf(in, {line::kEnumerationFails, line::kNoDevices}, vk.errors)) return false;
        // A missing entry point after the count is the first device's.
        if ((!vk.enumerated && TakeMissingEntry(in, vk.errors)) ||
            TakeOneOf(in, {line::kEnumerationIncomplete}, vk.errors)) {
            continue;
        }
        if (vk.enumerated) return true;
        vk.enumerated = in.Expect(line::kEnumerated, "\"Enumerate <n> physical device...\"").Signed(0);
    }
}

void ParseVulkan(Lines& in, VulkanSection& vk) {
    in.Expect(line::kBlank);
    in.Expect(line::kVulkanRule);
    in.Expect(line::kCheckingVulkan);
    if (ParseVulkanInstance(in, vk) && ParseVulkanEnumeration(in, vk)) {
        // The devices, up to the SupportedVendors line. A probe that ended before the first
        // line of a device leaves its line where that device would begin; the SupportedVendors
        // line after it tells that the device list had been read.
        for (;;) {
            if (in.NextIsAfterBlank(line::kSupportedVendors)) break;
            const bool listRead = in.NextIs(line::kBlank, 1) && in.NextIs(line::kSupportedVendors, 2);
            if (NextIsAbnormal(in, kVkAbnormal) && !listRead) break;
            if (in.TakeIf(line::kNullDevice)) {
                vk.errors.push_back(in.Previous());
                continue;
            }
            vk.devices.emplace_back();
            if (!ParseDevice(in, vk.devices.back())) break;
        }
        const bool endedInDevice = !vk.devices.empty() && vk.devices.back().abnormal;
        if (endedInDevice || !NextIsAbnormal(in, kVkAbnormal)) {
            ParseSupportedVendors(in, vk);
            TakeMissingEntry(in, vk.errors);  // vkDestroyInstance
        }
    }
    // A probe that did not end on its own: its line, then what closes the section for the
    // step it reached.
    if (TakeAbnormal(in, kVkAbnormal, vk.abnormal)) {
        if (!vk.supportedVendorsWord && in.NextIsAfterBlank(line::kSupportedVendors)) ParseSupportedVendors(in, vk);
        if (NextIsVulkanVerdict(in)) ParseVulkanVerdict(in, vk);
        return;
    }
    // A section that reached the devices' enumeration has its verdict; one that failed before
    // it has none.
    if (NextIsVulkanVerdict(in)) {
        ParseVulkanVerdict(in, vk);
    } else if (vk.supportedVendorsWord || vk.enumerated) {
        in.Fail("the Vulkan verdict line");
    }
}

void ParseClosing(Lines& in, Report& report) {
    in.Expect(line::kBlank);
    if (in.TakeIf(line::kSupportedCard)) {
        report.supportedCard = true;
    } else if (!in.TakeIf(line::kNoSupportedCard)) {
        in.Fail("the verdict line");
    }
    report.word = in.Expect(line::kReturnValue).Word(0);
    // OpenGL or Vulkan on NVIDIA, AMD or Intel: the verdict line says the same as the word.
    if (((report.word & word::kSupportedMask) != 0) != report.supportedCard) {
        in.FailPrevious("the return value does not agree with the verdict line");
    }
    if (!in.AtEnd()) in.FailHere("text follows the return value line");
}

}  // namespace

std::string Latin1ToUtf8(std::string_view bytes) {
    // ASCII, as nearly every line is, is its own UTF-8.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

ParseOutcome ParseReport(std::string_view bytes) {
    ParseOutcome outcome;
    if (bytes.size() > kMaxReportBytes) {
        outcome.line = 1;
        outcome.error = "larger than any report";
        return outcome;
    }
    size_t lines = 0;
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        if (++lines > kMaxReportLines) {
            outcome.line = kMaxReportLines + 1;
            outcome.error = "more lines than any report";
            return outcome;
        }
    }
    Lines in(bytes);
    try {
        in.Expect(line::kBanner);
        in.Expect(line::kBlank);
        ParseSettings(in, outcome.report.settings);
        ParseAdapters(in, outcome.report.adapters);
        ParseOpenGl(in, outcome.report.openGl);
        ParseVulkan(in, outcome.report.vulkan);
        ParseClosing(in, outcome.report);
        outcome.ok = true;
    } catch (const Stop& stop) {
        outcome.line = stop.line;
        outcome.error = stop.why;
    }
    return outcome;
}

ShownLineMeaning ReadShownLine(const std::string& written) {
    static constexpr struct {
        ReportLine line;
        ShownLine meaning;
    } kMeanings[] = {
        {line::kNoWindow, ShownLine::NoWindow},
        {line::kNoPixelFormat, ShownLine::NoPixelFormat},
        {line::kFormatNotSet, ShownLine::FormatNotSet},
        {line::kMemoryBelow2Gb, ShownLine::MemoryBelow2Gb},
        {line::kMemoryBelow4Gb, ShownLine::MemoryBelow4Gb},
        {line::kVkMemoryBelow2Gb, ShownLine::VkMemoryBelow2Gb},
        {line::kEntryPointMissing, ShownLine::EntryPointMissing},
        {line::kInvalidLoader, ShownLine::InvalidLoader},
        {line::kInstanceExtensionMissing, ShownLine::InstanceExtensionMissing},
        {line::kCreateInstanceFailed, ShownLine::CreateInstanceFailed},
        {line::kEnumerationFails, ShownLine::EnumerationFails},
        {line::kEnumerationIncomplete, ShownLine::EnumerationIncomplete},
        {line::kNoDevices, ShownLine::NoDevices},
        {line::kNullDevice, ShownLine::NullDevice},
        {line::kAdapterInfoNotFound, ShownLine::AdapterInfoNotFound},
        {line::kVendorMismatch, ShownLine::VendorMismatch},
        {line::kWrongDriverVersion, ShownLine::WrongDriverVersion},
        {line::kNoQueueFamily, ShownLine::NoQueueFamily},
    };
    for (const auto& known : kMeanings) {
        if (const auto match = MatchLine(known.line, written)) {
            ShownLineMeaning meaning{known.meaning, ""};
            if (known.meaning == ShownLine::EntryPointMissing || known.meaning == ShownLine::NullDevice) {
                meaning.argument = std::string(match->Text(0));
            }
            return meaning;
        }
    }
    return {};
}

const char* DeviceVerdictText(const VulkanDevice& device) {
    switch (device.verdict) {
    case VulkanDevice::Verdict::Supported: return "supported";
    case VulkanDevice::Verdict::Unfinished: return "probe ended";
    case VulkanDevice::Verdict::NotSupported: break;
    }
    if (device.vendorNotSupported) return "vendor not supported";
    if (device.updateCouldHelp) return "driver update could help";
    return "not supported";
}

std::string AbnormalEndText(const ProbeEnd& end) {
    if (end.outcome == ProbeEnd::Outcome::TimedOut) return "no answer within 20 s";
    return "crashed (" + ProbeEndCause(end) + ")";
}

}  // namespace quorvel::support
