// What a new settings file changes on a fleet of captures: for each machine whose word changes,
// the reasons that now refuse it or no longer do, then how many machines change, by vendor and
// by kind of reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "support/explain.h"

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
};

// The same machine explained with its own settings (before) and with the new ones (after).
MachineChange CompareExplanations(const Explanation& before, const Explanation& after);

enum class WhatIfFormat { Table, Csv, Jsonl };

// The machines whose word changes, as they come: as a table (per machine its word and verdicts
// before and after and each changed reason, the tallies under it), or as csv or jsonl rows only,
// with the tallies on totals (standard error).
class WhatIfWriter {
public:
    WhatIfWriter(WhatIfFormat format, std::ostream& out, std::ostream& totals);
    // Every machine judged; those whose word changed are written.
    void Add(const MachineChange& machine);
    void Finish();

private:
    WhatIfFormat format_;
    std::ostream& out_;
    std::ostream& totals_;
    size_t machines_ = 0;
    size_t changed_ = 0;
    std::map<std::string, size_t> byVendor_;
    std::map<std::string, size_t> byReason_;
};

}  // namespace quorvel::support
