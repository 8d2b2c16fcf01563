// Prints how msvcrt's wcstol reads each UTF-16 code unit, so that the shared decimal reader's
// Microsoft sets can be compared with it:
//   wcstol_probe.exe
// One line per code unit c (1 to 0xFFFF) that wcstol does not simply stop at: "hhhh a b" in
// hexadecimal and decimal, where a = wcstol({c, ' ', '7'}) and b = wcstol({c, '7'}), base 10.
// White space gives 7 7, the digit d gives d and 10d+7, a sign gives 0 and +-7.
#include <windows.h>

#include <cstdio>

namespace {

using WcstolFunction = long(__cdecl*)(const wchar_t*, wchar_t**, int);

}  // namespace

int main() {
    // msvcrt.dll by name, whatever C runtime this program itself was linked with.
    const HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
    const auto wcstolFunction =
        msvcrt == nullptr ? nullptr : reinterpret_cast<WcstolFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "wcstol")));
    if (wcstolFunction == nullptr) {
        std::fputs("wcstol_probe: msvcrt.dll has no wcstol\n", stderr);
        return 2;
    }
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        const wchar_t spaced[] = {static_cast<wchar_t>(c), L' ', L'7', L'\0'};
        const wchar_t joined[] = {static_cast<wchar_t>(c), L'7', L'\0'};
        const long a = wcstolFunction(spaced, nullptr, 10);
        const long b = wcstolFunction(joined, nullptr, 10);
        if (a != 0 || b != 0) std::printf("%04x %ld %ld\n", c, a, b);
    }
    std::fflush(stdout);
    return 0;
}
