// Helpers shared by the Vulkan tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace quorvel::testing {

// Extension records as a driver fills them, one per name.
inline std::vector<VkExtensionProperties> Records(const std::vector<std::string>& names) {
    std::vector<VkExtensionProperties> records(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        std::memcpy(records[i].extensionName, names[i].c_str(), std::min(names[i].size() + 1, size_t{VK_MAX_EXTENSION_NAME_SIZE}));
    }
    return records;
}

}  // namespace quorvel::testing
