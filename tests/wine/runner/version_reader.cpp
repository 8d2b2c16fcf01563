// Prints the version resource of a Windows program as an installer reads it (the version
// functions, never running the program):
//   version_reader.exe <program>
// One "name=value" line each: the fixed file and product versions, then the strings of the
// first translation.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
    // Binary mode keeps each "\n" written below from gaining a CR.
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Exactly one argument, the program's path; anything else exits with 2.
    if (argv == nullptr || argc != 2) return 2;
    DWORD ignored = 0;
    // A size of 0 means no version resource or a failed read, so the Windows error code is printed
    // and the run exits with 1.
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version resource: %lu\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) return 1;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\\" holds the fixed info; without it the two fixed lines are skipped and the
    // strings are still printed.
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
        // Each DWORD pair holds four 16-bit parts, high word first: MS 0x00030001 with LS
        // 0x00020000 prints 3.1.2.0.
        const auto print = [](const char* name, DWORD high, DWORD low) {
            std::printf("fixed %s=%u.%u.%u.%u\n", name, static_cast<unsigned>(HIWORD(high)),
                        static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
                        static_cast<unsigned>(LOWORD(low)));
        };
        print("FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        print("ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    // Only the first language and code page pair is used; with none the run exits with 1.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof *translations) {
        std::printf("no translation\n");
        return 1;
    }
    wchar_t block[64];
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                                L"ProductName", L"ProductVersion"}) {
        // Language 0x0409 with code page 0x04b0 gives "\\StringFileInfo\\040904b0\\CompanyName".
        swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->codePage, name);
        wchar_t* value = nullptr;
        // A string missing from the resource is left out of the output.
        if (!VerQueryValueW(info.data(), block, reinterpret_cast<void**>(&value), &length) || value == nullptr) continue;
        const std::wstring text(value, wcsnlen(value, length));
        // With length -1 the terminating NUL is counted, so the buffer holds it and c_str() ends
        // there.
        std::string narrow(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], static_cast<int>(narrow.size()), nullptr, nullptr);
        std::printf("%ls=%s\n", name, narrow.c_str());
    }
    return 0;
}
