#include <windows.h>

#include "app/run.h"

// A GUI-subsystem program: no console, no window shown; the exit code is the whole word.
// The library search order is left as the system sets it, so that drivers find their own
// libraries as they do under the programs they serve.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    quorvel::RunProbeChildIfAsked(instance);
    return static_cast<int>(quorvel::RunWithProbeChildren(instance, quorvel::kShippedProbeTimes));
}
