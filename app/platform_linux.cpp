// The run's platform on Linux.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/platform.h"
#include "app/platform_linux.h"
#include "app/run.h"
#include "common/process_state_linux.h"
#include "common/text.h"

namespace quorvel::platform {
namespace {

// The whole file, or what could be read of it; false when it cannot be opened. Plain reads: the
// run has no other use for a stream, whose locale set-up would cost more than the reading.
bool ReadSmallFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return true;
}

// The logind session that holds this process, by the cgroup it was placed in
// (".../session-<id>.scope"), as sd_pid_get_session finds it.
std::string LogindSessionId() {
    std::string cgroups;
    ReadSmallFile("/proc/self/cgroup", cgroups);
    const std::string marker = "/session-";
    const size_t at = cgroups.find(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    const size_t end = cgroups.find(".scope", start);
    if (end == std::string::npos) return {};
    const std::string id = cgroups.substr(start, end - start);
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return {};
    return id;
}

}  // namespace

void PrepareLinuxProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, so this one: the lower ones are open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // A caller that ignores SIGCHLD passes that on through exec: the kernel would then reap the
    // probe children itself, and their ends (a crash among them) could not be told. Blocked,
    // it would keep the children's ends from the wait that falls back on it.
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_UNBLOCK, &child, nullptr);
}

void SetLinuxArguments(int argc, char** argv) {
    // Linux hands the arguments to main only; the run asks for them later, as Windows lets it
    // ask the process.
    LinuxProcessState& process = LinuxProcess();
    process.words.clear();
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) process.words.push_back(WidenUtf8(argv[i]));
    process.haveWords = true;
}

bool CommandLineWords(std::vector<std::wstring>& words) {
    words = LinuxProcess().words;
    return LinuxProcess().haveWords;
}

LocalTime ReadLocalTime() {
    LocalTime result;
    const time_t now = std::time(nullptr);
    struct tm parts {};
    if (localtime_r(&now, &parts) == nullptr) return result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    return result;
}

bool ComputerName(std::wstring& name) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    name = ComputerNameFromHostName(host);
    return !name.empty();
}

// A process counts as remote when logind marks its session as remote (sshd, xrdp and other
// remote logins through pam_systemd), or, where there is no logind session, when sshd's
// variables show that the login came over SSH.
bool IsRemoteSession() {
    const std::string session = LogindSessionId();
    if (!session.empty()) {
        std::string record;
        if (ReadSmallFile("/run/systemd/sessions/" + session, record)) {
            size_t start = 0;
            while (start < record.size()) {
                size_t end = record.find('\n', start);
                if (end == std::string::npos) end = record.size();
                if (record.compare(start, end - start, "REMOTE=1") == 0) return true;
                start = end + 1;
            }
            return false;
        }
    }
    return std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_CLIENT") != nullptr;
}


}  // namespace quorvel::platform
