// The report file on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"
#include "report/report_file.h"

namespace quorvel::report_file {
namespace {

// The report handle is process-wide because every subsystem writes through ReportPrint
// without knowing where the report goes.
enum class ReportState { Inherited, Open, Closed };
ReportState g_reportState = ReportState::Inherited;
int g_reportFd = -1;

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool Open(const std::wstring& name) {
    if (g_reportState == ReportState::Open) ::close(g_reportFd);
    const std::string path = name == L"nul" ? std::string("/dev/null") : NarrowUtf8(name);
    g_reportFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    g_reportState = g_reportFd >= 0 ? ReportState::Open : ReportState::Closed;
    return g_reportState == ReportState::Open;
}

void Write(const std::string& bytes) {
    switch (g_reportState) {
    case ReportState::Inherited:
        WriteAll(STDOUT_FILENO, bytes);
        break;
    case ReportState::Open:
        WriteAll(g_reportFd, bytes);
        break;
    case ReportState::Closed:
        break;
    }
}

void Close() {
    if (g_reportState == ReportState::Open) ::close(g_reportFd);
    g_reportFd = -1;
    g_reportState = ReportState::Closed;
}

}  // namespace quorvel::report_file
