// Temporary folders, whole-file helpers and report capture for the settings tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/scripted/platform_scripted.h"
#include "report/report.h"
#include "common/text.h"
#include "tests/support/files.h"

namespace quorvel::settings_test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("quorvel-settings") {}
};

using test_support::ReadFile;
using test_support::WriteFile;

// For failure messages.
inline std::string Narrow(const std::wstring& text) { return NarrowUtf8(text); }

inline bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// The report's bytes for text written with plain line feeds.
inline std::string ReportBytes(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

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

}  // namespace quorvel::settings_test
