// A device as a Vulkan Profiles document describes it: what `vulkaninfo --json` writes, and the
// older form the public hardware database exports. Each profile of the document is read into
// the answers the live probe gathers (vulkan_answers.h), so that the run's own rules judge it.
// A file tells less than a machine: what it does not say is kept apart, never guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vulkan/vulkan_answers.h"

namespace quorvel::support {

// A profile file is read up to this size, as a report is.
constexpr size_t kMaxProfileBytes = 16u << 20;

struct ProfileDevice {
    std::string profile;  // its name among the document's profiles
    std::string label;
    std::string name;  // the device's name, as the file writes it (UTF-8)
    // The device as the probe would have found it, every step done. A value the file cannot
    // tell is false (or zero) in `low` and true (every bit) in `high`; a requirement that holds
    // in `low` holds, one that fails in `high` fails, and one that differs cannot be told.
    VkDeviceAnswers low, high;
    bool vendorKnown = false;
    bool driverVersionKnown = false;
    bool apiVersionKnown = false;
    bool queueFamiliesKnown = false;
    // Where the older form was read as the probe sees a device, in plain words.
    std::vector<std::string> notes;
};

// The devices of every profile in the document, in its order. False with the reason: "not
// JSON (at byte 12)", "not a Vulkan profile (no capabilities)", "damaged (...)".
bool ReadProfileDocument(const std::string& bytes, std::vector<ProfileDevice>& devices, std::string& why);

// How one capability requirement (kVkRequirements, by index) stands in a profile: the extension
// the device must list, the structure and member that must hold the value that meets it.
struct ProfileRequirement {
    std::string extension;  // empty when it reads no extension
    std::string structure;  // "VkPhysicalDeviceVulkan12Features"; empty when it reads none
    bool inProperties = false;
    std::string member;
    nlohmann::json value;  // true, or the flag names that meet it
};
ProfileRequirement RequirementInProfile(size_t index);

// A driver version as a profile's label writes it, "511.79.0.0" or "0.0.1", packed as the
// device reports it: four parts in NVIDIA's packing, three in Vulkan's standard one.
std::optional<uint32_t> DriverVersionFromLabel(const std::string& version);

}  // namespace quorvel::support
