// Temporary folders, whole-file helpers and report capture for the settings tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/platform_scripted.h"
#include "app/report.h"
#include "app/text.h"

namespace quorvel::settings_test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvel-settings-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
            (void)!std::system(command.c_str());
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// For failure messages.
inline std::string Narrow(const std::wstring& text) { return NarrowUtf8(text); }

inline bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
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

// Sends the report to a scripted file of its own and gives back what reached it.
class ReportCapture {
public:
    ReportCapture() { OpenReportStream(L"capture.txt"); }
    ~ReportCapture() { CloseReportStream(); }
    std::string Bytes() const { return scripted::Current().files[L"capture.txt"]; }
};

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
