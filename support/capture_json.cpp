// The capture document, written and read with nlohmann-json.
//
// Texts are JSON strings where they are valid UTF-8 (wide texts: where they convert to UTF-8
// and back unchanged); any other narrow text is {"base64": "..."} of its bytes, and any other
// wide text is {"code units": [...]}, so no byte of a driver string or a settings file is lost.
// The Vulkan structures travel whole, as {"struct": "<type name>", "base64": "..."} of their
// bytes: the rules read fields all over them, and a structure whose size differs (another
// header version) is refused rather than misread. Their pNext is cleared when read.
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "support/capture.h"

namespace quorvel::support {
namespace {

using nlohmann::json;
// The document is written in the order it reads best: what it is first, then the machine.
using Ordered = nlohmann::ordered_json;

constexpr const char* kFormatName = "quorvel-capture";

// Far above what a machine gives, far below what would hurt the reader.
constexpr size_t kMaxSettingsBytes = 16u << 20;
constexpr size_t kMaxText = 1u << 16;
constexpr size_t kMaxList = 1024;
constexpr size_t kMaxExtensions = 4096;
constexpr size_t kMaxDevices = 256;
constexpr size_t kMaxDetail = 256;
// Deeper nesting than the document has is damage; stopping there keeps the reader's stack and
// memory small whatever the file holds.
constexpr size_t kMaxDepth = 16;

const char* const kSettingsStates[] = {"none", "missing", "unreadable", "read-only", "read"};
const char* const kPropertyKinds[] = {"read failed", "null", "text", "integer", "other"};
const char* const kQueryFailures[] = {"none", "security", "locator", "connect", "query", "fetch"};
const char* const kNotices[] = {"pci library missing", "pci list unreadable"};
const char* const kDisplayStatuses[] = {"ok", "module missing", "entry missing"};
const char* const kGlSteps[] = {"done", "no window", "no pixel format", "format not set", "no context"};
const char* const kDisplayPaths[] = {"default", "surfaceless", "device"};
// In ProbeEnd::Outcome order; an abnormal end never has the first.
const char* const kEndOutcomes[] = {"completed", "signal", "exception", "exit code", "bad answer", "no answer"};
const char* const kVkSteps[] = {"none",         "loader",       "instance extensions", "create instance",
                                "device count", "device list",  "device extensions",   "device properties",
                                "device memory", "device queue families", "destroy instance"};
const char* const kWindowSystems[] = {"win32", "unix"};
const char* const kVkEndKinds[] = {"crashed", "no answer"};

// ---- base64 ----

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < size ? bytes[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Only the canonical form this writer gives: groups of four, "=" only as the padding of the
// last group, and padded bits zero.
bool DecodeBase64(const std::string& text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const int value = k >= 4 - pad ? 0 : Base64Value(text[i + k]);
            if (value < 0) return false;
            n = n << 6 | static_cast<uint32_t>(value);
        }
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return false;
    }
    return true;
}

// ---- writing ----

bool IsUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        if (!DecodeUtf8(bytes, i, cp, length, false)) return false;
        i += length;
    }
    return true;
}

Ordered BytesJson(const std::string& bytes) {
    if (IsUtf8(bytes)) return bytes;
    return {{"base64", Base64(bytes.data(), bytes.size())}};
}

Ordered WideJson(const std::wstring& text) {
    std::string utf8 = NarrowUtf8(text);
    if (WidenUtf8(utf8) == text) return utf8;
    Ordered units = Ordered::array();
    for (wchar_t c : text) units.push_back(static_cast<uint32_t>(c));
    return {{"code units", units}};
}

Ordered OptionalBytesJson(const std::optional<std::string>& text) { return text ? BytesJson(*text) : Ordered(nullptr); }

template <typename E, size_t N>
Ordered EnumJson(E value, const char* const (&names)[N]) {
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : "?";
}

template <typename T>
Ordered StructJson(const char* name, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain structures travel whole");
    return {{"struct", name}, {"base64", Base64(&value, sizeof value)}};
}

Ordered PropertyJson(const PropertyValue& value) {
    Ordered out = {{"kind", EnumJson(value.kind, kPropertyKinds)}};
    if (value.kind == PropertyValue::Kind::Text || !value.text.empty()) out["text"] = WideJson(value.text);
    if (value.kind == PropertyValue::Kind::Integer || value.integer != 0) out["integer"] = value.integer;
    return out;
}

Ordered AdaptersJson(const AdapterAnswers& answers) {
    Ordered controllers = Ordered::array();
    for (const ControllerProperties& c : answers.controllers.controllers) {
        controllers.push_back({{"configManagerErrorCode", PropertyJson(c.configManagerErrorCode)},
                               {"caption", PropertyJson(c.caption)},
                               {"adapterRam", PropertyJson(c.adapterRam)},
                               {"driverDate", PropertyJson(c.driverDate)},
                               {"driverVersion", PropertyJson(c.driverVersion)},
                               {"pnpDeviceId", PropertyJson(c.pnpDeviceId)}});
    }
    Ordered notices = Ordered::array();
    for (SourceNotice notice : answers.controllers.notices) notices.push_back(EnumJson(notice, kNotices));
    Ordered displays = Ordered::array();
    for (const DisplayDevice& d : answers.displays.devices) {
        displays.push_back({{"stateFlags", d.stateFlags}, {"deviceId", WideJson(d.deviceId)}, {"deviceKey", WideJson(d.deviceKey)}});
    }
    Ordered registry = Ordered::array();
    for (const auto& [key, values] : answers.registry) {
        registry.push_back({{"key", WideJson(key)},
                            {"opened", values.opened},
                            {"driverVersion", WideJson(values.driverVersion)},
                            {"releaseVersion", WideJson(values.releaseVersion)}});
    }
    return {{"controllerQuery",
             {{"failure", EnumJson(answers.controllers.failure, kQueryFailures)},
              {"windowsDriverVersions", answers.controllers.windowsDriverVersions},
              {"notices", notices},
              {"controllers", controllers}}},
            {"displaysRead", answers.displaysRead},
            {"displayDevices", {{"status", EnumJson(answers.displays.status, kDisplayStatuses)}, {"devices", displays}}},
            {"registry", registry}};
}

// The step an abnormal end was in; null when none is known.
Ordered StepJson(const std::optional<ProbeStep>& step) {
    return step ? Ordered{{"step", step->step}, {"index", step->index}} : Ordered(nullptr);
}

Ordered OpenGlJson(const GlProbeOutcome& outcome) {
    const GlContextAnswers& a = outcome.answers;
    Ordered abnormal = nullptr;
    if (outcome.end.Abnormal()) {
        abnormal = {{"stop", {{"kind", EnumJson(outcome.end.outcome, kEndOutcomes)}, {"code", outcome.end.code}}},
                    {"answersArrived", outcome.answersArrived},
                    {"step", StepJson(outcome.end.step)}};
    }
    return {{"step", EnumJson(a.step, kGlSteps)},
            {"displayPath", a.displayPath ? EnumJson(*a.displayPath, kDisplayPaths) : Ordered(nullptr)},
            {"vendor", OptionalBytesJson(a.vendor)},
            {"renderer", OptionalBytesJson(a.renderer)},
            {"version", OptionalBytesJson(a.version)},
            {"shadingLanguage", OptionalBytesJson(a.shadingLanguage)},
            {"abnormal", abnormal}};
}

Ordered EnumerationJson(const VkEnumerationAnswer& e) {
    return {{"asked", e.asked},   {"countResult", e.countResult}, {"count", e.count},
            {"listed", e.listed}, {"listResult", e.listResult},   {"written", e.written}};
}

Ordered NamesJson(const std::vector<std::string>& names) {
    Ordered out = Ordered::array();
    for (const std::string& name : names) out.push_back(BytesJson(name));
    return out;
}

Ordered DeviceJson(const VkDeviceAnswers& d) {
    return {{"reached", EnumJson(d.reached, kVkSteps)},
            {"nullHandle", d.nullHandle},
            {"extensionEnumeration", EnumerationJson(d.extensionEnumeration)},
            {"extensions", NamesJson(d.extensions)},
            {"propertiesQueried", d.propertiesQueried},
            {"extendedDynamicStateChained", d.extendedDynamicStateChained},
            {"properties", StructJson("VkPhysicalDeviceProperties", d.properties)},
            {"vulkan12Properties", StructJson("VkPhysicalDeviceVulkan12Properties", d.vulkan12Properties)},
            {"features", StructJson("VkPhysicalDeviceFeatures", d.features)},
            {"vulkan11Features", StructJson("VkPhysicalDeviceVulkan11Features", d.vulkan11Features)},
            {"vulkan12Features", StructJson("VkPhysicalDeviceVulkan12Features", d.vulkan12Features)},
            {"extendedDynamicStateFeatures",
             StructJson("VkPhysicalDeviceExtendedDynamicStateFeaturesEXT", d.extendedDynamicStateFeatures)},
            {"memoryQueried", d.memoryQueried},
            {"memory", StructJson("VkPhysicalDeviceMemoryProperties", d.memory)},
            {"queueFamiliesQueried", d.queueFamiliesQueried},
            {"queueFamilyCount", d.queueFamilyCount}};
}

Ordered VulkanJson(const VkProbeOutcome& outcome) {
    const VulkanAnswers& a = outcome.answers;
    const VkEntryPoints& e = a.entries;
    Ordered devices = Ordered::array();
    for (const VkDeviceAnswers& device : a.devices) devices.push_back(DeviceJson(device));
    Ordered abnormal = nullptr;
    if (outcome.end.Abnormal()) {
        const bool timedOut = outcome.end.outcome == ProbeEnd::Outcome::TimedOut;
        abnormal = {{"kind", kVkEndKinds[timedOut ? 1 : 0]},
                    {"detail", ProbeEndCause(outcome.end)},
                    {"step", StepJson(outcome.end.step)}};
    }
    return {{"reached", EnumJson(a.reached, kVkSteps)},
            {"windowSystem", EnumJson(a.windowSystem, kWindowSystems)},
            {"libraryOpen", a.libraryOpen},
            {"hasGetInstanceProcAddr", a.hasGetInstanceProcAddr},
            {"entryPoints",
             {{"vkEnumerateInstanceExtensionProperties", e.enumerateInstanceExtensionProperties},
              {"vkCreateInstance", e.createInstance},
              {"vkDestroyInstance", e.destroyInstance},
              {"vkEnumeratePhysicalDevices", e.enumeratePhysicalDevices},
              {"vkEnumerateDeviceExtensionProperties", e.enumerateDeviceExtensionProperties},
              {"vkGetPhysicalDeviceProperties2", e.getPhysicalDeviceProperties2},
              {"vkGetPhysicalDeviceFeatures2", e.getPhysicalDeviceFeatures2},
              {"vkGetPhysicalDeviceMemoryProperties", e.getPhysicalDeviceMemoryProperties},
              {"vkGetPhysicalDeviceQueueFamilyProperties", e.getPhysicalDeviceQueueFamilyProperties}}},
            {"instanceExtensionEnumeration", EnumerationJson(a.instanceExtensionEnumeration)},
            {"instanceExtensions", NamesJson(a.instanceExtensions)},
            {"createResult", a.createResult},
            {"instanceCreated", a.instanceCreated},
            {"deviceEnumeration", EnumerationJson(a.deviceEnumeration)},
            {"devices", devices},
            {"abnormal", abnormal}};
}

// ---- reading ----

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value in the document with its place, for the reason a reader gives.
class Value {
public:
    Value(const json& value, std::string where) : value_(value), where_(std::move(where)) {}

    [[noreturn]] void Fail(const std::string& what) const { throw Damaged(where_ + ": " + what); }
    const json& raw() const { return value_; }
    bool IsNull() const { return value_.is_null(); }

    Value operator[](const char* key) const {
        if (!value_.is_object()) Fail("expected an object");
        const auto it = value_.find(key);
        if (it == value_.end()) throw Damaged(where_ + "." + key + ": missing");
        return Value(*it, where_ + "." + key);
    }

    std::vector<Value> Array(size_t maxCount) const {
        if (!value_.is_array()) Fail("expected an array");
        if (value_.size() > maxCount) Fail("more than " + std::to_string(maxCount) + " entries");
        std::vector<Value> items;
        items.reserve(value_.size());
        for (size_t i = 0; i < value_.size(); ++i) items.emplace_back(value_[i], where_ + "[" + std::to_string(i) + "]");
        return items;
    }

    bool Bool() const {
        if (!value_.is_boolean()) Fail("expected true or false");
        return value_.get<bool>();
    }

    int64_t Integer(int64_t lowest, int64_t highest) const {
        if (value_.is_number_unsigned()) {
            const uint64_t n = value_.get<uint64_t>();
            if (n > static_cast<uint64_t>(highest)) Fail("out of range");
            return static_cast<int64_t>(n);
        }
        if (!value_.is_number_integer()) Fail("expected an integer");
        const int64_t n = value_.get<int64_t>();
        if (n < lowest || n > highest) Fail("out of range");
        return n;
    }
    int32_t I32() const { return static_cast<int32_t>(Integer(INT32_MIN, INT32_MAX)); }
    uint32_t U32() const { return static_cast<uint32_t>(Integer(0, UINT32_MAX)); }

    std::string String() const {
        if (!value_.is_string()) Fail("expected a text");
        return value_.get<std::string>();
    }

    std::string Bytes(size_t maxBytes) const {
        std::string bytes;
        if (value_.is_object()) {
            if (!DecodeBase64((*this)["base64"].String(), bytes)) Fail("invalid base64");
        } else {
            bytes = String();
        }
        if (bytes.size() > maxBytes) Fail("longer than " + std::to_string(maxBytes) + " bytes");
        return bytes;
    }

    std::optional<std::string> OptionalBytes(size_t maxBytes) const {
        if (IsNull()) return std::nullopt;
        return Bytes(maxBytes);
    }

    std::wstring Wide(size_t maxUnits) const {
        std::wstring text;
        if (value_.is_object()) {
            for (const Value& unit : (*this)["code units"].Array(maxUnits)) {
                const uint32_t u = unit.U32();
                if (u > 0x10FFFF) unit.Fail("not a character");
                if (sizeof(wchar_t) == 2 && u > 0xFFFF) {
                    // A Linux text's character beyond the 16-bit units of this platform.
                    text += static_cast<wchar_t>(0xD800 + ((u - 0x10000) >> 10));
                    text += static_cast<wchar_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
                } else {
                    text += static_cast<wchar_t>(u);
                }
            }
        } else {
            text = WidenUtf8(String());
        }
        if (text.size() > maxUnits) Fail("longer than " + std::to_string(maxUnits) + " characters");
        return text;
    }

    template <typename E, size_t N>
    E Enum(const char* const (&names)[N]) const {
        const std::string name = String();
        for (size_t i = 0; i < N; ++i) {
            if (name == names[i]) return static_cast<E>(i);
        }
        Fail("unknown value \"" + name + "\"");
    }

    template <typename T>
    T Struct(const char* name) const {
        static_assert(std::is_trivially_copyable_v<T>, "only plain structures travel whole");
        if ((*this)["struct"].String() != name) Fail(std::string("expected a ") + name);
        std::string bytes;
        if (!DecodeBase64((*this)["base64"].String(), bytes)) Fail("invalid base64");
        if (bytes.size() != sizeof(T)) Fail("not " + std::to_string(sizeof(T)) + " bytes");
        T value{};
        std::memcpy(&value, bytes.data(), sizeof value);
        ClearChain(value, 0);
        return value;
    }

private:
    // A pointer means nothing outside the process that asked.
    template <typename T>
    static auto ClearChain(T& value, int) -> decltype(value.pNext = nullptr, void()) {
        value.pNext = nullptr;
    }
    template <typename T>
    static void ClearChain(T&, long) {}

    const json& value_;
    std::string where_;
};

PropertyValue ReadProperty(const Value& v) {
    PropertyValue p;
    p.kind = v["kind"].Enum<PropertyValue::Kind>(kPropertyKinds);
    if (v.raw().contains("text")) p.text = v["text"].Wide(kMaxText);
    if (v.raw().contains("integer")) p.integer = v["integer"].I32();
    return p;
}

AdapterAnswers ReadAdapters(const Value& v) {
    AdapterAnswers a;
    const Value query = v["controllerQuery"];
    a.controllers.failure = query["failure"].Enum<ControllerQuery::Failure>(kQueryFailures);
    a.controllers.windowsDriverVersions = query["windowsDriverVersions"].Bool();
    for (const Value& notice : query["notices"].Array(16)) a.controllers.notices.push_back(notice.Enum<SourceNotice>(kNotices));
    for (const Value& c : query["controllers"].Array(kMaxList)) {
        a.controllers.controllers.push_back({ReadProperty(c["configManagerErrorCode"]), ReadProperty(c["caption"]),
                                             ReadProperty(c["adapterRam"]), ReadProperty(c["driverDate"]),
                                             ReadProperty(c["driverVersion"]), ReadProperty(c["pnpDeviceId"])});
    }
    a.displaysRead = v["displaysRead"].Bool();
    const Value displays = v["displayDevices"];
    a.displays.status = displays["status"].Enum<DisplayDeviceList::Status>(kDisplayStatuses);
    for (const Value& d : displays["devices"].Array(kMaxList)) {
        a.displays.devices.push_back({d["stateFlags"].U32(), d["deviceId"].Wide(kMaxText), d["deviceKey"].Wide(kMaxText)});
    }
    for (const Value& r : v["registry"].Array(kMaxList)) {
        const std::wstring key = r["key"].Wide(kMaxText);
        if (a.registry.count(key) != 0) r.Fail("a key listed twice");
        a.registry[key] = {r["opened"].Bool(), r["driverVersion"].Wide(kMaxText), r["releaseVersion"].Wide(kMaxText)};
    }
    return a;
}

// Captures written before the step was recorded have none.
std::optional<ProbeStep> ReadStep(const Value& abnormal) {
    if (!abnormal.raw().is_object() || !abnormal.raw().contains("step")) return std::nullopt;
    const Value step = abnormal["step"];
    if (step.IsNull()) return std::nullopt;
    return ProbeStep{step["step"].U32(), step["index"].U32()};
}

GlProbeOutcome ReadOpenGl(const Value& v) {
    GlProbeOutcome outcome;
    GlContextAnswers& a = outcome.answers;
    a.step = v["step"].Enum<GlStep>(kGlSteps);
    if (!v["displayPath"].IsNull()) a.displayPath = v["displayPath"].Enum<GlDisplayPath>(kDisplayPaths);
    a.vendor = v["vendor"].OptionalBytes(kGlStringLimit);
    a.renderer = v["renderer"].OptionalBytes(kGlStringLimit);
    a.version = v["version"].OptionalBytes(kGlStringLimit);
    a.shadingLanguage = v["shadingLanguage"].OptionalBytes(kGlStringLimit);
    const Value abnormal = v["abnormal"];
    if (!abnormal.IsNull()) {
        const Value stop = abnormal["stop"];
        outcome.end.outcome = stop["kind"].Enum<ProbeEnd::Outcome>(kEndOutcomes);
        if (!outcome.end.Abnormal()) stop["kind"].Fail("not an abnormal end");
        outcome.end.code = stop["code"].U32();
        outcome.end.step = ReadStep(abnormal);
        outcome.answersArrived = abnormal["answersArrived"].Bool();
    }
    return outcome;
}

VkEnumerationAnswer ReadEnumeration(const Value& v) {
    VkEnumerationAnswer e;
    e.asked = v["asked"].Bool();
    e.countResult = static_cast<VkResult>(v["countResult"].I32());
    e.count = v["count"].U32();
    e.listed = v["listed"].Bool();
    e.listResult = static_cast<VkResult>(v["listResult"].I32());
    e.written = v["written"].U32();
    return e;
}

std::vector<std::string> ReadNames(const Value& v) {
    std::vector<std::string> names;
    for (const Value& name : v.Array(kMaxExtensions)) names.push_back(name.Bytes(VK_MAX_EXTENSION_NAME_SIZE));
    return names;
}

VkDeviceAnswers ReadDevice(const Value& v) {
    VkDeviceAnswers d;
    d.reached = v["reached"].Enum<VkStep>(kVkSteps);
    d.nullHandle = v["nullHandle"].Bool();
    d.extensionEnumeration = ReadEnumeration(v["extensionEnumeration"]);
    d.extensions = ReadNames(v["extensions"]);
    d.propertiesQueried = v["propertiesQueried"].Bool();
    d.extendedDynamicStateChained = v["extendedDynamicStateChained"].Bool();
    d.properties = v["properties"].Struct<VkPhysicalDeviceProperties>("VkPhysicalDeviceProperties");
    d.vulkan12Properties =
        v["vulkan12Properties"].Struct<VkPhysicalDeviceVulkan12Properties>("VkPhysicalDeviceVulkan12Properties");
    d.features = v["features"].Struct<VkPhysicalDeviceFeatures>("VkPhysicalDeviceFeatures");
    d.vulkan11Features = v["vulkan11Features"].Struct<VkPhysicalDeviceVulkan11Features>("VkPhysicalDeviceVulkan11Features");
    d.vulkan12Features = v["vulkan12Features"].Struct<VkPhysicalDeviceVulkan12Features>("VkPhysicalDeviceVulkan12Features");
    d.extendedDynamicStateFeatures =
        v["extendedDynamicStateFeatures"].Struct<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(
            "VkPhysicalDeviceExtendedDynamicStateFeaturesEXT");
    d.memoryQueried = v["memoryQueried"].Bool();
    d.memory = v["memory"].Struct<VkPhysicalDeviceMemoryProperties>("VkPhysicalDeviceMemoryProperties");
    d.queueFamiliesQueried = v["queueFamiliesQueried"].Bool();
    d.queueFamilyCount = v["queueFamilyCount"].U32();
    return d;
}

VkProbeOutcome ReadVulkan(const Value& v) {
    VkProbeOutcome outcome;
    VulkanAnswers& a = outcome.answers;
    a.reached = v["reached"].Enum<VkStep>(kVkSteps);
    a.windowSystem = v["windowSystem"].Enum<VulkanWindowSystem>(kWindowSystems);
    a.libraryOpen = v["libraryOpen"].Bool();
    a.hasGetInstanceProcAddr = v["hasGetInstanceProcAddr"].Bool();
    const Value e = v["entryPoints"];
    a.entries.enumerateInstanceExtensionProperties = e["vkEnumerateInstanceExtensionProperties"].Bool();
    a.entries.createInstance = e["vkCreateInstance"].Bool();
    a.entries.destroyInstance = e["vkDestroyInstance"].Bool();
    a.entries.enumeratePhysicalDevices = e["vkEnumeratePhysicalDevices"].Bool();
    a.entries.enumerateDeviceExtensionProperties = e["vkEnumerateDeviceExtensionProperties"].Bool();
    a.entries.getPhysicalDeviceProperties2 = e["vkGetPhysicalDeviceProperties2"].Bool();
    a.entries.getPhysicalDeviceFeatures2 = e["vkGetPhysicalDeviceFeatures2"].Bool();
    a.entries.getPhysicalDeviceMemoryProperties = e["vkGetPhysicalDeviceMemoryProperties"].Bool();
    a.entries.getPhysicalDeviceQueueFamilyProperties = e["vkGetPhysicalDeviceQueueFamilyProperties"].Bool();
    a.instanceExtensionEnumeration = ReadEnumeration(v["instanceExtensionEnumeration"]);
    a.instanceExtensions = ReadNames(v["instanceExtensions"]);
    a.createResult = static_cast<VkResult>(v["createResult"].I32());
    a.instanceCreated = v["instanceCreated"].Bool();
    a.deviceEnumeration = ReadEnumeration(v["deviceEnumeration"]);
    for (const Value& device : v["devices"].Array(kMaxDevices)) a.devices.push_back(ReadDevice(device));
    const Value abnormal = v["abnormal"];
    if (!abnormal.IsNull()) {
        if (abnormal["kind"].Enum<size_t>(kVkEndKinds) == 1) {
            outcome.end.outcome = ProbeEnd::Outcome::TimedOut;
        } else {
            const Value detail = abnormal["detail"];
            const std::optional<ProbeEnd> end = ProbeEndFromCause(detail.Bytes(kMaxDetail));
            if (!end) detail.Fail("not the cause of a probe's end");
            outcome.end = *end;
        }
        outcome.end.step = ReadStep(abnormal);
    }
    return outcome;
}

SettingsAnswers ReadSettings(const Value& v) {
    SettingsAnswers s;
    s.path = v["path"].Wide(kMaxText);
    s.state = v["state"].Enum<SettingsFileState>(kSettingsStates);
    s.bytes = v["bytes"].Bytes(kMaxSettingsBytes);
    const std::vector<Value> texts = v["texts"].Array(kSettingsKeyCount);
    if (texts.size() != kSettingsKeyCount) v["texts"].Fail("expected " + std::to_string(kSettingsKeyCount) + " texts");
    for (size_t i = 0; i < kSettingsKeyCount; ++i) s.texts[i] = texts[i].Wide(kMaxSettingsBytes);
    return s;
}

}  // namespace

std::string CaptureDocument(const Capture& capture) {
    Ordered texts = Ordered::array();
    for (const std::wstring& text : capture.settings.texts) texts.push_back(WideJson(text));
    const Ordered document = {
        {"format", kFormatName},
        {"version", kCaptureFormatVersion},
        {"platform", capture.platform},
        {"computer", WideJson(capture.computer)},
        {"time",
         {{"year", capture.time.year},
          {"month", capture.time.month},
          {"day", capture.time.day},
          {"hour", capture.time.hour},
          {"minute", capture.time.minute}}},
        {"remote", capture.remote},
        {"settings",
         {{"path", WideJson(capture.settings.path)},
          {"state", EnumJson(capture.settings.state, kSettingsStates)},
          {"bytes", BytesJson(capture.settings.bytes)},
          {"texts", texts}}},
        {"adapters", AdaptersJson(capture.adapters)},
        {"opengl", OpenGlJson(capture.gl)},
        {"vulkan", VulkanJson(capture.vulkan)},
    };
    return document.dump(1) + "\n";
}

bool ReadCaptureDocument(const std::string& bytes, Capture& capture, std::string& why) {
    capture = Capture();
    if (bytes.size() > kMaxCaptureBytes) {
        why = "larger than " + std::to_string(kMaxCaptureBytes >> 20) + " MiB";
        return false;
    }
    json document;
    try {
        document = json::parse(bytes, [](int depth, json::parse_event_t, json&) {
            if (static_cast<size_t>(depth) > kMaxDepth) throw Damaged("nested deeper than a capture is");
            return true;
        });
    } catch (const json::parse_error& e) {
        why = std::string("not JSON (at byte ") + std::to_string(e.byte) + ")";
        return false;
    } catch (const Damaged& e) {
        why = e.what();
        return false;
    }
    try {
        const Value root(document, "capture");
        if (!document.is_object() || !document.contains("format") || !document["format"].is_string() ||
            document["format"].get<std::string>() != kFormatName) {
            why = "not a quorvel capture";
            return false;
        }
        const int64_t version = root["version"].Integer(INT64_MIN, INT64_MAX);
        if (version != kCaptureFormatVersion) {
            why = "capture format version " + std::to_string(version) + " (this program reads version " +
                  std::to_string(kCaptureFormatVersion) + ")";
            return false;
        }
        const std::string platform = root["platform"].String();
        if (platform != "linux" && platform != "windows") root["platform"].Fail("unknown platform \"" + platform + "\"");
        capture.platform = platform;
        capture.computer = root["computer"].Wide(256);
        const Value time = root["time"];
        capture.time = {time["year"].I32(), time["month"].I32(), time["day"].I32(), time["hour"].I32(),
                        time["minute"].I32()};
        capture.remote = root["remote"].Bool();
        capture.settings = ReadSettings(root["settings"]);
        capture.adapters = ReadAdapters(root["adapters"]);
        capture.gl = ReadOpenGl(root["opengl"]);
        capture.vulkan = ReadVulkan(root["vulkan"]);
    } catch (const Damaged& e) {
        capture = Capture();
        why = e.what();
        return false;
    } catch (const json::exception& e) {
        capture = Capture();
        why = std::string("damaged (") + e.what() + ")";
        return false;
    }
    return true;
}

}  // namespace quorvel::support
