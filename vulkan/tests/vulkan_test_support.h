// Helpers shared by the Vulkan tests: the report text a test produced, and settings as the
// defaults have them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "app/platform_scripted.h"
#include "settings/settings.h"

namespace quorvel::testing {

// The report written since the last scripted::Reset(), with line ends as the code writes them.
inline std::string ReportText() {
    std::string text = scripted::ReportFile().inheritedOutput;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

inline void SetDefaultSettings(SupportSettings& s) {
    s.version = 3;
    s.allowGlNvidia = s.allowGlAmd = true;
    s.allowGlIntel = false;
    s.allowVkNvidia = s.allowVkAmd = true;
    s.allowVkIntel = false;
    s.glNvDriverDate = 20211026;
    s.glAmdDriverDate = 20211203;
    s.glIntelDriverDate = 20210820;
    s.vkNvDriverDate = 20220210;
    s.vkAmdDriverDate = 20220428;
    s.vkIntelDriverDate = 20220601;
}

inline std::vector<VkExtensionProperties> Records(const std::vector<std::string>& names) {
    std::vector<VkExtensionProperties> records(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        std::memcpy(records[i].extensionName, names[i].c_str(), std::min(names[i].size() + 1, size_t{VK_MAX_EXTENSION_NAME_SIZE}));
    }
    return records;
}

}  // namespace quorvel::testing
