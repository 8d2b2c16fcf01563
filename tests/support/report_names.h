// The names a run's report may take while a test runs.
#pragma once

#include <string>
#include <vector>

namespace quorvel::test_support {

// The report names of this minute and the next for the computer name (in case the minute
// turns during a run). Needs the run's code (quorvel_core) linked in.
std::vector<std::string> ReportNamesAroundNow(const std::wstring& computer);

}  // namespace quorvel::test_support
