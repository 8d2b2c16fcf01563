// What the run needs from the operating system, as plain values. Each platform provides
// these in a file of its own (platform_linux.cpp, platform_win32.cpp); tests link a
// scripted machine (platform_scripted.cpp) instead.
#pragma once

#include <string>
#include <vector>

#include "common/fields.h"

namespace quorvel {

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};
template <typename V, typename S, fields::Of<S, LocalTime> = 0>
void Fields(V& visit, S& t) {
    visit("year", t.year);
    visit("month", t.month);
    visit("day", t.day);
    visit("hour", t.hour);
    visit("minute", t.minute);
}

namespace platform {

// The command line split into words; word 0 is the program. False when it cannot be split.
bool CommandLineWords(std::vector<std::wstring>& words);
LocalTime ReadLocalTime();
// At most 15 characters. False when the platform cannot tell.
bool ComputerName(std::wstring& name);
bool IsRemoteSession();

}  // namespace platform
}  // namespace quorvel
