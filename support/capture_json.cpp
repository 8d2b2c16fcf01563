// The capture document, written and read with nlohmann-json by walking the field lists of the
// capture's structures (common/fields.h): each field is a member named as in its list, and is
// read back within the limits the list gives it.
//
// Texts are JSON strings where they are valid UTF-8 (wide texts: where they convert to UTF-8
// and back unchanged); any other narrow text is {"base64": "..."} of its bytes, and any other
// wide text is {"code units": [...]}, so no byte of a driver string or a settings file is lost.
// The Vulkan structures travel whole, as {"struct": "<type name>", "base64": "..."} of their
// bytes: the rules read fields all over them, and a structure whose size differs (another
// header version) is refused rather than misread. Their pNext is cleared when read.
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "support/capture.h"
#include "support/json_text.h"

namespace quorvel::support {
namespace {

using nlohmann::json;
// The document is written in the order it reads best: what it is first, then the machine.
using Ordered = nlohmann::ordered_json;

constexpr const char* kFormatName = "quorvel-capture";

// Deeper nesting than the document has is damage; stopping there keeps the reader's stack and
// memory small whatever the file holds.
constexpr size_t kMaxDepth = 16;

// ---- base64 ----

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes with the standard alphabet, three bytes into four characters, padding a short last group
// with '='. For the single byte 0x4D: n is 0x4D0000, so n >> 18 is 19 ('T') and n >> 12 & 63 is 16
// ('Q'), giving "TQ==".
std::string Base64(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    // The exact output length, ceil(size / 3) * 4: for example, 4 bytes give 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // The bytes missing from a short last group count as zero. The bits under the padding are
        // therefore zero, which DecodeBase64 insists on.
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < size ? bytes[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Returns -1 for any character outside the alphabet, '=' included, and the decoder treats -1 as a
// refusal.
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
    // A length that is not a multiple of four cannot be this writer's output. An empty text passes
    // and decodes to no bytes.
    if (text.size() % 4 != 0) return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last group: one if its fourth character is '=', two if
        // the third is too. An '=' anywhere else reaches Base64Value, which refuses it.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded positions contribute zero bits, so the 24-bit group n always holds four 6-bit
            // values.
            const int value = k >= 4 - pad ? 0 : Base64Value(text[i + k]);
            if (value < 0) return false;
            n = n << 6 | static_cast<uint32_t>(value);
        }
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
        // The bits the padding hides must be zero, so only one text decodes to given bytes. "TR=="
        // is refused: 'R' is 17, leaving 0x1000 in n & 0xFFFF.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return false;
    }
    return true;
}

// ---- writing ----

bool IsUtf8(const std::string& bytes) {
    // Advances by the length DecodeUtf8 reports for each sequence. A single failure makes the
    // whole text count as not UTF-8, and an empty text counts as UTF-8.
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        if (!DecodeUtf8(bytes, i, cp, length, false)) return false;
        i += length;
    }
    return true;
}

// A plain string when the bytes are UTF-8, otherwise an object. Value::Bytes tells the two forms
// apart by whether the value is an object.
Ordered BytesJson(const std::string& bytes) {
    if (IsUtf8(bytes)) return bytes;
    return {{"base64", Base64(bytes.data(), bytes.size())}};
}

Ordered WideJson(const std::wstring& text) {
    std::string utf8 = NarrowUtf8(text);
    // Kept as a string only when converting back gives the same units. Any text the conversion
    // would change is written as its raw units instead.
    if (WidenUtf8(utf8) == text) return utf8;
    Ordered units = Ordered::array();
    // Each wchar_t is written as an unsigned number. With 2-byte wchar_t, the two halves of a
    // surrogate pair stay separate units.
    for (wchar_t c : text) units.push_back(static_cast<uint32_t>(c));
    return {{"code units", units}};
}

template <typename T>
Ordered StructJson(const char* name, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain structures travel whole");
    // All sizeof(T) bytes are written, pointers and padding included. The reader checks both the
    // name and the size.
    return {{"struct", name}, {"base64", Base64(&value, sizeof value)}};
}

// Writes each field of a structure as a member of an object, in the field list's order.
class JsonWriter {
public:
    // Set false here and true in JsonReader, the one flag that tells the two field visitors apart.
    static constexpr bool kReads = false;
    explicit JsonWriter(Ordered& object) : object_(object) {}

    template <typename T>
    void operator()(const char* name, const T& value, fields::Spec spec = {}) {
        // A field whose spec is not captured is left out of the document. JsonReader then keeps
        // its default when the member is absent.
        if (spec.captured) object_[name] = ToJson(value, spec);
    }

    template <typename T>
    static Ordered ToJson(const T& value, const fields::Spec& spec) {
        // The order of these tests matters. bool comes before the integral case so it is written
        // as true/false, which Value::Bool demands. Named enums come before plain ones.
        if constexpr (fields::HasFields<const T>::value) {
            Ordered object = Ordered::object();
            JsonWriter writer(object);
            Fields(writer, value);
            return object;
        } else if constexpr (std::is_same_v<T, bool>) {
            return value;
        } else if constexpr (std::is_enum_v<T> && fields::HasNames<T>::value) {
            const fields::Names names = FieldNames(value);
            const auto index = static_cast<size_t>(value);
            // An enum value beyond its list of names is written as "?". The reader knows no such
            // name and refuses it.
            return index < names.count ? names.names[index] : "?";
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<std::underlying_type_t<T>>(value);
        } else if constexpr (std::is_integral_v<T>) {
            return value;
        } else if constexpr (std::is_same_v<T, std::string>) {
            return BytesJson(value);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            return WideJson(value);
        } else {
            // Optional, vector, array and map values take the overloads below. Every other type
            // falls to the last template and is copied whole.
            return Other(value, spec);
        }
    }

private:
    template <typename T>
    static Ordered Other(const std::optional<T>& value, const fields::Spec& spec) {
        // An empty optional is written as null, which JsonReader reads back as empty.
        return value ? ToJson(*value, spec) : Ordered(nullptr);
    }
    template <typename T>
    static Ordered Other(const std::vector<T>& list, const fields::Spec& spec) {
        Ordered out = Ordered::array();
        // Elements are written with the limits of spec.Element(), not those of the list.
        for (const T& item : list) out.push_back(ToJson(item, spec.Element()));
        return out;
    }
    template <typename T, size_t N>
    static Ordered Other(const std::array<T, N>& list, const fields::Spec& spec) {
        Ordered out = Ordered::array();
        for (const T& item : list) out.push_back(ToJson(item, spec.Element()));
        return out;
    }
    // A map: a list of its entries, each its key first, then the value's fields.
    template <typename T>
    static Ordered Other(const std::map<std::wstring, T>& map, const fields::Spec&) {
        Ordered out = Ordered::array();
        for (const auto& [key, item] : map) {
            Ordered entry = {{"key", WideJson(key)}};
            JsonWriter writer(entry);
            Fields(writer, item);
            out.push_back(std::move(entry));
        }
        return out;
    }
    template <typename T>
    static Ordered Other(const T& value, const fields::Spec& spec) {
        // copiedWhole supplies the type name, which Value::Struct compares when reading.
        return StructJson(spec.copiedWhole, value);
    }

    Ordered& object_;
};

// ---- reading ----

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value in the document with its place, for the reason a reader gives.
class Value {
public:
    // Only a reference to the parsed node is kept, so the document must outlive every Value.
    // where_ accumulates the path, such as "capture.x[2].y".
    Value(const json& value, std::string where) : value_(value), where_(std::move(where)) {}

    // Every refusal throws Damaged with the path. ReadCaptureDocument turns it into the reason it
    // returns.
    [[noreturn]] void Fail(const std::string& what) const { throw Damaged(where_ + ": " + what); }
    const json& raw() const { return value_; }
    const std::string& where() const { return where_; }
    bool IsNull() const { return value_.is_null(); }

    Value operator[](const char* key) const {
        if (!value_.is_object()) Fail("expected an object");
        const auto it = value_.find(key);
        if (it == value_.end()) throw Damaged(where_ + "." + key + ": missing");
        return Value(*it, where_ + "." + key);
    }

    std::vector<Value> Array(size_t maxCount) const {
        if (!value_.is_array()) Fail("expected an array");
        // The count is checked before any element is copied, so an oversized array costs no
        // memory.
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

    // nlohmann-json stores non-negative integers as unsigned, so most values take the first
    // branch. There, only the upper bound can fail. A number with a fraction fails
    // is_number_integer.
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
    // A negative integer is refused here even when highest would allow any size.
    uint64_t Unsigned(uint64_t highest) const {
        if (value_.is_number_unsigned()) {
            const uint64_t n = value_.get<uint64_t>();
            if (n > highest) Fail("out of range");
            return n;
        }
        if (!value_.is_number_integer()) Fail("expected an integer");
        if (value_.get<int64_t>() < 0) Fail("out of range");
        return static_cast<uint64_t>(value_.get<int64_t>());
    }
    uint32_t U32() const { return static_cast<uint32_t>(Unsigned(UINT32_MAX)); }

    std::string String() const {
        if (!value_.is_string()) Fail("expected a text");
        return value_.get<std::string>();
    }

    // The limit applies to the decoded bytes, whichever form the member took.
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

    // Each unit must be at most 0x10FFFF. With 2-byte wchar_t, a larger one becomes a surrogate
    // pair: 0x1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
    // 0xDE00.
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
        // Counted in wchar_t units after conversion, so a surrogate pair counts as two.
        if (text.size() > maxUnits) Fail("longer than " + std::to_string(maxUnits) + " characters");
        return text;
    }

    template <typename T>
    T Struct(const char* name) const {
        static_assert(std::is_trivially_copyable_v<T>, "only plain structures travel whole");
        // Both the type name and the exact byte count must match. Bytes of a different size are
        // therefore refused rather than copied partly.
        if ((*this)["struct"].String() != name) Fail(std::string("expected a ") + name);
        std::string bytes;
        if (!DecodeBase64((*this)["base64"].String(), bytes)) Fail("invalid base64");
        if (bytes.size() != sizeof(T)) Fail("not " + std::to_string(sizeof(T)) + " bytes");
        T value{};
        std::memcpy(&value, bytes.data(), sizeof value);
        // The pointer bytes came from the capturing process. ClearChain is applied to the copy
        // before it is returned.
        fields::ClearChain(value, 0);
        return value;
    }

private:
    const json& value_;
    std::string where_;
};

// Reads each field of a structure from the members of an object, checked against its limits.
class JsonReader {
public:
    // True here and false in JsonWriter.
    static constexpr bool kReads = true;
    explicit JsonReader(const Value& object) : object_(object) {}

    // A value its field list refuses, at the place named below this object.
    [[noreturn]] void Fail(const char* place, const std::string& why) const {
        throw Damaged(object_.where() + "." + place + ": " + why);
    }

    template <typename T>
    void operator()(const char* name, T& value, fields::Spec spec = {}) {
        // A member the writer leaves out when it says nothing keeps its default.
        if (!spec.captured && object_.raw().is_object() && !object_.raw().contains(name)) return;
        // A missing member throws through Value::operator[], naming its path.
        FromJson(object_[name], value, spec);
    }

    template <typename T>
    static void FromJson(const Value& v, T& value, const fields::Spec& spec) {
        if constexpr (fields::HasFields<T>::value) {
            // The object check comes first, so a wrong type is named at this value's path rather
            // than at its first field.
            if (!v.raw().is_object()) v.Fail("expected an object");
            JsonReader reader(v);
            Fields(reader, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            value = v.Bool();
        } else if constexpr (std::is_enum_v<T> && fields::HasNames<T>::value) {
            // The name's position in the list becomes the enum value, so the list's order must
            // stay the same between writer and reader.
            const fields::Names names = FieldNames(T{});
            const std::string name = v.String();
            for (size_t i = 0; i < names.count; ++i) {
                if (name == names.names[i]) {
                    value = static_cast<T>(i);
                    return;
                }
            }
            // Unknown names include the "?" the writer uses for values without a name.
            v.Fail("unknown value \"" + name + "\"");
        } else if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> number{};
            // Read as its underlying integer, so the range check comes from that type.
            FromJson(v, number, spec);
            value = static_cast<T>(number);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            // Range-checked against T itself, so, for example, 300 in an int8_t field is refused
            // instead of wrapping.
            value = static_cast<T>(v.Integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        } else if constexpr (std::is_integral_v<T>) {
            value = static_cast<T>(v.Unsigned(std::numeric_limits<T>::max()));
        } else if constexpr (std::is_same_v<T, std::string>) {
            // spec.most bounds the length. For a list element, Element() supplies that limit.
            value = v.Bytes(spec.most);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            value = v.Wide(spec.most);
        } else {
            Other(v, value, spec);
        }
    }

private:
    template <typename T>
    static void Other(const Value& v, std::optional<T>& value, const fields::Spec& spec) {
        // Reset first, so a null leaves the optional empty whatever it held before.
        value.reset();
        if (v.IsNull()) return;
        value.emplace();
        FromJson(v, *value, spec);
    }
    template <typename T>
    static void Other(const Value& v, std::vector<T>& list, const fields::Spec& spec) {
        const std::vector<Value> items = v.Array(spec.most);
        // The count is already bounded by spec.most. Each element starts from T{} before its
        // fields are read.
        list.assign(items.size(), T{});
        for (size_t i = 0; i < items.size(); ++i) FromJson(items[i], list[i], spec.Element());
    }
    template <typename T, size_t N>
    static void Other(const Value& v, std::array<T, N>& list, const fields::Spec& spec) {
        const std::vector<Value> items = v.Array(N);
        constexpr bool texts = std::is_same_v<T, std::string> || std::is_same_v<T, std::wstring>;
        // A fixed array needs exactly N entries, no fewer; Array(N) has already refused more.
        if (items.size() != N) v.Fail("expected " + std::to_string(N) + (texts ? " texts" : " entries"));
        for (size_t i = 0; i < N; ++i) FromJson(items[i], list[i], spec.Element());
    }
    template <typename T>
    static void Other(const Value& v, std::map<std::wstring, T>& map, const fields::Spec& spec) {
        map.clear();
        for (const Value& entry : v.Array(spec.most)) {
            // Keys are limited by spec.each. A repeated key is refused, so a map that is read
            // holds exactly the entries listed.
            std::wstring key = entry["key"].Wide(spec.each);
            if (map.count(key) != 0) entry.Fail("a key listed twice");
            // The entry object holds the key beside the value's fields. The value is read with a
            // default Spec, as the writer wrote it with none.
            FromJson(entry, map[key], fields::Spec());
        }
    }
    template <typename T>
    static void Other(const Value& v, T& value, const fields::Spec& spec) {
        value = v.Struct<T>(spec.copiedWhole);
    }

    const Value& object_;
};

}  // namespace

// ordered_json keeps insertion order, so format, version and platform open the document before the
// field list's members.
std::string CaptureDocument(const Capture& capture) {
    Ordered document = {{"format", kFormatName}, {"version", capture.version}, {"platform", capture.platform}};
    JsonWriter writer(document);
    Fields(writer, capture);
    // Every text in it is valid UTF-8 already (see BytesJson and WideJson), so the writer has
    // nothing to replace; replacing rather than throwing keeps it from ever ending the program.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The capture is reset first and again on every failure, so false never leaves a partly read
// capture.
bool ReadCaptureDocument(const std::string& bytes, Capture& capture, std::string& why) {
    capture = Capture();
    // The size is checked before parsing, so an oversized file is never parsed. The >> 20 reports
    // the limit in whole MiB.
    if (bytes.size() > kMaxCaptureBytes) {
        why = "larger than " + std::to_string(kMaxCaptureBytes >> 20) + " MiB";
        return false;
    }
    json document;
    try {
        // The callback sees each value's depth, and throwing Damaged from it abandons the parse. A
        // file therefore cannot nest deeper than kMaxDepth.
        document = json::parse(bytes, [](int depth, json::parse_event_t, json&) {
            if (static_cast<size_t>(depth) > kMaxDepth) throw Damaged("nested deeper than a capture is");
            return true;
        });
    } catch (const json::exception& e) {
        why = NotJsonText(e);
        return false;
    } catch (const Damaged& e) {
        why = e.what();
        return false;
    }
    try {
        const Value root(document, "capture");
        // The format name is tested before anything else, so any other JSON gets the one message
        // and no field paths.
        if (!document.is_object() || !document.contains("format") || !document["format"].is_string() ||
            document["format"].get<std::string>() != kFormatName) {
            why = "not a quorvel capture";
            return false;
        }
        // The version is read over the whole int64 range and only then compared. An unreadable
        // version is thus named with its number and the supported range, not "out of range".
        const int64_t version = root["version"].Integer(INT64_MIN, INT64_MAX);
        if (version < kOldestCaptureFormatVersion || version > kCaptureFormatVersion) {
            why = "capture format version " + std::to_string(version) + " (this program reads versions " +
                  std::to_string(kOldestCaptureFormatVersion) + " to " + std::to_string(kCaptureFormatVersion) + ")";
            return false;
        }
        capture.version = static_cast<int>(version);
        const std::string platform = root["platform"].String();
        // Only these two platform names are accepted; anything else is refused with the text as
        // found.
        if (platform != "linux" && platform != "windows") root["platform"].Fail("unknown platform \"" + platform + "\"");
        capture.platform = platform;
        JsonReader reader(root);
        Fields(reader, capture);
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
