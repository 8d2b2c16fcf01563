/*
 * Runs a ProbeSupervision to its end in the calling thread and gathers each probe's result into a
 * map keyed by probe.
 */
#include "probe/tests/supervise_probes.h"

namespace quorvel::probe {

std::map<Probe, ProbeResult> SuperviseProbes(const std::vector<ProbePolicy>& probes, const SupervisorTimes& times) {
    ProbeSupervision supervision(probes, times);
    supervision.Begin();
    std::map<Probe, ProbeResult> results;
    supervision.Run([&results](Probe probe, const ProbeResult& result) { results[probe] = result; });
    return results;
}

}  // namespace quorvel::probe
