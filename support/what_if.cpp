#include "support/what_if.h"

#include <ostream>
#include <set>
#include <tuple>

#include "support/output_text.h"
#include "support/summary.h"

namespace quorvel::support {
namespace {

bool SameReason(const Reason& a, const Reason& b) {
    return std::tie(a.api, a.kind, a.device, a.text) == std::tie(b.api, b.kind, b.device, b.text);
}

std::vector<Reason> AllReasons(const Explanation& e) {
    std::vector<Reason> all = e.machine;
    all.insert(all.end(), e.openGl.reasons.begin(), e.openGl.reasons.end());
    all.insert(all.end(), e.vulkan.reasons.begin(), e.vulkan.reasons.end());
    return all;
}

// Those of from that are not in against.
void Unmatched(const std::vector<Reason>& from, const std::vector<Reason>& against, bool now,
               std::vector<ReasonChange>& changes) {
    for (const Reason& reason : from) {
        bool found = false;
        for (const Reason& other : against) found = found || SameReason(reason, other);
        if (!found) changes.push_back({now, reason});
    }
}

Verdicts VerdictsOf(const Explanation& e) { return {e.word, e.openGl.supported, e.vulkan.supported}; }

const char* Verdict(bool supported) { return supported ? "supported" : "not supported"; }

const char* ChangeText(const ReasonChange& change) { return change.now ? "now" : "no longer"; }

std::string ApiOf(const Reason& reason) { return reason.api.empty() ? "adapters" : reason.api; }

// "supported -> not supported", or the verdict when it stays.
std::string VerdictChange(bool before, bool after) {
    return before == after ? Verdict(after) : std::string(Verdict(before)) + " -> " + Verdict(after);
}

std::string Joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "; ") + name;
    return text;
}

const std::vector<std::string> kCsvHeading = {"file",    "computer", "old word", "old verdict", "new word", "new verdict",
                                              "OpenGL", "Vulkan",   "changes",  "vendors",     "reasons"};

nlohmann::json VerdictsJson(const Verdicts& v) {
    return {{"word", WordText(v.word)},
            {"wordNumber", v.word},
            {"verdict", VerdictText(v.word)},
            {"opengl", Verdict(v.openGl)},
            {"vulkan", Verdict(v.vulkan)}};
}

nlohmann::json ChangeJson(const ReasonChange& change) {
    const Reason& r = change.reason;
    auto text = [](const std::string& value) { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value); };
    return {{"change", ChangeText(change)}, {"api", ApiOf(r)},        {"kind", ReasonKindName(r.kind)},
            {"vendor", text(r.vendor)},     {"device", text(r.device)}, {"text", r.text},
            {"found", text(r.found)},       {"required", text(r.required)}, {"setting", text(r.setting)}};
}

}  // namespace

MachineChange CompareExplanations(const Explanation& before, const Explanation& after) {
    MachineChange machine;
    machine.file = after.file;
    machine.computer = after.computer;
    machine.before = VerdictsOf(before);
    machine.after = VerdictsOf(after);
    const std::vector<Reason> old = AllReasons(before), now = AllReasons(after);
    Unmatched(now, old, true, machine.changes);
    Unmatched(old, now, false, machine.changes);
    return machine;
}

WhatIfWriter::WhatIfWriter(WhatIfFormat format, std::ostream& out, std::ostream& totals)
    : format_(format), out_(out), totals_(totals) {
    if (format_ == WhatIfFormat::Csv) out_ << CsvLine(kCsvHeading);
}

void WhatIfWriter::Add(const MachineChange& m) {
    ++machines_;
    const Verdicts& old = m.before;
    const Verdicts& now = m.after;
    if (old.word == now.word) return;
    ++changed_;
    std::set<std::string> vendors, kinds;
    std::string changes;
    for (const ReasonChange& change : m.changes) {
        const Reason& r = change.reason;
        vendors.insert(r.vendor.empty() ? "other" : r.vendor);
        kinds.insert(ReasonKindName(r.kind));
        changes += (changes.empty() ? "" : "; ") + ApiOf(r) + ": " + ChangeText(change) + ": " + r.text;
    }
    for (const std::string& vendor : vendors) ++byVendor_[vendor];
    for (const std::string& kind : kinds) ++byReason_[kind];

    if (format_ == WhatIfFormat::Csv) {
        out_ << CsvLine({m.file, m.computer, WordText(old.word), VerdictText(old.word), WordText(now.word),
                         VerdictText(now.word), VerdictChange(old.openGl, now.openGl),
                         VerdictChange(old.vulkan, now.vulkan), changes, Joined(vendors), Joined(kinds)});
        return;
    }
    if (format_ == WhatIfFormat::Jsonl) {
        nlohmann::json list = nlohmann::json::array();
        for (const ReasonChange& change : m.changes) list.push_back(ChangeJson(change));
        out_ << JsonLine({{"file", m.file},
                          {"computer", m.computer},
                          {"before", VerdictsJson(old)},
                          {"after", VerdictsJson(now)},
                          {"changes", list}})
             << '\n';
        return;
    }
    out_ << TerminalText(m.file) << " (" << TerminalText(m.computer) << "): " << WordText(old.word) << " "
         << VerdictText(old.word) << " -> " << WordText(now.word) << " " << VerdictText(now.word) << "\n";
    if (old.openGl != now.openGl) out_ << "  OpenGL: " << VerdictChange(old.openGl, now.openGl) << "\n";
    if (old.vulkan != now.vulkan) out_ << "  Vulkan: " << VerdictChange(old.vulkan, now.vulkan) << "\n";
    for (const ReasonChange& change : m.changes) {
        out_ << "    " << ApiOf(change.reason) << ": " << ChangeText(change) << ": " << TerminalText(change.reason.text)
             << "\n";
    }
}

void WhatIfWriter::Finish() {
    // csv and jsonl hold rows only, so that they load as they are.
    std::ostream& out = format_ == WhatIfFormat::Table ? out_ : totals_;
    out << changed_ << " of " << machines_ << " machines change\n";
    auto tally = [&](const char* heading, const std::map<std::string, size_t>& counts) {
        if (counts.empty()) return;
        out << heading << ":";
        const char* separator = " ";
        for (const auto& [name, count] : counts) {
            out << separator << name << " " << count;
            separator = ", ";
        }
        out << "\n";
    };
    tally("by vendor", byVendor_);
    tally("by reason", byReason_);
}

}  // namespace quorvel::support
