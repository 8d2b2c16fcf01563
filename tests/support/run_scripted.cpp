/*
 * Runs the whole diagnostics in this process with a fresh record, returning only the result word.
 */
#include "tests/support/run_scripted.h"

#include "app/probe_source.h"

namespace quorvel::scripted {

RunResult RunInProcess(void* instance) {
    InProcessProbes probes(instance);
    RunRecord record;
    return RunDiagnostics(probes, record);
}

}  // namespace quorvel::scripted
