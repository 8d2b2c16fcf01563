// A scripted stand-in for the probe children: each job runs at once in the test's own
// process, from a table the test sets, and its child then ends as told.
#pragma once

#include "probe/child_pool.h"

namespace quorvel::scripted {

struct ProbeChildren {
    probe::ProbeTable table;
    bool startFails = false;  // no child can be started
    probe::ChildEnd end;      // how each child ends after its job
};

ProbeChildren& Children();
void ResetProbeChildren();

}  // namespace quorvel::scripted
