/*
 * Reads a Vulkan Profiles JSON document into one ProfileDevice per profile, each holding two
 * copies of the probe's answers: `low`, where everything the file leaves unsaid is false or zero,
 * and `high`, where it is every bit. The parse goes through a depth-limited builder. Each
 * profile's capability blocks are then merged, and each requirement is written into the word found
 * for it by probing the requirement with one word set at a time. HeldStructures and
 * RequirementSlots are built once and shared, and their indices must agree with
 * kExtendedDynamicState.
 */
#include "support/vulkan_profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/json_text.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {
namespace {

using json = nlohmann::json;

// A profile nests a few levels deep (capabilities, block, features, structure, member, value);
// anything far deeper is no profile, and is refused as the parser reaches it.
constexpr size_t kMaxDepth = 64;

// Thrown for a document that is JSON but not shaped as a profile; ReadProfileDocument reports it
// as "not a Vulkan profile" when thrown during parsing and as "damaged" afterwards.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's own document builder, refusing a document nested deeper than a profile is
// before it builds it: as fast as parsing alone, and memory stays that of a flat document.
class DepthLimitedBuilder {
public:
    // The second argument lets the wrapped parser throw its own json exceptions on a syntax error,
    // which ReadProfileDocument catches apart from Damaged.
    explicit DepthLimitedBuilder(json& document) : builder_(document, true) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) { return builder_.number_float(value, text); }
    bool string(json::string_t& value) { return builder_.string(value); }
    bool binary(json::binary_t& value) { return builder_.binary(value); }
    bool key(json::string_t& value) { return builder_.key(value); }
    // Only opening an object or array counts toward the depth, so a flat document of any length
    // never trips the limit.
    bool start_object(std::size_t size) { return Deeper() && builder_.start_object(size); }
    // Each end matches an earlier start that passed Deeper, so depth_ returns to the nesting of
    // the enclosing container.
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return Deeper() && builder_.start_array(size); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return builder_.parse_error(position, token, e);
    }

private:
    bool Deeper() {
        // The 65th nested object or array throws out of sax_parse before the builder stores it, so
        // the partial document is dropped along with it.
        if (++depth_ > kMaxDepth) throw Damaged("nested deeper than a profile is");
        return true;
    }

    // Builds into the json passed to the constructor, which must outlive this builder.
    nlohmann::detail::json_sax_dom_parser<json> builder_;
    // The number of objects and arrays open at the current point of the parse.
    size_t depth_ = 0;
};

// The structures of the answers that hold what a requirement reads, by the document's name,
// with the older structures Vulkan 1.1 and 1.2 promoted into them (each also with a KHR or EXT
// suffix), and the members Vulkan 1.2 ties to an extension instead of a structure.
struct TiedMember {
    // The member's name as the document writes it inside the structure.
    const char* member;
    // The extension whose presence in the list stands in for the member when no structure gives
    // it.
    const char* extension;
};
struct HeldStructure {
    const char* name;
    bool inProperties;  // the block's "properties", else its "features"
    bool sinceVulkan12;  // a device below Vulkan 1.2 leaves it empty
    // Older structure names whose members are read in place of this one; NamesStructure also
    // accepts each with a KHR or EXT suffix.
    std::vector<const char*> promoted;
    // Members read from the extension list when neither this structure nor a promoted one names
    // them.
    std::vector<TiedMember> tied;
    // The structure's value words in the answers, after any sType and pNext.
    unsigned char* (*bytes)(VkDeviceAnswers&);
    // The byte count from the first member on; RequirementSlots probes only whole 4-byte words
    // within it.
    size_t size;
};

// The size of a structure from its first member on.
#define QUORVEL_FROM(type, first) (sizeof(type) - offsetof(type, first))

// Built once on first call; the order is part of the contract, since Slot::structure and
// kExtendedDynamicState hold indices into it.
const std::vector<HeldStructure>& HeldStructures() {
    static const std::vector<HeldStructure> held = {
        {"VkPhysicalDeviceFeatures", false, false, {}, {},
         [](VkDeviceAnswers& d) { return reinterpret_cast<unsigned char*>(&d.features); },
         sizeof(VkPhysicalDeviceFeatures)},
        {"VkPhysicalDeviceVulkan11Features", false, true,
         {"VkPhysicalDevice16BitStorageFeatures", "VkPhysicalDeviceMultiviewFeatures",
          "VkPhysicalDeviceVariablePointersFeatures", "VkPhysicalDeviceVariablePointerFeatures",
          "VkPhysicalDeviceProtectedMemoryFeatures", "VkPhysicalDeviceSamplerYcbcrConversionFeatures",
          "VkPhysicalDeviceShaderDrawParametersFeatures", "VkPhysicalDeviceShaderDrawParameterFeatures"},
         {},
         [](VkDeviceAnswers& d) { return reinterpret_cast<unsigned char*>(&d.vulkan11Features.storageBuffer16BitAccess); },
         QUORVEL_FROM(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess)},
        {"VkPhysicalDeviceVulkan12Features", false, true,
         {"VkPhysicalDevice8BitStorageFeatures", "VkPhysicalDeviceShaderAtomicInt64Features",
          "VkPhysicalDeviceShaderFloat16Int8Features", "VkPhysicalDeviceFloat16Int8Features",
          "VkPhysicalDeviceDescriptorIndexingFeatures", "VkPhysicalDeviceScalarBlockLayoutFeatures",
          "VkPhysicalDeviceVulkanMemoryModelFeatures", "VkPhysicalDeviceImagelessFramebufferFeatures",
          "VkPhysicalDeviceUniformBufferStandardLayoutFeatures", "VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures",
          "VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures", "VkPhysicalDeviceHostQueryResetFeatures",
          "VkPhysicalDeviceTimelineSemaphoreFeatures", "VkPhysicalDeviceBufferDeviceAddressFeatures"},
         {{"samplerMirrorClampToEdge", "VK_KHR_sampler_mirror_clamp_to_edge"},
          {"drawIndirectCount", "VK_KHR_draw_indirect_count"},
          {"descriptorIndexing", "VK_EXT_descriptor_indexing"},
          {"samplerFilterMinmax", "VK_EXT_sampler_filter_minmax"},
          {"shaderOutputViewportIndex", "VK_EXT_shader_viewport_index_layer"},
          {"shaderOutputLayer", "VK_EXT_shader_viewport_index_layer"}},
         [](VkDeviceAnswers& d) { return reinterpret_cast<unsigned char*>(&d.vulkan12Features.samplerMirrorClampToEdge); },
         QUORVEL_FROM(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge)},
        {"VkPhysicalDeviceVulkan12Properties", true, true,
         {"VkPhysicalDeviceDriverProperties", "VkPhysicalDeviceFloatControlsProperties",
          "VkPhysicalDeviceDescriptorIndexingProperties", "VkPhysicalDeviceDepthStencilResolveProperties",
          "VkPhysicalDeviceSamplerFilterMinmaxProperties", "VkPhysicalDeviceTimelineSemaphoreProperties"},
         {},
         [](VkDeviceAnswers& d) { return reinterpret_cast<unsigned char*>(&d.vulkan12Properties.driverID); },
         QUORVEL_FROM(VkPhysicalDeviceVulkan12Properties, driverID)},
        {"VkPhysicalDeviceExtendedDynamicStateFeaturesEXT", false, false, {}, {},
         [](VkDeviceAnswers& d) {
             return reinterpret_cast<unsigned char*>(&d.extendedDynamicStateFeatures.extendedDynamicState);
         },
         QUORVEL_FROM(VkPhysicalDeviceExtendedDynamicStateFeaturesEXT, extendedDynamicState)},
    };
    return held;
}
// Must match the position of VkPhysicalDeviceExtendedDynamicStateFeaturesEXT in HeldStructures;
// ReadDevice and RequirementInProfile compare slot indices against it.
constexpr size_t kExtendedDynamicState = 4;  // its index among the held structures
constexpr const char* kExtendedDynamicStateExtension = "VK_EXT_extended_dynamic_state";

// Where a requirement's value lives in the answers: found by asking the requirement itself of
// answers with one word set at a time, so that the table of requirements stays the only list.
// Its member in the document has the requirement's name. None for a requirement that reads no
// structure (the extension list).
struct Slot {
    size_t structure = 0;
    size_t offset = 0;
};
// Built once: each requirement's value lives in the first structure, and the first 4-byte word
// within it, whose all-ones setting makes the requirement hold.
const std::vector<std::optional<Slot>>& RequirementSlots() {
    static const std::vector<std::optional<Slot>> slots = [] {
        std::vector<std::optional<Slot>> found(kVkRequirementCount);
        const std::vector<HeldStructure>& held = HeldStructures();
        for (size_t r = 0; r < kVkRequirementCount; ++r) {
            // Structures are tried in table order and words in ascending offset; the first hit
            // wins, and the later loops stop at once.
            for (size_t s = 0; s < held.size() && !found[r]; ++s) {
                for (size_t at = 0; at + sizeof(uint32_t) <= held[s].size && !found[r]; at += sizeof(uint32_t)) {
                    VkDeviceAnswers probe;
                    // A fresh probe for each word, so exactly one word is all ones when the
                    // requirement is asked.
                    std::memset(held[s].bytes(probe) + at, 0xFF, sizeof(uint32_t));
                    if (kVkRequirements[r].holds(probe)) found[r] = Slot{s, at};
                }
            }
        }
        return found;
    }();
    return slots;
}

// The bits of the flag names a profile writes for the requirements' masks.
struct FlagBit {
    const char* name;
    uint32_t bit;
};
// The KHR spellings map to the same bits as the core names. Because the core names come first,
// RequirementInProfile reports a core name.
constexpr FlagBit kFlagBits[] = {
    {"VK_RESOLVE_MODE_SAMPLE_ZERO_BIT", VK_RESOLVE_MODE_SAMPLE_ZERO_BIT},
    {"VK_RESOLVE_MODE_AVERAGE_BIT", VK_RESOLVE_MODE_AVERAGE_BIT},
    {"VK_RESOLVE_MODE_MIN_BIT", VK_RESOLVE_MODE_MIN_BIT},
    {"VK_RESOLVE_MODE_MAX_BIT", VK_RESOLVE_MODE_MAX_BIT},
    {"VK_RESOLVE_MODE_SAMPLE_ZERO_BIT_KHR", VK_RESOLVE_MODE_SAMPLE_ZERO_BIT},
    {"VK_RESOLVE_MODE_AVERAGE_BIT_KHR", VK_RESOLVE_MODE_AVERAGE_BIT},
    {"VK_RESOLVE_MODE_MIN_BIT_KHR", VK_RESOLVE_MODE_MIN_BIT},
    {"VK_RESOLVE_MODE_MAX_BIT_KHR", VK_RESOLVE_MODE_MAX_BIT},
};

// A member's value as the answers hold it: a boolean, a number, or a list of flag names. None
// for anything else, which the file then does not tell.
std::optional<uint32_t> MemberValue(const json& value) {
    // A JSON boolean becomes 1 or 0, the form of a VkBool32 member.
    if (value.is_boolean()) return value.get<bool>() ? 1u : 0u;
    // Only non-negative integers that fit 32 bits count; a negative, fractional or larger number
    // is left unknown.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    // An array is a mask of flag names: ["VK_RESOLVE_MODE_AVERAGE_BIT", "VK_RESOLVE_MODE_MIN_BIT"]
    // gives the OR of both bits. An unknown name adds nothing, and an empty array gives 0.
    if (value.is_array()) {
        uint32_t bits = 0;
        for (const json& flag : value) {
            // A single non-string entry makes the whole value unknown rather than a partial mask.
            if (!flag.is_string()) return std::nullopt;
            for (const FlagBit& known : kFlagBits) {
                if (flag.get_ref<const std::string&>() == known.name) bits |= known.bit;
            }
        }
        return bits;
    }
    return std::nullopt;
}

// True when name is base exactly or base followed by "KHR" or "EXT":
// "VkPhysicalDeviceMultiviewFeaturesKHR" matches "VkPhysicalDeviceMultiviewFeatures", but a longer
// or other suffix does not.
bool NamesStructure(const std::string& name, const char* base) {
    const size_t length = std::strlen(base);
    if (name.compare(0, std::string::npos, base) == 0) return true;
    return name.size() == length + 3 && name.compare(0, length, base) == 0 &&
           (name.compare(length, 3, "KHR") == 0 || name.compare(length, 3, "EXT") == 0);
}

// The merged capability blocks a profile names: their extensions, their feature and property
// structures, and their queue families.
struct Block {
    // Tells a block that lists no extensions apart from a file that never lists them; only the
    // latter is treated as unknown.
    bool extensionsListed = false;
    std::vector<std::string> extensions;
    // The structures of every block named, in the order named: a later block's member counts
    // over an earlier one's. Pointers into the document, which outlives the block.
    using Structures = std::vector<std::pair<std::string, const json*>>;
    Structures features, properties;
    bool queueFamiliesListed = false;
    // The sum of queue family entries across every block named.
    size_t queueFamilies = 0;
};

// Throws Damaged with the JSON path and the problem, for ReadProfileDocument to report.
void Need(bool ok, const std::string& where, const char* what) {
    if (!ok) throw Damaged(where + ": " + what);
}

// Appends one block to the merged view. Its extensions may be an object, whose keys are the names,
// or an array of strings. Duplicates across blocks are kept.
void AddBlock(const json& block, const std::string& where, Block& merged) {
    Need(block.is_object(), where, "not an object");
    if (const auto e = block.find("extensions"); e != block.end()) {
        merged.extensionsListed = true;
        if (e->is_object()) {
            for (const auto& item : e->items()) merged.extensions.push_back(item.key());
        } else {
            Need(e->is_array(), where + ".extensions", "neither an object nor an array");
            for (const json& name : *e) {
                Need(name.is_string(), where + ".extensions", "holds a name that is not a string");
                merged.extensions.push_back(name.get<std::string>());
            }
        }
    }
    for (const auto& [key, target] : {std::pair<const char*, Block::Structures*>{"features", &merged.features},
                                      std::pair<const char*, Block::Structures*>{"properties", &merged.properties}}) {
        const auto section = block.find(key);
        if (section == block.end()) continue;
        Need(section->is_object(), where + "." + key, "not an object");
        for (const auto& item : section->items()) {
            Need(item.value().is_object(), where + "." + key + "." + item.key(), "not an object");
            // Keeps a pointer to the structure's body in the document; the Block must not outlive
            // the parsed json.
            target->emplace_back(item.key(), &item.value());
        }
    }
    if (const auto q = block.find("queueFamiliesProperties"); q != block.end()) {
        Need(q->is_array(), where + ".queueFamiliesProperties", "not an array");
        merged.queueFamiliesListed = true;
        // Counted only by entry; the contents of each family are not read.
        merged.queueFamilies += q->size();
    }
}

// The member of the named structure, the last block's that has it; null when none has it.
// found: whether any block has the structure at all.
const json* Member(const Block::Structures& structures, const std::string& name, const char* member, bool& found) {
    const json* value = nullptr;
    found = false;
    for (const auto& [structure, body] : structures) {
        if (structure != name) continue;
        found = true;
        // A later block overwrites the pointer, so the last block that names the member wins. A
        // structure present without the member leaves found true and the result null.
        if (const auto in = body->find(member); in != body->end()) value = &*in;
    }
    return value;
}

// "1.3.250" as Vulkan packs it; none for anything else.
std::optional<uint32_t> ApiVersionFromText(const std::string& text) {
    unsigned major = 0, minor = 0, patch = 0;
    char rest = 0;
    // The trailing %c makes sscanf return 4 when anything follows the patch number, so "1.3.250a"
    // is refused. The limits are the widths Vulkan packs: 7 bits major, 10 minor, 12 patch.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &rest) != 3 || major > 127 || minor > 1023 ||
        patch > 4095) {
        return std::nullopt;
    }
    // For example, "1.3.250" packs to (1 << 22) | (3 << 12) | 250 = 4206842.
    return VK_MAKE_API_VERSION(0, major, minor, patch);
}

// Sets one requirement's word in both answers: the value where the file tells it, false in
// `low` and every bit in `high` where it does not.
void SetWord(ProfileDevice& device, const Slot& slot, std::optional<uint32_t> value) {
    const HeldStructure& held = HeldStructures()[slot.structure];
    // An unknown value gives 0 in low and 0xFFFFFFFF in high; a known value of 1 writes 1 to both,
    // so only unknown words differ between the two answers.
    const uint32_t low = value.value_or(0), high = value.value_or(0xFFFFFFFFu);
    std::memcpy(held.bytes(device.low) + slot.offset, &low, sizeof low);
    std::memcpy(held.bytes(device.high) + slot.offset, &high, sizeof high);
}

// The device one profile describes.
ProfileDevice ReadDevice(const std::string& profileName, const json& profile, const json& capabilities) {
    // The prefix for every Damaged message about this profile, for example
    // "profiles.<name>.capabilities".
    const std::string where = "profiles." + profileName;
    Need(profile.is_object(), where, "not an object");
    ProfileDevice device;
    device.profile = profileName;
    if (const auto label = profile.find("label"); label != profile.end() && label->is_string()) {
        device.label = label->get<std::string>();
    }

    Block block;
    const auto names = profile.find("capabilities");
    Need(names != profile.end() && names->is_array(), where + ".capabilities", "not a list of capability blocks");
    // Blocks are merged in the order listed, which decides which block's member counts when
    // several give it.
    for (const json& name : *names) {
        const json* chosen = &name;
        // A list of alternatives: the device is the first of them.
        if (name.is_array()) {
            // An empty list of alternatives throws; otherwise only the first is read and the rest
            // are recorded in a note.
            Need(!name.empty(), where + ".capabilities", "holds an empty list of alternatives");
            chosen = &name.front();
            device.notes.push_back("of " + std::to_string(name.size()) + " alternative capability blocks, the first (" +
                                   (chosen->is_string() ? chosen->get<std::string>() : std::string("?")) + ") is read");
        }
        Need(chosen->is_string(), where + ".capabilities", "names a block by something that is not a string");
        const std::string blockName = chosen->get<std::string>();
        const auto found = capabilities.find(blockName);
        // A name absent from the document's "capabilities" object throws, so a profile is never
        // read from part of its blocks.
        Need(found != capabilities.end(), where + ".capabilities", "names a capability block the file does not hold");
        AddBlock(*found, "capabilities." + blockName, block);
    }

    // Both answers are marked as if the probe had run through queue family enumeration with
    // properties fetched.
    for (VkDeviceAnswers* answers : {&device.low, &device.high}) {
        answers->reached = VkStep::DeviceQueueFamilies;
        answers->propertiesQueried = true;
    }

    // The device's own properties; its name and driver version from the label where they lack.
    const auto property = [&](const char* member) {
        bool found = false;
        return Member(block.properties, "VkPhysicalDeviceProperties", member, found);
    };
    const auto unsigned32 = [&](const char* member) -> std::optional<uint32_t> {
        const json* value = property(member);
        // Anything but an unsigned integer within 32 bits is treated as absent, as if the member
        // were missing.
        if (value == nullptr || !value->is_number_unsigned() || value->get<uint64_t>() > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(value->get<uint64_t>());
    };
    std::optional<uint32_t> vendor = unsigned32("vendorID");
    std::optional<uint32_t> driverVersion = unsigned32("driverVersion");
    std::optional<uint32_t> apiVersion = unsigned32("apiVersion");
    if (const json* name = property("deviceName"); name != nullptr && name->is_string()) {
        device.name = name->get<std::string>();
    }
    const size_t driverAt = device.label.rfind(" driver ");
    if (device.name.empty() && driverAt != std::string::npos && driverAt > 0) {
        device.name = device.label.substr(0, driverAt);
        device.notes.push_back("the device name is taken from the profile's label");
    }
    if (!driverVersion && driverAt != std::string::npos) {
        // Skips the eight characters of " driver " and keeps the text up to the next space.
        const std::string text = device.label.substr(driverAt + 8);
        driverVersion = DriverVersionFromLabel(text.substr(0, text.find(' ')));
        if (driverVersion) device.notes.push_back("the driver version is taken from the profile's label");
    }
    // The top-level "api-version" is used only when the properties structure does not give
    // apiVersion.
    if (!apiVersion) {
        if (const auto text = profile.find("api-version"); text != profile.end() && text->is_string()) {
            apiVersion = ApiVersionFromText(text->get<std::string>());
            if (apiVersion) device.notes.push_back("the Vulkan version is taken from the profile's api-version");
        }
    }
    device.vendorKnown = vendor.has_value();
    device.driverVersionKnown = driverVersion.has_value();
    device.apiVersionKnown = apiVersion.has_value();
    // Unknown vendor, driver and API versions are 0 in both answers; the Known flags, not the high
    // answer, mark them as unknown.
    for (VkDeviceAnswers* answers : {&device.low, &device.high}) {
        answers->properties.vendorID = vendor.value_or(0);
        answers->properties.driverVersion = driverVersion.value_or(0);
        answers->properties.apiVersion = apiVersion.value_or(0);
        // At most one byte less than the array's size is copied.
        const size_t length = std::min(device.name.size(), size_t{VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1});
        std::memcpy(answers->properties.deviceName, device.name.data(), length);
    }

    // The extension list as the probe reads it; a file without one cannot tell what it holds,
    // so in `high` it holds every extension a requirement names.
    const bool extensionsKnown = block.extensionsListed;
    for (VkDeviceAnswers* answers : {&device.low, &device.high}) {
        answers->extensions = block.extensions;
        // When no block lists extensions, every requirement's name is added to high only, so each
        // extension requirement becomes undecidable instead of failing.
        if (!extensionsKnown && answers == &device.high) {
            for (size_t r = 0; r < kVkRequirementCount; ++r) answers->extensions.push_back(kVkRequirements[r].name);
        }
        VkEnumerationAnswer& e = answers->extensionEnumeration;
        // Recorded as a completed enumeration whose count equals what was written, so the
        // extension list reads as whole.
        e.asked = e.listed = true;
        e.count = e.written = static_cast<uint32_t>(answers->extensions.size());
    }
    const auto listed = [&](const char* extension) {
        return std::find(block.extensions.begin(), block.extensions.end(), extension) != block.extensions.end();
    };
    const bool dynamicStateListed = listed(kExtendedDynamicStateExtension);
    device.low.extendedDynamicStateChained = dynamicStateListed;
    // With no extension list, high still chains the extended dynamic state structure, because the
    // file might have it.
    device.high.extendedDynamicStateChained = dynamicStateListed || !extensionsKnown;

    // An unknown API version does not count as below 1.2, so the 1.1 and 1.2 structures are still
    // read.
    const bool belowVulkan12 = apiVersion && *apiVersion < VK_API_VERSION_1_2;
    if (belowVulkan12) {
        device.notes.push_back("a device below Vulkan 1.2 leaves the Vulkan 1.1 and 1.2 structures empty, as the probe "
                               "finds them");
    }
    const std::vector<HeldStructure>& held = HeldStructures();
    std::vector<std::vector<std::string>> readFrom(held.size());
    // Requirements without a slot read the extension list only, which has been set above.
    for (size_t r = 0; r < kVkRequirementCount; ++r) {
        const std::optional<Slot>& slot = RequirementSlots()[r];
        if (!slot) continue;
        const HeldStructure& structure = held[slot->structure];
        const char* member = kVkRequirements[r].name;
        const Block::Structures& section = structure.inProperties ? block.properties : block.features;
        std::optional<uint32_t> value;
        bool own = false;
        const json* ownValue = Member(section, structure.name, member, own);
        // The order of cases matters: a pre-1.2 device or an unlisted extension forces 0 even
        // where the file names the member.
        if (structure.sinceVulkan12 && belowVulkan12) {
            value = 0;
        } else if (slot->structure == kExtendedDynamicState && extensionsKnown && !dynamicStateListed) {
            // The probe asks for its structure only of a device that lists the extension.
            value = 0;
        } else if (own) {
            // The structure is present but lacks the member, or holds a value MemberValue refuses:
            // the value stays unknown.
            if (ownValue != nullptr) value = MemberValue(*ownValue);
        } else {
            bool found = false;
            // Every promoted structure that has the member is read in block order, so the last one
            // wins, and each name read is recorded for the note.
            for (const auto& [name, body] : section) {
                const bool promoted = std::any_of(structure.promoted.begin(), structure.promoted.end(),
                                                  [&](const char* base) { return NamesStructure(name, base); });
                const auto in = body->find(member);
                if (!promoted || in == body->end()) continue;
                value = MemberValue(*in);
                readFrom[slot->structure].push_back(name);
                found = true;
            }
            for (const TiedMember& tied : structure.tied) {
                // Only when no promoted structure gave the member and the file lists extensions is
                // the tied extension taken as the answer; without a list the value stays unknown.
                if (found || !extensionsKnown || std::strcmp(tied.member, member) != 0) continue;
                value = listed(tied.extension) ? 1u : 0u;
                readFrom[slot->structure].push_back(std::string(member) + " from " + tied.extension +
                                                    (*value ? " being listed" : " not being listed"));
            }
        }
        // Written for every slotted requirement, so a word not set from the file becomes the low
        // and high bounds.
        SetWord(device, *slot, value);
    }
    // One note per structure read from other sources, with its source names sorted and
    // deduplicated.
    for (size_t s = 0; s < held.size(); ++s) {
        if (readFrom[s].empty()) continue;
        std::vector<std::string>& from = readFrom[s];
        std::sort(from.begin(), from.end());
        from.erase(std::unique(from.begin(), from.end()), from.end());
        std::string text = std::string("no ") + held[s].name + ": its members read from ";
        for (size_t i = 0; i < from.size(); ++i) text += (i == 0 ? "" : ", ") + from[i];
        device.notes.push_back(text);
    }

    device.queueFamiliesKnown = block.queueFamiliesListed;
    // Clamped so a sum past 32 bits stays at UINT32_MAX instead of wrapping.
    const uint32_t families = static_cast<uint32_t>(std::min<size_t>(block.queueFamilies, UINT32_MAX));
    device.low.queueFamiliesQueried = device.high.queueFamiliesQueried = true;
    device.low.queueFamilyCount = block.queueFamiliesListed ? families : 0;
    // With no queue families listed, low has none and high has one, so a requirement on families
    // cannot be decided.
    device.high.queueFamilyCount = block.queueFamiliesListed ? families : 1;
    return device;
}

}  // namespace

// Finds the requirement's slot the same way ReadDevice does, so the structure and member named
// here are the ones it reads.
ProfileRequirement RequirementInProfile(size_t index) {
    ProfileRequirement found;
    const VkRequirement& requirement = kVkRequirements[index];
    const std::optional<Slot>& slot = RequirementSlots()[index];
    if (!slot) {
        // It reads the extension list alone: the extension of its name.
        found.extension = requirement.name;
        return found;
    }
    const HeldStructure& held = HeldStructures()[slot->structure];
    found.structure = held.name;
    found.inProperties = held.inProperties;
    found.member = requirement.name;
    // Extended dynamic state members also need their extension listed, since ReadDevice forces
    // them to 0 otherwise.
    if (slot->structure == kExtendedDynamicState) found.extension = kExtendedDynamicStateExtension;
    found.value = true;
    // A property is a mask in a profile: the name of the first flag that meets it on its own.
    for (const FlagBit& flag : kFlagBits) {
        if (!held.inProperties) break;
        VkDeviceAnswers probe;
        std::memcpy(held.bytes(probe) + slot->offset, &flag.bit, sizeof flag.bit);
        if (!requirement.holds(probe)) continue;
        found.value = json::array({flag.name});
        break;
    }
    return found;
}

std::optional<uint32_t> DriverVersionFromLabel(const std::string& version) {
    uint64_t part[4] = {};
    size_t count = 0;
    for (size_t at = 0;;) {
        size_t end = at;
        while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
        // Each part has 1 to 10 digits, so stoull cannot overflow. An empty string, an empty part
        // such as "1..2" or a trailing dot, or a fifth part returns none.
        if (end == at || end - at > 10 || count == 4) return std::nullopt;
        part[count++] = std::stoull(version.substr(at, end - at));
        if (end == version.size()) break;
        if (version[end] != '.') return std::nullopt;
        at = end + 1;
    }
    // Three parts pack as 10, 10 and 12 bits: "0.0.1" gives 1.
    if (count == 3 && part[0] <= 1023 && part[1] <= 1023 && part[2] <= 4095) {
        return static_cast<uint32_t>((part[0] << 22) | (part[1] << 12) | part[2]);
    }
    if (count == 4 && part[0] <= 1023 && part[1] <= 255 && part[2] <= 255 && part[3] <= 63) {
        return static_cast<uint32_t>((part[0] << 22) | (part[1] << 14) | (part[2] << 6) | part[3]);
    }
    return std::nullopt;
}

// Devices are cleared first and again on any failure, so a false return never leaves a partial
// list.
bool ReadProfileDocument(const std::string& bytes, std::vector<ProfileDevice>& devices, std::string& why) {
    devices.clear();
    // kMaxProfileBytes >> 20 gives 16, so the reason reads "larger than 16 MiB".
    if (bytes.size() > kMaxProfileBytes) {
        why = "larger than " + std::to_string(kMaxProfileBytes >> 20) + " MiB";
        return false;
    }
    json document;
    try {
        DepthLimitedBuilder builder(document);
        // A depth over kMaxDepth throws Damaged from inside the builder; a syntax error throws the
        // library's exception.
        json::sax_parse(bytes, &builder);
    } catch (const Damaged& e) {
        why = std::string("not a Vulkan profile (") + e.what() + ")";
        return false;
    } catch (const json::exception& e) {
        why = NotJsonText(e);
        return false;
    }
    try {
        if (!document.is_object()) {
            why = "not a Vulkan profile (not a JSON object)";
            return false;
        }
        const auto schema = document.find("$schema");
        const auto capabilities = document.find("capabilities");
        const auto profiles = document.find("profiles");
        // Both keys are required, and a missing "capabilities" is reported before a missing
        // "profiles".
        if (capabilities == document.end() || profiles == document.end()) {
            why = std::string("not a Vulkan profile (no \"") + (capabilities == document.end() ? "capabilities" : "profiles") +
                  "\")";
            return false;
        }
        // $schema may be absent, but if present it must be a string; its value is not checked
        // further.
        Need(schema == document.end() || schema->is_string(), "$schema", "not a string");
        Need(capabilities->is_object(), "capabilities", "not an object");
        Need(profiles->is_object(), "profiles", "not an object");
        if (profiles->empty()) {
            why = "not a Vulkan profile (no profile in \"profiles\")";
            return false;
        }
        // A Damaged throw from any one profile discards the devices already read from earlier
        // profiles.
        for (const auto& item : profiles->items()) devices.push_back(ReadDevice(item.key(), item.value(), *capabilities));
    } catch (const Damaged& e) {
        devices.clear();
        why = std::string("damaged (") + e.what() + ")";
        return false;
    } catch (const json::exception& e) {
        devices.clear();
        why = std::string("damaged (") + e.what() + ")";
        return false;
    }
    return true;
}

}  // namespace quorvel::support
