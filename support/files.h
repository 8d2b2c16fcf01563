// The files quorvel-support reads and writes (one file per platform: files_linux.cpp,
// files_win32.cpp). Inputs come from other machines and folders others may write to, and the
// tool often runs as root or an administrator: nothing here waits on a FIFO, reads a device or
// writes through a planted link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel::support {

// The file's bytes into buffer (reused from file to file), up to one byte past limit, so a
// longer file shows as one. Only a regular file is read, and it is opened without waiting:
// anything else (a FIFO, a device, a folder) is refused at once. False with the reason: the
// system's ("No such file or directory"), or what the path is ("a FIFO, not a file").
bool ReadInputFile(const std::filesystem::path& path, size_t limit, std::string& buffer, std::string& why);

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

private:
    intptr_t handle_ = -1;
    bool emptied_ = false;
};

}  // namespace quorvel::support
