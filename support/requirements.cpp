/*
 * Builds quorvel's Vulkan requirements in two forms for outside tools, both read from the same
 * requirements table through RequirementInProfile. RequirementsText writes one aligned row per
 * requirement in table order. RequirementsProfileDocument gathers the same rows into a Vulkan
 * Profiles JSON document. Both end with BeyondAProfile's sentence about the rules a profile cannot
 * state, so the two forms describe the same limits.
 */
#include "support/requirements.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/vendor.h"
#include "support/explain.h"
#include "support/vulkan_profile.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel::support {

// The profile's name and the name of its single capabilities block; the document uses the block
// name both as a key under "capabilities" and inside the profile's own list.
const char* const kRequirementsProfile = "VP_QUORVEL_minimum_device";
const char* const kRequirementsBlock = "quorvel_minimum_device";

namespace {

// The schema vulkaninfo writes its profiles against.
constexpr const char* kProfilesSchema = "https://schema.khronos.org/vulkan/profiles-0.8-latest.json";

// Splits a packed Vulkan version with the standard macros and ignores the variant bits, so a
// Vulkan 1.3 version gives "1.3.0".
std::string VersionText(uint32_t version) {
    return std::to_string(VK_API_VERSION_MAJOR(version)) + "." + std::to_string(VK_API_VERSION_MINOR(version)) + "." +
           std::to_string(VK_API_VERSION_PATCH(version));
}

// What a run decides besides the capabilities, which a profile has no way to say.
std::string BeyondAProfile() {
    std::vector<std::string> versions;
    // Only vendors with a minimum Vulkan driver version appear in the versions list, but every
    // vendor in the table appears in the vendors list.
    for (const VendorInfo& vendor : kVendorTable) {
        if (const std::optional<uint32_t> minimum = MinimumVkDriverVersion(vendor.code)) {
            versions.push_back(NarrowUtf8(vendor.allowKeyName) + " " + VkDriverVersionText(vendor.code, *minimum));
        }
    }
    std::vector<std::string> vendors;
    for (const VendorInfo& vendor : kVendorTable) vendors.push_back(NarrowUtf8(vendor.allowKeyName));
    return "A profile cannot express quorvel's other rules: the vendor (" + ListText(vendors) +
           ", each as the settings allow it), the vendor's oldest driver version (" + ListText(versions) +
           "), the driver date the settings require, and device-local memory (a heap above " +
           std::to_string(kVkDeviceLocalHeapMinimumMiB) + " MiB).";
}

}  // namespace

std::string RequirementsText() {
    std::string text = "quorvel's Vulkan requirements, in the order a run tests them (its instance asks for Vulkan " +
                       VersionText(kVkInstanceApiVersion) + "):\n";
    // The widest name sets the column where the "where" text starts: with names "a" and "abcd",
    // the width is 4, so "a" is followed by 4 - 1 + 2 = 5 spaces.
    size_t width = 0;
    for (size_t r = 0; r < kVkRequirementCount; ++r) width = std::max(width, std::string(kVkRequirements[r].name).size());
    for (size_t r = 0; r < kVkRequirementCount; ++r) {
        const ProfileRequirement in = RequirementInProfile(r);
        std::string number = std::to_string(r + 1);
        std::string name = kVkRequirements[r].name;
        std::string where;
        // An empty structure means the requirement is met by the device listing an extension, not
        // by a feature member. A value that is an array contributes its first element as the text
        // after "has".
        if (in.structure.empty()) {
            where = "listed among the device's extensions";
        } else {
            where = in.structure + (in.value.is_array() ? " has " + in.value.front().get<std::string>() : "");
            if (!in.extension.empty()) where += " (asked only of a device listing " + in.extension + ")";
        }
        // Numbers are right-aligned in two columns, so 3 is written as " 3" and 12 as "12". A
        // table of 100 or more rows would break the alignment.
        text += std::string(number.size() < 2 ? " " : "") + number + "  " + name + std::string(width - name.size() + 2, ' ') +
                where + "\n";
    }
    return text + BeyondAProfile() + "\n";
}

std::string RequirementsProfileDocument() {
    // ordered_json keeps insertion order, so structures and members appear in the document in
    // table order.
    nlohmann::ordered_json extensions = nlohmann::ordered_json::object();
    nlohmann::ordered_json features = nlohmann::ordered_json::object();
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (size_t r = 0; r < kVkRequirementCount; ++r) {
        const ProfileRequirement in = RequirementInProfile(r);
        // Each extension gets the value 1. A requirement with no structure stops here and adds
        // only its extension.
        if (!in.extension.empty()) extensions[in.extension] = 1;
        if (in.structure.empty()) continue;
        (in.inProperties ? properties : features)[in.structure][in.member] = in.value;
    }
    nlohmann::ordered_json block = {{"extensions", extensions}, {"features", features}};
    // The "properties" key appears only when at least one requirement reads a property structure.
    if (!properties.empty()) block["properties"] = properties;
    const nlohmann::ordered_json profile = {
        {"version", 1},
        {"api-version", VersionText(kVkInstanceApiVersion)},
        {"label", "quorvel's minimum Vulkan device"},
        {"description", "The device extensions and features every Vulkan device needs for quorvel to find it "
                        "supported. " + BeyondAProfile()},
        {"contributors", nlohmann::ordered_json::object()},
        {"capabilities", {kRequirementsBlock}}};
    const nlohmann::ordered_json document = {{"$schema", kProfilesSchema},
                                             {"capabilities", {{kRequirementsBlock, block}}},
                                             {"profiles", {{kRequirementsProfile, profile}}}};
    // The document is indented by four spaces and ends with a line end.
    return document.dump(4) + "\n";
}

}  // namespace quorvel::support
