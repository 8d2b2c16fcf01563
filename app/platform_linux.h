#pragma once

namespace quorvel::platform {

// The Linux entry point hands its arguments over before the run starts.
void SetLinuxArguments(int argc, char** argv);

// Makes the process safe to run from any launcher; called before anything opens a file.
// Standard descriptors 0 to 2 that the program was started without are opened onto the null
// device: otherwise the report or a driver's file would take that number, and whatever a
// driver prints would land inside it. SIGPIPE is ignored: a reader of the standard output or
// error that went away must not end the run, whose report and word still matter. So is SIGXFSZ:
// under a caller's file-size limit (RLIMIT_FSIZE) a write past it fails as any failed write does
// (the report is cut there, a settings file not replaced) and the run still ends with its word,
// its settings save and the end of what its drivers started. SIGCHLD is
// back to its default and unblocked, whatever the caller left, so that the program can reap
// its own children.
void PrepareLinuxProcess();

// For the program that runs probes (not in a probe child): makes it the reaper of whatever
// its probes' processes start and leave behind, and, on SIGTERM, SIGINT or SIGHUP (unless the
// caller ignores them), ends all of it before ending by the same signal. Children the program
// was started with (handed over by a caller that ran it through exec) are the caller's: left be.
// Where /proc cannot list children, it notes the newest process id instead (by making a process
// that ends at once): every descendant's id comes after it.
void AdoptDescendants();
// Kills every remaining descendant and reaps them, in a bounded loop; those stuck inside the
// kernel are given up. Only once the probe children are reaped: it reaps whatever it finds.
void EndDescendants();

}  // namespace quorvel::platform
