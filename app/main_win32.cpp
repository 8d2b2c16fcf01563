#include <windows.h>

#include "app/run.h"

// A GUI-subsystem program: no console, no window shown; the exit code is the whole word.
// The library search order is left as the system sets it, so that drivers find their own
// libraries as they do under the programs they serve.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    quorvel::RunProbeChildIfAsked(instance);
    try {
        return static_cast<int>(quorvel::RunWithProbeChildren(instance, quorvel::kShippedProbeTimes));
    } catch (...) {
        // An exception no one handles may end the program without unwinding; caught here, the
        // run has unwound (its settings saved) before the program ends as it would have.
        throw;
    }
}
