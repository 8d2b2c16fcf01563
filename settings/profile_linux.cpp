// The settings file on Linux: an INI text file in UTF-8, replaced as a whole on every write
// so that a crash or a full disk never leaves half of it behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "settings/ini_text.h"
#include "settings/profile.h"

namespace quorvel::profile {
namespace {

// A settings file is a few hundred bytes. Anything far larger (or endless, like a device) is
// not one: it is neither read nor replaced.
constexpr size_t kMaxFileSize = 16u << 20;

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    // Sized from the start: a large file is then read without growing the text over and over.
    if (info.st_size > 0) text.reserve(std::min(static_cast<size_t>(info.st_size), kMaxFileSize) + 1);
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxFileSize) {
            ::close(fd);
            text.clear();
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Read;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A settings file that is a symbolic link is kept a link: its target is the file replaced.
std::string ResolveLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Creates a new file beside path under a name nobody else holds (O_EXCL), so that the
// finished text can be renamed over path in one step.
int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 100) name.resize(100);  // keeps the temporary name within NAME_MAX
    const std::string stem = folder + "." + name + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + std::to_string(attempt) + ".tmp";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    tempPath.clear();
    return -1;
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Replaces the file at path by one holding text, or leaves it untouched.
bool ReplaceFile(const std::string& path, const std::string& text, const struct stat* old) {
    std::string tempPath;
    const int fd = CreateTemporaryBeside(path, tempPath);
    if (fd < 0) return false;
    bool ok = true;
    if (old != nullptr) ok = ::fchmod(fd, old->st_mode & 07777) == 0 || errno == EPERM;
    ok = ok && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

}  // namespace

std::wstring ReadValue(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                       const std::wstring& defaultText) {
    if (path.empty()) return defaultText;
    std::string text;
    if (ReadWholeFile(NarrowUtf8(path), text) != ReadOutcome::Read) return defaultText;
    std::string value;
    if (!IniLookup(text, NarrowUtf8(section), NarrowUtf8(key), value)) return defaultText;
    std::wstring wide = WidenUtf8(value);
    if (wide.size() > kMaxValueLength) wide.resize(kMaxValueLength);
    return wide;
}

bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries) {
    if (path.empty()) return false;
    const std::string target = ResolveLink(NarrowUtf8(path));
    std::string text;
    struct stat old {};
    const ReadOutcome outcome = ReadWholeFile(target, text);
    // A file that exists but cannot be read would lose whatever else it holds: leave it.
    if (outcome == ReadOutcome::Failed) return false;
    const bool existed = outcome == ReadOutcome::Read && ::stat(target.c_str(), &old) == 0;

    std::vector<std::pair<std::string, std::string>> narrow;
    narrow.reserve(entries.size());
    for (const auto& entry : entries) narrow.emplace_back(NarrowUtf8(entry.first), NarrowUtf8(entry.second));
    return ReplaceFile(target, IniAssign(text, NarrowUtf8(section), narrow), existed ? &old : nullptr);
}

bool RemoveFile(const std::wstring& path) {
    if (path.empty()) return false;
    return ::unlink(NarrowUtf8(path).c_str()) == 0 || errno == ENOENT;
}

}  // namespace quorvel::profile
