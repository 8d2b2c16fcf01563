#include "support/what_if.h"

#include <ostream>
#include <set>
#include <tuple>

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

void WhatIfWriter::Add(const MachineChange& m) {
    ++machines_;
    const Verdicts& old = m.before;
    const Verdicts& now = m.after;
    if (old.word == now.word) return;
    ++changed_;
    out_ << m.file << " (" << m.computer << "): " << WordText(old.word) << " " << VerdictText(old.word) << " -> "
         << WordText(now.word) << " " << VerdictText(now.word) << "\n";
    if (old.openGl != now.openGl) out_ << "  OpenGL: " << Verdict(old.openGl) << " -> " << Verdict(now.openGl) << "\n";
    if (old.vulkan != now.vulkan) out_ << "  Vulkan: " << Verdict(old.vulkan) << " -> " << Verdict(now.vulkan) << "\n";
    std::set<std::string> vendors, kinds;
    for (const ReasonChange& change : m.changes) {
        const Reason& r = change.reason;
        out_ << "    " << (r.api.empty() ? "adapters" : r.api) << ": " << (change.now ? "now: " : "no longer: ") << r.text
             << "\n";
        vendors.insert(r.vendor.empty() ? "other" : r.vendor);
        kinds.insert(ReasonKindName(r.kind));
    }
    for (const std::string& vendor : vendors) ++byVendor_[vendor];
    for (const std::string& kind : kinds) ++byReason_[kind];
}

void WhatIfWriter::Finish() {
    out_ << changed_ << " of " << machines_ << " machines change\n";
    auto tally = [&](const char* heading, const std::map<std::string, size_t>& counts) {
        if (counts.empty()) return;
        out_ << heading << ":";
        const char* separator = " ";
        for (const auto& [name, count] : counts) {
            out_ << separator << name << " " << count;
            separator = ", ";
        }
        out_ << "\n";
    };
    tally("by vendor", byVendor_);
    tally("by reason", byReason_);
}

}  // namespace quorvel::support
