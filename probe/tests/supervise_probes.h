// Supervising probes from start to end in the calling thread, for the tests and the test
// programs that look at real children; a run hands each outcome on as it comes instead.
#pragma once

#include <map>
#include <vector>

#include "probe/probe_run.h"

namespace quorvel::probe {

std::map<Probe, ProbeResult> SuperviseProbes(const std::vector<ProbePolicy>& probes, const SupervisorTimes& times);

}  // namespace quorvel::probe
