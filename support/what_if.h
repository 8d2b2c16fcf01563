// What a new settings file changes on a fleet of captures and reports: for each machine whose
// word changes, the reasons that now refuse it or no longer do, then how many machines change,
// by vendor and by kind of reason. A capture is replayed with both settings; a report is judged
// from its lines, for the rules whose inputs those lines hold, and a machine whose new word
// rests on anything else is counted apart as one a report cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/explain.h"
#include "support/report_parser.h"

namespace quorvel::support {

// A reason that holds under one settings file and not under the other.
struct ReasonChange {
    bool now = false;  // true: it holds with the new settings only; false: it no longer holds
    Reason reason;
};

struct Verdicts {
    uint32_t word = 0;
    bool openGl = false, vulkan = false;
};

struct MachineChange {
    std::string file, computer;
    Verdicts before, after;
    std::vector<ReasonChange> changes;
    // What a report's lines lack to tell the machine's word under the new settings; empty when
    // they tell it. When set, after and changes mean nothing.
    std::string untold;
};

// The same machine explained with its own settings (before) and with the new ones (after).
MachineChange CompareExplanations(const Explanation& before, const Explanation& after);

// A report as the new settings would have had quorvel write it, or what its lines lack to say.
struct ReportUnderSettings {
    std::string untold;  // empty when report holds the answer
    Report report;
    // The Vulkan devices (as their reasons name them) whose lines show they lack a capability.
    std::vector<std::string> lackingCapabilities;
};
// newSettings: the settings of the new file, of the current version (see WhatIfSettingsUse).
// The report's own settings are those its settings lines show.
ReportUnderSettings ReportWithSettings(const Report& report, const SettingsAnswers& newSettings,
                                       const SettingsFindings& newFindings);

// A report explained with its own settings and with the new ones, or what its lines lack.
MachineChange CompareReport(const std::string& file, const Report& report, const SettingsAnswers& newSettings,
                            const SettingsFindings& newFindings);

// Whether a settings file is one a run would apply as written; what-if judges no other.
enum class SettingsUse {
    Applied,
    Unreadable,    // missing, or not a file a run reads
    NoSection,     // no [quorvel] section: a run gives every key its default
    OtherVersion,  // a run deletes it and goes on with the defaults
};
SettingsUse WhatIfSettingsUse(const SettingsAnswers& answers, const SettingsFindings& findings);

enum class WhatIfFormat { Table, Csv, Jsonl };

// The machines whose word changes, and those a report cannot tell, as they come: as a table
// (per machine its word and verdicts before and after and each changed reason, the tallies
// under it), or as csv or jsonl rows only, with the tallies on totals (standard error).
class WhatIfWriter {
public:
    WhatIfWriter(WhatIfFormat format, std::ostream& out, std::ostream& totals);
    // Every machine judged; those whose word changed, or that a report cannot tell, are written.
    void Add(const MachineChange& machine);
    // A file that was not judged at all.
    void AddSkipped() { ++skipped_; }
    void Finish();

private:
    WhatIfFormat format_;
    std::ostream& out_;
    std::ostream& totals_;
    size_t machines_ = 0;
    size_t changed_ = 0;
    size_t untold_ = 0;
    size_t skipped_ = 0;
    std::map<std::string, size_t> byVendor_;
    std::map<std::string, size_t> byReasonNow_;
    std::map<std::string, size_t> byReasonNoLonger_;
};

}  // namespace quorvel::support
