// Starts a Windows program and prints its full 32-bit exit code, which Wine folds into 8 bits
// as seen from Linux.
//   runner.exe [--no-std-handles] <program> [arguments...]
// With --no-std-handles the program starts with no standard handles at all, as when an
// installer or Explorer starts a GUI program.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

int main() {
    // The marker line below must reach the harness as written, without a CR added.
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    int first = 1;
    bool noStdHandles = false;
    if (argc > first && std::wstring(argv[first]) == L"--no-std-handles") {
        noStdHandles = true;
        ++first;
    }
    if (argc <= first) {
        std::fputs("usage: runner.exe [--no-std-handles] <program> [arguments...]\n", stderr);
        return 2;
    }
    std::wstring commandLine;
    for (int i = first; i < argc; ++i) {
        if (i > first) commandLine += L' ';
        commandLine += Quote(argv[i]);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    BOOL inherit = TRUE;
    DWORD flags = 0;
    if (noStdHandles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
        inherit = FALSE;
        flags = DETACHED_PROCESS;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[first], commandLine.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("\nrunner: CreateProcessW failed: %lu\n", GetLastError());
        std::fflush(stdout);
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::fflush(stdout);
    std::printf("\nrunner-exit-code: 0x%08lx\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    return 0;
}
