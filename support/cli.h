// The quorvel-support command line: the commands, their options, and the exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel::support {

// A status no result word can produce: bad usage, unreadable input, output that could not be
// written. 255 is the largest Linux exit status; Windows takes the full 32 bits.
#ifdef _WIN32
constexpr int kToolFailure = -1;  // 0xFFFFFFFF
#else
constexpr int kToolFailure = 255;
#endif
// Some report could not be read or parsed; the others were summarised.
constexpr int kSomeReportsUnread = 1;

// args: the arguments after the program's name, as UTF-8. Returns the exit status.
int SupportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quorvel::support
