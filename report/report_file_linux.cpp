// The report file on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/new_file_mode.h"
#include "common/text.h"
#include "report/report_file.h"

namespace quorvel::report_file {
namespace {

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The report's name is predictable to the minute and often lies in a folder others may write
// to, while the program often runs as root. So the name is never followed through a link, a
// FIFO or device there cannot block or receive the report, a hard link there (another file by
// a second name, where the kernel does not forbid making one) is not emptied, and a run that
// finds another run still writing the file leaves it alone (as the no-sharing open does on
// Windows). The file is emptied only once it is known to be a regular file of one name that
// this run holds alone.
int OpenReportFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return -1;
    struct stat info;
    const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0;
    const int flags = usable ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Handle Open(const std::wstring& name) {
    const int fd = name == L"nul" ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : OpenReportFile(NarrowUtf8(name));
    return fd >= 0 ? fd : kNoFile;
}

void Write(Handle file, const std::string& bytes) { WriteAll(static_cast<int>(file), bytes); }

void Close(Handle file) { ::close(static_cast<int>(file)); }

void WriteStandardOutput(const std::string& bytes) { WriteAll(STDOUT_FILENO, bytes); }

}  // namespace quorvel::report_file
