// What a run shows and writes for the default settings, as every test that expects them spells
// them out: literally, so that a changed default fails here instead of changing the expectation.
#pragma once

#include <string>

namespace quorvel::test_support {

// The settings block for the defaults, as the report shows it.
inline std::string DefaultSettingsBlock() {
    return "Reading config file...\n"
           "version = 3\n"
           "Allow GL NVIDIA = 1\n"
           "Allow GL AMD = 1\n"
           "Allow GL Intel = 0\n"
           "Allow VK NVIDIA = 1\n"
           "Allow VK AMD = 1\n"
           "Allow VK Intel = 0\n"
           "GL NV driver date = 20211026\n"
           "GL AMD driver date = 20211203\n"
           "GL Intel driver date = 20210820\n"
           "VK NV driver date = 20220210\n"
           "VK AMD driver date = 20220428\n"
           "VK Intel driver date = 20220601\n"
           "\n";
}

// The file a run writes when it started without one.
inline std::string DefaultSettingsFile() {
    return "[quorvel]\n"
           "version=3\n"
           "Allow GL NVIDIA=1\n"
           "Allow GL AMD=1\n"
           "Allow GL Intel=0\n"
           "Allow VK NVIDIA=1\n"
           "Allow VK AMD=1\n"
           "Allow VK Intel=0\n"
           "GL NV driver date=20211026\n"
           "GL AMD driver date=20211203\n"
           "GL Intel driver date=20210820\n"
           "VK NV driver date=20220210\n"
           "VK AMD driver date=20220428\n"
           "VK Intel driver date=20220601\n";
}

}  // namespace quorvel::test_support
