// The files quorvel-support reads and writes (one file per platform: files_linux.cpp,
// files_win32.cpp). Inputs come from other machines and folders others may write to, and the
// tool often runs as root or an administrator: nothing here waits on a FIFO, reads a device or
// writes through a planted link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::support {

// What makes a file the same file under any of its names: the volume and the file's number on
// it (st_dev and st_ino on Linux, the volume serial number and the file index on Windows).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// The identity of the file a path names (a link followed, as a read follows it); false when
// there is none to be had. Only looked at: nothing is read, and a file another program holds
// without sharing is still identified.
bool IdentifyFile(const std::filesystem::path& path, FileIdentity& identity);

// One name in a folder and what it names. A link to a folder (a junction on Windows) is kept
// apart so that no walk follows it; a link to anything else counts as what it points at would
// be read as: a file.
struct FolderEntry {
    enum class Kind { File, Folder, LinkedFolder };
    std::filesystem::path name;
    Kind kind = Kind::File;
    // Listed as a regular file of its own (no link): what a look at the name before opening it
    // would tell, without the look.
    bool regular = false;
};

// Every name in the folder (not "." or ".."), in the order the system lists them. The folder is
// open only while it is listed, so a walk holds no handle per level of depth. False with the
// system's reason when it cannot be listed.
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, std::string& why);

// The file's bytes into buffer (reused from file to file), up to one byte past limit, so a
// longer file shows as one. Only a regular file is read, and it is opened without waiting:
// anything else (a FIFO, a device, a folder) is refused at once. False with the reason: the
// system's ("No such file or directory"), or what the path is ("a FIFO, not a file").
// listedRegular: the folder's listing said it is a regular file (FolderEntry::regular), so
// the look that keeps a device from being opened at all is already taken.
bool ReadInputFile(const std::filesystem::path& path, size_t limit, std::string& buffer, std::string& why,
                   bool listedRegular = false);

// How many processors this process may run on (its affinity, not the machine's count); at
// least one.
size_t UsableProcessors();

// A file the tool writes, as quorvel writes its report: a link at the name is never followed,
// only a regular file is written (a FIFO or device is refused at once), and a file another
// program holds (locked on Linux, open on Windows) is left alone. Open checks and holds the
// file; the first Write empties it, so that what was there stays until there is something to
// replace it with. Every failure comes with the system's reason.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::filesystem::path& path, std::string& why);
    bool Write(const std::string& bytes, std::string& why);
    // Writes what is still buffered by the system's close; its failure is a write's.
    bool Close(std::string& why);
    // The identity of the open file, so that a walk leaves it out of what it reads.
    bool Identify(FileIdentity& identity) const;

private:
    intptr_t handle_ = -1;
    bool emptied_ = false;
};

}  // namespace quorvel::support
