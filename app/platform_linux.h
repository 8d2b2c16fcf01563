#pragma once

namespace quorvel::platform {

// The Linux entry point hands its arguments over before the run starts.
void SetLinuxArguments(int argc, char** argv);

// Makes the process safe to run from any launcher; called before anything opens a file.
// Standard descriptors 0 to 2 that the program was started without are opened onto the null
// device: otherwise the report or a driver's file would take that number, and whatever a
// driver prints would land inside it. SIGPIPE is ignored: a reader of the standard output or
// error that went away must not end the run, whose report and word still matter.
void PrepareLinuxProcess();

}  // namespace quorvel::platform
