#include <windows.h>

#include "app/run.h"

// A GUI-subsystem program: no console, no window shown; the exit code is the whole word.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return static_cast<int>(quorvel::RunDiagnostics(instance));
}
