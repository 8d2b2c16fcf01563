// The mode every file the program creates is made with, less the caller's umask: the report,
// and a settings file where there was none. The owner may write it, everyone may read it; nobody
// else may change what a run of another user (often root) reads. A file that is already there
// keeps its owner, group and mode.
#pragma once

namespace quorvel {

inline constexpr unsigned kNewFileMode = 0644;

}  // namespace quorvel
