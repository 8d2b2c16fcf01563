#include "support/report_parser.h"

#include <cstdint>
#include <cwchar>

#include "common/result_word.h"
#include "common/vendor.h"
#include "settings/settings.h"

namespace quorvel::support {
namespace {

// Where reading stopped; thrown inside the parser only, caught by ParseReport.
struct Stop {
    size_t line;
    std::string why;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between a prefix and a suffix, when the line has both and they do not overlap.
std::optional<std::string_view> Between(std::string_view line, std::string_view prefix, std::string_view suffix) {
    if (line.size() < prefix.size() + suffix.size() || !StartsWith(line, prefix) || !EndsWith(line, suffix)) {
        return std::nullopt;
    }
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// "%d" as the renderer writes it: an optional minus, no leading zeros, within 32 bits.
std::optional<int32_t> Decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 10 || (text[0] == '0' && (text.size() > 1 || negative))) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// "%#x": "0", or "0x" and lowercase digits without leading zeros, within 32 bits.
std::optional<uint32_t> HexWord(std::string_view text) {
    if (text == "0") return 0u;
    if (!StartsWith(text, "0x")) return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 8 || text[0] == '0') return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

std::string Narrow(const wchar_t* ascii) {
    std::string out;
    for (; *ascii != L'\0'; ++ascii) out += static_cast<char>(*ascii);
    return out;
}

class Lines {
public:
    explicit Lines(std::string_view bytes) {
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
    // test matches it and reading stops there.
    std::optional<std::string_view> Peek(size_t k = 0) const {
        if (next_ + k >= lines_.size() || !lines_[next_ + k].ended) return std::nullopt;
        return lines_[next_ + k].text;
    }
    bool NextIs(std::string_view text, size_t k = 0) const {
        const auto line = Peek(k);
        return line && *line == text;
    }
    bool NextStartsWith(std::string_view prefix, size_t k = 0) const {
        const auto line = Peek(k);
        return line && StartsWith(*line, prefix);
    }

    std::string_view Take(const char* expected) {
        const auto line = Peek();
        if (!line) Fail(expected);
        ++next_;
        return *line;
    }
    void Expect(std::string_view text) {
        if (!NextIs(text)) Fail(("\"" + std::string(text) + "\"").c_str());
        ++next_;
    }
    // An empty line, then that text.
    void ExpectAfterBlank(std::string_view text) {
        Expect("");
        Expect(text);
    }

    [[noreturn]] void Fail(const char* expected) const {
        if (next_ >= lines_.size()) throw Stop{Number(), std::string("the report ends; expected ") + expected};
        if (!lines_[next_].ended) throw Stop{Number(), "the report breaks off in this line"};
        throw Stop{Number(), std::string("expected ") + expected};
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

int32_t TakeDecimal(Lines& in, std::string_view text) {
    const auto value = Decimal(text);
    if (!value) in.FailPrevious("not a number: \"" + Text(text) + "\"");
    return *value;
}

// "Checking driver date %d (required %d)...OK" or "...Failed !"
std::optional<DriverDateCheck> TakeDriverDate(Lines& in) {
    if (!in.NextStartsWith("Checking driver date ")) return std::nullopt;
    const std::string_view line = in.Take("a driver date line");
    DriverDateCheck check;
    std::string_view rest = line.substr(21);
    if (EndsWith(rest, ")...OK")) {
        check.ok = true;
        rest.remove_suffix(6);
    } else if (EndsWith(rest, ")...Failed !")) {
        rest.remove_suffix(12);
    } else {
        in.FailPrevious("a driver date line ends in \")...OK\" or \")...Failed !\"");
    }
    const size_t required = rest.find(" (required ");
    if (required == std::string_view::npos) in.FailPrevious("a driver date line names the required date");
    check.actual = TakeDecimal(in, rest.substr(0, required));
    check.required = TakeDecimal(in, rest.substr(required + 11));
    return check;
}

// The abnormal end of a probe's watched child, in the spelling of that probe's section.
bool TakeAbnormal(Lines& in, const char* prefix, std::optional<ProbeEnd>& end) {
    const auto line = in.Peek();
    if (!line) return false;
    const std::string crashed = std::string(prefix) + " probe crashed (";
    const std::string noAnswer = std::string(prefix) + " probe gave no answer within 20 s !";
    if (*line == noAnswer) {
        end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, std::nullopt};
        in.Take("");
    } else if (const auto cause = Between(*line, crashed, ") !")) {
        end = ProbeEndFromCause(*cause);
        in.Take("");
        if (!end) in.FailPrevious("not the cause of a probe's end: \"" + Text(*cause) + "\"");
    } else {
        return false;
    }
    return true;
}

constexpr const char* kGlAbnormal = "error : the OpenGL";
constexpr const char* kVkAbnormal = "error: the Vulkan";

// "error: vkCreateInstance is nullptr !": a loader that lacks an entry point the probe calls.
bool TakeMissingEntry(Lines& in, std::vector<std::string>& errors) {
    const auto line = in.Peek();
    if (!line || !Between(*line, "error: vk", " is nullptr !")) return false;
    errors.push_back(Text(in.Take("")));
    return true;
}

void ParseSettings(Lines& in, SettingsBlock& settings) {
    in.Expect("Reading config file...");
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        const std::string name = Narrow(SettingsKeyTable[row].name);
        const std::string prefix = name + " = ";
        if (!in.NextStartsWith(prefix)) in.Fail(("\"" + prefix + "...\"").c_str());
        settings.keys.push_back({name, Text(in.Take("").substr(prefix.size()))});
        if (row == 0 && in.NextStartsWith("Wrong version, expected: ")) {
            const std::string_view line = in.Take("");
            const auto numbers = Between(line, "Wrong version, expected: ", " ");
            const size_t comma = numbers ? numbers->find(", current version is ") : std::string_view::npos;
            if (comma == std::string_view::npos) in.FailPrevious("a wrong-version line names both versions");
            settings.wrongVersion = true;
            settings.expectedVersion = TakeDecimal(in, numbers->substr(0, comma));
            settings.fileVersion = TakeDecimal(in, numbers->substr(comma + 21));
            break;
        }
    }
    in.Expect("");
}

bool IsAdapterErrorLine(std::string_view line) {
    static const char* const kLines[] = {
        "Error security problem ! ",        "Error connecting to WMI ! ",  "Error connecting to service ! ",
        "Error query controller ! ",        "Error enumerating devices ! ", "Error get ConfigManagerErrorCode ! ",
        "Error get caption ! ",             "Error get adapter RAM ! ",     "Error get driver date ! ",
        "Error get driver version !",       "Error get device ID ! ",       "dll not found !",
        "EnumDisplayDevicesW not found !",
    };
    for (const char* known : kLines) {
        if (line == known) return true;
    }
    return false;
}

void ParseAdapters(Lines& in, AdapterSection& adapters) {
    in.Expect("Adapters test ...");
    in.Expect("");
    if (in.NextIs("Remote session detected ")) {
        in.Take("");
        adapters.remoteSession = true;
    }
    // Notices of the adapter source and error lines, each followed by an empty line.
    for (;;) {
        const auto line = in.Peek();
        if (line && StartsWith(*line, "warning: ")) {
            adapters.notices.push_back(Text(in.Take("")));
        } else if (line && IsAdapterErrorLine(*line)) {
            adapters.errors.push_back(Text(in.Take("")));
        } else {
            break;
        }
        in.Expect("");
    }
    const auto count = in.Peek() ? Between(*in.Peek(), "", " active video adapters were found.") : std::nullopt;
    if (!count) in.Fail("the adapter count line");
    in.Take("");
    adapters.activeCount = TakeDecimal(in, *count);
    // Every active adapter is listed; the count shows -1 instead of 0 after a failure.
    for (int32_t i = 0; i < adapters.activeCount; ++i) {
        const auto caption = in.Peek() ? Between(*in.Peek(), "caption: ", " ") : std::nullopt;
        if (!caption) in.Fail("a caption line");
        adapters.captions.push_back(Text(*caption));
        in.Take("");
    }
}

// "GL Vendor : %S" and the like; the text may be anything, "(null)" included.
std::string TakeGlString(Lines& in, std::string_view prefix) {
    if (!in.NextStartsWith(prefix)) in.Fail(("\"" + std::string(prefix) + "...\"").c_str());
    return Text(in.Take("").substr(prefix.size()));
}

void ParseOpenGl(Lines& in, OpenGlSection& gl) {
    for (const char* error :
         {"error : Can't create window !", "error : ChoosePixelFormat fails !", "error : SetPixelFormat fails !"}) {
        if (in.NextIs(error)) {
            gl.contextError = in.Take("");
            return;
        }
    }
    // A child that ended before the context's strings arrived leaves only its line.
    if (TakeAbnormal(in, kGlAbnormal, gl.abnormal)) return;
    // No rendering context and no line: the Vulkan section follows at once.
    if (in.NextIs("") && in.NextIs("---------------------", 1)) return;

    if (in.NextStartsWith("Memory size on ")) {
        std::string_view line = in.Take("");
        OpenGlSection::Memory memory;
        memory.orMore = EndsWith(line, " MB or more");
        if (memory.orMore) line.remove_suffix(8);
        // The caption may be empty, so the blank after "on" may also begin " is : ".
        line.remove_prefix(14);
        const size_t is = line.rfind(" is : ");
        const auto megabytes =
            is == std::string_view::npos || is == 0 ? std::nullopt : Between(line.substr(is), " is : ", " MB");
        if (!megabytes) in.FailPrevious("a memory line ends in \" is : <n> MB\"");
        memory.caption = Text(line.substr(1, is - 1));
        memory.megabytes = TakeDecimal(in, *megabytes);
        if (in.NextIs("Error! The memory is less than 2 GB !") || in.NextIs("Warning! The memory is less than 4 GB !")) {
            memory.remark = Text(in.Take(""));
        }
        gl.memory = memory;
    }
    in.ExpectAfterBlank("Checking OpenGL... ");
    gl.hasContext = true;
    gl.vendor = TakeGlString(in, "GL Vendor : ");
    gl.renderer = TakeGlString(in, "GL Renderer : ");
    gl.version = TakeGlString(in, "GL Version : ");

    if (in.NextIs("") && in.NextIs("error: OpenGL version 4.5 is required !", 1)) {
        in.ExpectAfterBlank("error: OpenGL version 4.5 is required !");
        gl.versionTooOld = true;
    } else if (in.NextStartsWith("GLSL version: ") || (in.NextIs("") && in.NextIs("Checking driver date...", 1))) {
        if (in.NextStartsWith("GLSL version: ")) gl.shadingLanguage = TakeGlString(in, "GLSL version: ");
        in.ExpectAfterBlank("Checking driver date...");
        gl.driverDateChecked = true;
        const auto check = in.Peek() ? Between(*in.Peek(), "Check ", ") ") : std::nullopt;
        if (check) {
            in.Take("");
            const size_t open = check->rfind(" (");
            if (open == std::string_view::npos) in.FailPrevious("an adapter line names its device id in brackets");
            OpenGlSection::Adapter adapter;
            adapter.caption = Text(check->substr(0, open));
            adapter.deviceId = Text(check->substr(open + 2));
            adapter.driverVersion = TakeGlString(in, "driver version: ");
            gl.adapter = adapter;
            gl.driverDate = TakeDriverDate(in);
        }
        if (in.NextIs("") && in.NextIs("Dynamic switchable graphics detected.", 1)) {
            in.ExpectAfterBlank("Dynamic switchable graphics detected.");
            in.Expect("");
            gl.switchable = true;
        }
    }
    if (in.NextIs("") && in.NextIs("error: The vendor is not supported !", 1)) {
        in.ExpectAfterBlank("error: The vendor is not supported !");
        gl.vendorNotSupported = true;
    }
    in.Expect("");
    if (in.NextIs("* OpenGL is supported")) {
        gl.supported = true;
    } else if (in.NextIs("* OpenGL is NOT supported !")) {
        gl.supported = false;
    } else {
        in.Fail("the OpenGL verdict line");
    }
    in.Take("");
    // A child that ended while it released the context: the section stands, the line follows.
    TakeAbnormal(in, kGlAbnormal, gl.abnormal);
}

// One physical device, from its first line to its verdict. False when the probe ended inside
// it: nothing of the device follows, and no other device either.
bool ParseDevice(Lines& in, VulkanDevice& device) {
    auto ended = [&]() { return TakeAbnormal(in, kVkAbnormal, device.abnormal); };
    while (TakeMissingEntry(in, device.errors)) {
    }
    if (ended()) return false;
    if (in.NextIs("") && in.NextStartsWith("Device name: ", 1)) {
        in.Expect("");
        device.name = Text(in.Take("").substr(13));
        if (!in.NextStartsWith("Supported Vulkan version: ")) in.Fail("\"Supported Vulkan version: ...\"");
        device.apiVersion = Text(in.Take("").substr(26));
        if (ended()) return false;
    }
    in.Expect("Check driver version...");
    if (ended()) return false;
    for (const char* error : {"error: Adapter info not found !", "error: Vendor must be the same as for OpenGL !",
                              "error: wrong driver version !"}) {
        if (in.NextIs(error)) device.errors.push_back(Text(in.Take("")));
    }
    device.driverDate = TakeDriverDate(in);
    if (ended()) return false;
    in.Expect("Check memory...");
    TakeMissingEntry(in, device.errors);
    while (in.NextStartsWith("Heap ")) {
        const auto fields = Between(in.Take(""), "Heap ", " MB");
        const size_t size = fields ? fields->find(" size: ") : std::string_view::npos;
        if (size == std::string_view::npos) in.FailPrevious("a heap line reads \"Heap <n> size: <n> MB\"");
        VulkanDevice::Heap heap;
        heap.slot = TakeDecimal(in, fields->substr(0, size));
        heap.megabytes = TakeDecimal(in, fields->substr(size + 7));
        device.heaps.push_back(heap);
    }
    if (ended()) return false;
    for (const char* verdict : {"Memory OK", "Memory less than 4GB", "Error ! Memory is less than 2GB !"}) {
        if (in.NextIs(verdict)) device.memoryVerdict = in.Take("");
    }
    if (ended()) return false;
    if (!TakeMissingEntry(in, device.errors) && in.NextIs("error: QueueFamily count is 0 !")) {
        device.errors.push_back(Text(in.Take("")));
    }
    if (ended()) return false;
    if (in.NextIs("error: The vendor is not supported")) {
        in.Take("");
        in.Expect("");
        in.Expect("* The device is NOT supported");
        device.vendorNotSupported = true;
        device.verdict = VulkanDevice::Verdict::NotSupported;
    } else if (in.NextIs("* The device is supported")) {
        in.Take("");
        device.verdict = VulkanDevice::Verdict::Supported;
    } else {
        in.Expect("* The device is NOT supported");
        device.verdict = VulkanDevice::Verdict::NotSupported;
        if (in.NextIs("* Driver update could help")) {
            in.Take("");
            device.updateCouldHelp = true;
        }
    }
    return true;
}

void ParseSupportedVendors(Lines& in, VulkanSection& vk) {
    in.Expect("");
    const auto line = in.Peek() ? Between(*in.Peek(), "SupportedVendors: ", " )") : std::nullopt;
    if (!line) in.Fail("the SupportedVendors line");
    in.Take("");
    const size_t open = line->find(" (");
    const auto word = open == std::string_view::npos ? std::nullopt : HexWord(line->substr(0, open));
    if (!word) in.FailPrevious("the SupportedVendors line begins with a word");
    std::string expected;
    for (const VendorInfo& vendor : kVendorTable) {
        if (*word & word::VkVendorBit(vendor.code)) {
            const std::string name(vendor.supportedVendorsName, vendor.supportedVendorsName + std::wcslen(vendor.supportedVendorsName));
            expected += " " + name;
            vk.supportedVendors.push_back(name);
        }
    }
    if (line->substr(open + 2) != expected) in.FailPrevious("the SupportedVendors names do not match its word");
    vk.supportedVendorsWord = *word;
}

void ParseVulkan(Lines& in, VulkanSection& vk) {
    in.Expect("");
    in.Expect("---------------------");
    in.Expect("Checking Vulkan ...");
    // Steps before the devices are evaluated: a failure ends the section without a verdict,
    // an end of the probe at the device enumeration keeps the verdict that failure has.
    auto ended = [&]() {
        if (!TakeAbnormal(in, kVkAbnormal, vk.abnormal)) return false;
        if (in.NextIs("") && in.NextIs("* Vulkan is NOT supported !", 1)) {
            in.ExpectAfterBlank("* Vulkan is NOT supported !");
            vk.supported = false;
        }
        return true;
    };
    for (;;) {
        if (ended()) return;
        for (const char* error : {"error: invalid dynamic loader!", "error: vkGetInstanceProcAddr is nullptr !",
                                  "error: instance extension not supported !", "error: createInstance failed!"}) {
            if (in.NextIs(error)) {
                vk.errors.push_back(Text(in.Take("")));
                return;
            }
        }
        if (!TakeMissingEntry(in, vk.errors)) break;
    }
    in.Expect("Preparing physical devices ...");
    bool failed = false;
    while (!failed) {
        if (ended()) return;
        if (TakeMissingEntry(in, vk.errors)) continue;
        if (in.NextIs("warning: enumerate physical devices incomplete !")) {
            vk.errors.push_back(Text(in.Take("")));
        } else if (in.NextIs("error: enumerate physical devices fails !") ||
                   in.NextIs("error: No physical devices found !")) {
            vk.errors.push_back(Text(in.Take("")));
            failed = true;
        } else if (!vk.enumerated && in.NextStartsWith("Enumerate ")) {
            const auto count = Between(in.Take(""), "Enumerate ", " physical device...");
            if (!count) in.FailPrevious("the count line reads \"Enumerate <n> physical device...\"");
            vk.enumerated = TakeDecimal(in, *count);
        } else {
            break;
        }
    }
    if (!failed) {
        if (!vk.enumerated) in.Fail("\"Enumerate <n> physical device...\"");
        while (!(in.NextIs("") && in.NextStartsWith("SupportedVendors: ", 1))) {
            const auto line = in.Peek();
            if (line && Between(*line, "error: physical device ", " is a null handle !")) {
                vk.errors.push_back(Text(in.Take("")));
                continue;
            }
            vk.devices.emplace_back();
            if (!ParseDevice(in, vk.devices.back())) break;
        }
        ParseSupportedVendors(in, vk);
    }
    in.Expect("");
    if (in.NextIs("* Vulkan is supported ")) {
        vk.supported = true;
    } else if (in.NextIs("* Vulkan is NOT supported !")) {
        vk.supported = false;
    } else {
        in.Fail("the Vulkan verdict line");
    }
    in.Take("");
}

void ParseClosing(Lines& in, Report& report) {
    in.Expect("");
    if (in.NextIs("*** Supported graphics card detected ! ***")) {
        report.supportedCard = true;
    } else if (!in.NextIs("*** No supported graphics card detected ! ***")) {
        in.Fail("the verdict line");
    }
    in.Take("");
    const auto word = in.Peek() ? Between(*in.Peek(), "return value: ", "") : std::nullopt;
    const auto value = word ? HexWord(*word) : std::nullopt;
    if (!value) in.Fail("\"return value: <word>\"");
    in.Take("");
    report.word = *value;
    // OpenGL or Vulkan on NVIDIA, AMD or Intel: the verdict line says the same as the word.
    if (((report.word & word::kSupportedMask) != 0) != report.supportedCard) {
        in.FailPrevious("the return value does not agree with the verdict line");
    }
    if (!in.AtEnd()) in.FailHere("text follows the return value line");
}

}  // namespace

std::string Latin1ToUtf8(std::string_view bytes) {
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
    Lines in(bytes);
    try {
        in.Expect("OpenGL and Vulkan test application version: 5.1");
        in.Expect("");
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
