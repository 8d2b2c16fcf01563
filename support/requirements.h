// quorvel's Vulkan requirements for others' tools: the table of capability requirements as text,
// and as a Vulkan Profiles document that the Khronos profile tools can check a device against
// or emulate. Both come from the one requirements table (vulkan_rules.h).
#pragma once

#include <string>

namespace quorvel::support {

// The requirements in the order a run tests them, with where each is read from, then the
// rules no profile can express.
std::string RequirementsText();

// One profile, named by kRequirementsProfile, with the extensions and feature members every
// device must offer and the Vulkan version quorvel's instance asks for.
std::string RequirementsProfileDocument();
extern const char* const kRequirementsProfile;
extern const char* const kRequirementsBlock;

}  // namespace quorvel::support
