/*
 * Builds the report file names for the current minute and the next, so a test can accept either
 * name.
 */
#include "tests/support/report_names.h"

#include <ctime>

#include "app/run.h"
#include "common/text.h"

namespace quorvel::test_support {

std::vector<std::string> ReportNamesAroundNow(const std::wstring& computer) {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t at : {now, now + 60}) {
        std::tm parts{};
        localtime_r(&at, &parts);
        // tm_year counts from 1900 and tm_mon from 0, hence the additions before the name is
        // formatted.
        const LocalTime time{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
        names.push_back(NarrowUtf8(LogFileName(computer, time)));
    }
    return names;
}

}  // namespace quorvel::test_support
