// Stands in for the crash debugger that Windows starts (AeDebug "Debugger" with "Auto"=1) when
// a process ends by an unhandled exception: it creates the file named by its first argument,
// so that a test can tell it ran.
//   crash_debugger_marker.exe <file> [the debugger's own arguments...]
#include <windows.h>
#include <shellapi.h>

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 2;
    const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(file);
    return 0;
}
