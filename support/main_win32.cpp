#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "common/text.h"
#include "support/cli.h"

// The wide entry point (linked with -municode): arguments arrive as the user typed them,
// whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
    // A capture probes the drivers in a child of this very program, as quorvel does.
    quorvel::RunProbeChildIfAsked(nullptr);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(quorvel::NarrowUtf8(argv[i] != nullptr ? argv[i] : L""));
    // The output is UTF-8 with LF line ends on every platform, so files and pipes get the same
    // bytes; a console is switched to UTF-8 for the run and given back as it was.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A list of files on standard input is read as its bytes: a NUL-separated one may hold a
    // byte a text stream would take for its end.
    _setmode(_fileno(stdin), _O_BINARY);
    const UINT consolePage = GetConsoleOutputCP();
    if (consolePage != 0) SetConsoleOutputCP(CP_UTF8);
    std::ios::sync_with_stdio(false);
    const int status = quorvel::support::SupportMain(args, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    if (consolePage != 0) SetConsoleOutputCP(consolePage);
    return status;
}
