// The settings file on Linux: an INI text file read by quorvel itself, in UTF-8 (or in UTF-16
// with a byte-order mark, as a file copied from Windows may be), replaced as a whole on every
// write so that a crash or a full disk never leaves half of it behind.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/new_file_mode.h"
#include "common/process_state_linux.h"
#include "common/text.h"
#include "settings/ini_text.h"
#include "settings/profile.h"
#include "settings/settings_file.h"

namespace quorvel {

namespace {

// A settings file is a few hundred bytes. Anything far larger (or endless, like a device) is
// not one: it is neither read nor replaced.
constexpr size_t kMaxFileSize = 16u << 20;

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome ReadWholeFile(const std::string& path, std::string& text, struct stat& info) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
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

// Creates a new file beside path under a name nobody else holds (O_EXCL), so that the
// finished text can be renamed over path in one step. It has the mode of every file the program
// makes: a settings file where there was none is read by the runs of every user (often root),
// and only its owner may change it. Until FinishTemporary, a signal that ends the program
// removes it.
int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 100) name.resize(100);  // keeps the temporary name within NAME_MAX
    const std::string stem = folder + "." + name + "." + std::to_string(::getpid()) + ".";
    // No signal between the file's making and its note here: it would be left behind.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + std::to_string(attempt) + ".tmp";
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kNewFileMode);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd >= 0) {
        LinuxProcess().unfinishedSettingsFile.store(tempPath.c_str());
    } else {
        tempPath.clear();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fd;
}

// The temporary file is renamed or removed: a signal no longer needs to remove it. Where a
// signal's handler on another thread has already taken it, that handler is ending the program:
// this thread waits for that end rather than let the name it reads go.
void FinishTemporary() {
    if (LinuxProcess().unfinishedSettingsFile.exchange(nullptr) != nullptr) return;
    for (;;) ::pause();
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Replaces the file at path by one holding bytes, or leaves it untouched. A file that was
// there keeps its owner, group and mode; where the new file cannot have them, the old one stays.
bool ReplaceFile(const std::string& path, const std::string& bytes, const struct stat* old) {
    std::string tempPath;
    const int fd = CreateTemporaryBeside(path, tempPath);
    if (fd < 0) return false;
    bool ok = true;
    if (old != nullptr) {
        struct stat made {};
        ok = ::fstat(fd, &made) == 0;
        if (ok && (made.st_uid != old->st_uid || made.st_gid != old->st_gid)) {
            ok = ::fchown(fd, old->st_uid, old->st_gid) == 0;
        }
        // After the owner: a change of owner clears the set-id bits.
        ok = ok && ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tempPath.c_str());
    FinishTemporary();
    if (!ok) return false;
    SyncFolderOf(path);
    return true;
}

// What sits at a settings path.
struct Found {
    enum class Kind { Missing, DanglingLink, Unusable, File } kind = Kind::Missing;
    std::string target;  // the regular file itself: a link's target, so that the link stays
    struct stat info {};
    std::string bytes;
    // Write permission for the running user, and some write permission bit at all: a file
    // without any is kept as it is even by the superuser, as Windows keeps a read-only file.
    bool writable = false;
};

bool IsAbsent(int error) { return error == ENOENT || error == ENOTDIR; }

Found Examine(const std::string& path) {
    Found found;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        found.kind = IsAbsent(errno) ? Found::Kind::Missing : Found::Kind::Unusable;
        return found;
    }
    found.target = path;
    if (S_ISLNK(entry.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            found.kind = IsAbsent(errno) ? Found::Kind::DanglingLink : Found::Kind::Unusable;
            return found;
        }
        found.target = resolved;
        std::free(resolved);
    }
    switch (ReadWholeFile(found.target, found.bytes, found.info)) {
    case ReadOutcome::Missing: found.kind = Found::Kind::Missing; return found;
    case ReadOutcome::Failed: found.kind = Found::Kind::Unusable; return found;
    case ReadOutcome::Read: break;
    }
    found.kind = Found::Kind::File;
    found.writable = (found.info.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, found.target.c_str(), W_OK, AT_EACCESS) == 0;
    return found;
}

// The file's text is handled as UTF-8. A UTF-16 file (byte-order mark FF FE or FE FF) is
// turned into the generalised UTF-8 that also encodes lone surrogates, so that every code
// unit comes back as it was when the text is turned back into UTF-16.
enum class Encoding { Utf8, Utf16Le, Utf16Be };

Encoding EncodingOf(const std::string& bytes) {
    if (bytes.size() >= 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[0]);
        const unsigned char b = static_cast<unsigned char>(bytes[1]);
        if (a == 0xFF && b == 0xFE) return Encoding::Utf16Le;
        if (a == 0xFE && b == 0xFF) return Encoding::Utf16Be;
    }
    return Encoding::Utf8;
}

// False for UTF-16 of an odd number of bytes: a file that is not what it claims to be.
bool TextOf(const std::string& bytes, Encoding encoding, std::string& text) {
    if (encoding == Encoding::Utf8) {
        text = bytes;
        return true;
    }
    if (bytes.size() % 2 != 0) return false;
    const bool little = encoding == Encoding::Utf16Le;
    const auto unit = [&](size_t i) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]);
        const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<uint32_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    };
    text.clear();
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(text, cp);
    }
    return true;
}

std::string BytesOf(const std::string& text, Encoding encoding) {
    if (encoding == Encoding::Utf8) return text;
    const bool little = encoding == Encoding::Utf16Le;
    std::string bytes;
    bytes.reserve(text.size() * 2);
    const auto put = [&](uint32_t u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    };
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        if (!DecodeUtf8(text, i, cp, length, true)) cp = 0xFFFD;  // never made by TextOf
        i += length;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return bytes;
}

std::vector<std::pair<std::string, std::string>> NarrowEntries(const profile::Entries& entries) {
    std::vector<std::pair<std::string, std::string>> narrow;
    narrow.reserve(entries.size());
    for (const auto& entry : entries) narrow.emplace_back(NarrowUtf8(entry.first), NarrowUtf8(entry.second));
    return narrow;
}

}  // namespace

namespace profile {

bool WriteValues(const std::wstring& path, const std::wstring& section, const Entries& entries) {
    if (path.empty()) return false;
    const std::string bytesPath = PathBytes(path);
    const Found found = Examine(bytesPath);
    switch (found.kind) {
    case Found::Kind::Missing:
        return ReplaceFile(bytesPath, IniAssign(std::string(), NarrowUtf8(section), NarrowEntries(entries)), nullptr);
    case Found::Kind::DanglingLink:  // counts as no file, and is left as it is
    case Found::Kind::Unusable:      // would lose whatever else it holds
        return false;
    case Found::Kind::File: break;
    }
    if (!found.writable || !SettingsBytesAreText(found.bytes)) return false;
    const Encoding encoding = EncodingOf(found.bytes);
    std::string text;
    if (!TextOf(found.bytes, encoding, text)) return false;
    const std::string bytes = BytesOf(IniAssign(text, NarrowUtf8(section), NarrowEntries(entries)), encoding);
    // Nothing to change: no new file, no sync.
    if (bytes == found.bytes) return true;
    return ReplaceFile(found.target, bytes, &found.info);
}

}  // namespace profile

std::wstring ExecutablePathFromLink(const char* link) {
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
    const std::string bytes(path, static_cast<size_t>(n));
    // The link names the executable as it was started. When that name no longer leads to the
    // very file that runs (deleted, and shown with " (deleted)" behind it, or replaced), the
    // executable's place cannot be told.
    struct stat running {};
    struct stat named {};
    if (::stat(link, &running) != 0 || ::stat(bytes.c_str(), &named) != 0) return {};
    if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return {};
    return PathFromBytes(bytes);
}

SettingsAnswers GatherSettings(const std::wstring& path) {
    SettingsAnswers answers;
    if (path.empty()) return answers;
    answers.path = path;
    Found found = Examine(PathBytes(path));
    switch (found.kind) {
    case Found::Kind::Missing:
    case Found::Kind::DanglingLink: answers.state = SettingsFileState::Missing; return answers;
    case Found::Kind::Unusable: answers.state = SettingsFileState::Unreadable; return answers;
    case Found::Kind::File: break;
    }
    std::string text;
    if (!SettingsBytesAreText(found.bytes) || !TextOf(found.bytes, EncodingOf(found.bytes), text)) {
        answers.state = SettingsFileState::Unreadable;
        return answers;
    }
    answers.state = found.writable ? SettingsFileState::Read : SettingsFileState::ReadOnly;
    const std::string section = NarrowUtf8(kSettingsSection);
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        std::string value;
        if (!IniLookup(text, section, NarrowUtf8(SettingsKeyTable[row].name), value)) continue;
        std::wstring wide = WidenUtf8(value);
        if (wide.size() > profile::kMaxValueLength) wide.resize(profile::kMaxValueLength);
        answers.texts[row] = std::move(wide);
    }
    answers.bytes = std::move(found.bytes);
    return answers;
}

DecimalSet PlatformDecimalSet() { return DecimalSet::Ascii; }

bool DeleteSettingsFile(const std::wstring& path, const std::string& decidedBytes) {
    if (path.empty()) return false;
    const std::string bytesPath = PathBytes(path);
    const Found found = Examine(bytesPath);
    // Gone already: another run kept and deleted it, and the save recreates it.
    if (found.kind == Found::Kind::Missing) return true;
    if (found.kind != Found::Kind::File || !found.writable) return false;
    // Changed since the load (another run's save, an administrator's edit): not what was decided on.
    if (found.bytes != decidedBytes) return false;
    // The copy goes beside the real file, where the administrator edits it, and is renamed into
    // place: whatever was planted at the copy's name is replaced, never written through.
    if (!ReplaceFile(found.target + NarrowUtf8(kSettingsCopySuffix), found.bytes, &found.info)) return false;
    // A link stays a link: its target is emptied, and the save fills it again.
    if (found.target != bytesPath) return ReplaceFile(found.target, std::string(), &found.info);
    return ::unlink(bytesPath.c_str()) == 0 || errno == ENOENT;
}

void RemoveUnfinishedSettingsFile() {
    if (const char* path = LinuxProcess().unfinishedSettingsFile.exchange(nullptr)) ::unlink(path);
}

bool SaveSettings(const std::wstring& path, const SettingsValues& values) {
    return profile::WriteValues(path, kSettingsSection, SettingsEntries(values));
}

}  // namespace quorvel
