// quorvel-support's files on Linux.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/files.h"

namespace quorvel::support {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// What a path that is no regular file is, in the words of the refusal.
std::string NotAFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
    return "not a regular file";
}

constexpr const char* kSecondName = "a file with another name, which is not written through";

// Whether the open descriptor is a regular file; false with what it is instead.
bool IsRegularFile(int fd, std::string& why) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        why = Reason(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = NotAFile(info.st_mode);
        return false;
    }
    return true;
}

FileIdentity IdentityOf(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

bool IdentifyFile(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = IdentityOf(info);
    return true;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::string& why) {
    entries.clear();
    DIR* const listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        why = Reason(errno);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                why = Reason(errno);
                ok = false;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{std::filesystem::path(std::string(name)), FolderEntry::Kind::File};
        unsigned char type = entry->d_type;
        struct stat info;
        // Some file systems do not say; and a link is told by what it points at.
        if (type == DT_UNKNOWN && ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        found.regular = type == DT_REG;
        if (type == DT_DIR) {
            found.kind = FolderEntry::Kind::Folder;
        } else if (type == DT_LNK && ::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
            found.kind = FolderEntry::Kind::LinkedFolder;
        }
        entries.push_back(std::move(found));
    }
    ::closedir(listing);
    return ok;
}

bool ReadInputFile(const std::filesystem::path& path, size_t limit, std::string& buffer, std::string& why,
                   bool listedRegular) {
    buffer.clear();
    // A name not listed as a regular file is looked at before it is opened, so that no device
    // is even opened (an open may start one); a folder's listing has told it already. Then
    // once more through the descriptor, in case the name was swapped in between. O_NONBLOCK
    // keeps a FIFO's open from waiting for a writer.
    if (!listedRegular) {
        struct stat look;
        if (::stat(path.c_str(), &look) != 0) {
            why = Reason(errno);
            return false;
        }
        if (!S_ISREG(look.st_mode)) {
            why = NotAFile(look.st_mode);
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    struct stat info;
    bool ok = true;
    if (::fstat(fd, &info) != 0) {
        why = Reason(errno);
        ok = false;
    } else if (!S_ISREG(info.st_mode)) {
        why = NotAFile(info.st_mode);
        ok = false;
    }
    // The whole file in one read where its size is known: one byte more than it holds is asked
    // for, so that a short read is its end. A file that grows meanwhile, or one a file system
    // hands out in pieces, is read on until its end or one byte past the limit.
    const size_t expected = ok ? std::min(static_cast<size_t>(info.st_size), limit) + 1 : 0;
    if (ok) buffer.resize(std::max<size_t>(expected, 1));
    size_t done = 0;
    while (ok && done <= limit) {
        if (done == buffer.size()) buffer.resize(std::min(limit + 1, buffer.size() * 2));
        const ssize_t n = ::read(fd, &buffer[done], buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Reason(errno);
            ok = false;
        }
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        if (done < expected && done == static_cast<size_t>(info.st_size)) break;
    }
    buffer.resize(ok ? done : 0);
    ::close(fd);
    return ok;
}

size_t UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

bool OutputFile::Identify(FileIdentity& identity) const {
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return false;
    identity = IdentityOf(info);
    return true;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OutputFile::Open(const std::filesystem::path& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        // A link, or a FIFO without a reader, is named for what it is rather than by the
        // system's words for the refusal (ELOOP, ENXIO).
        struct stat entry;
        why = ::lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode) ? NotAFile(entry.st_mode) : Reason(error);
        return false;
    }
    // Written (and emptied) only once it is known to be a regular file of this one name that
    // this program holds alone: a hard link planted at the name would have its target written.
    bool ok = IsRegularFile(fd, why);
    struct stat info;
    if (ok && ::fstat(fd, &info) != 0) {
        why = Reason(errno);
        ok = false;
    } else if (ok && info.st_nlink != 1) {
        why = kSecondName;
        ok = false;
    }
    if (ok && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? "in use: another program holds its lock" : Reason(errno);
        ok = false;
    }
    const int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
    if (ok && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        why = Reason(errno);
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = fd;
    emptied_ = false;
    return true;
}

bool OutputFile::Write(const std::string& bytes, std::string& why) {
    if (!emptied_ && ::ftruncate(static_cast<int>(handle_), 0) != 0) {
        why = Reason(errno);
        return false;
    }
    emptied_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? Reason(errno) : Reason(EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Close(std::string& why) {
    if (handle_ < 0) return true;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        why = Reason(errno);
        return false;
    }
    return true;
}

}  // namespace quorvel::support
