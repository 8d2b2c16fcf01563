// Files and folders for tests that lay out trees and read what a program wrote.
#pragma once

#include <string>
#include <vector>

namespace quorvel::test_support {

// A new folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    // prefix: how the folder's name starts, so that a leftover tells which test made it.
    explicit TempDir(const std::string& prefix = "quorvel-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string File(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Creates the folder and every missing folder above it.
bool MakeDirs(const std::string& path);
// Removes a file, a symbolic link (not what it points to) or a whole folder.
void RemoveTree(const std::string& path);

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes the bytes as they are, making the folders above the file first.
bool WriteFile(const std::string& path, const std::string& bytes);
// A symbolic link at path to target (taken as it is, relative targets included), making the
// folders above it first.
bool MakeLink(const std::string& target, const std::string& path);
// Copies a file with its permission bits (an executable stays one).
bool CopyFile(const std::string& from, const std::string& to);

// The reports a run left in a folder ("quorvel_*.txt"), as full paths in name order.
std::vector<std::string> ReportFiles(const std::string& dir);

}  // namespace quorvel::test_support
