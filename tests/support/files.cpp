/*
 * Helps tests lay out folders and files on disk and read back what a program wrote. TempDir owns a
 * fresh folder under /tmp and removes it, with RemoveTree, when it is destroyed or assigned over.
 * The write and link helpers create missing parent folders first. Failures come back as false or
 * an empty result, since the filesystem calls here report through error codes.
 */
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace quorvel::test_support {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder this object owned is removed before it takes over the other one.
        if (!path_.empty()) RemoveTree(path_);
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

bool MakeDirs(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    // Success means a folder is actually there afterwards, whether it was just made or already
    // existed.
    return !error && fs::is_directory(path, error);
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // A test may have taken the rights away from a folder to make a read fail; give them back
    // so that the folder can go. Symbolic links are never followed.
    if (fs::is_directory(fs::symlink_status(path, error))) {
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(path.c_str(), 0755);
    }
    fs::remove_all(path, error);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    const size_t slash = path.rfind('/');
    // A path with no slash, or only a leading one, makes no folders.
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // Closing first flushes the stream, so a failed write shows in the returned state.
    return static_cast<bool>(out);
}

bool MakeLink(const std::string& target, const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

std::vector<std::string> ReportFiles(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // More than 12 characters are needed, so the 8-character prefix and the 4-character suffix
        // leave at least one character between them; "quorvel_.txt" itself is skipped.
        if (name.size() > 12 && name.compare(0, 8, "quorvel_") == 0 && name.compare(name.size() - 4, 4, ".txt") == 0) {
            found.push_back(entry.path().string());
        }
    }
    // Sorted so that equal trees list in the same order whatever order the folder yields.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace quorvel::test_support
