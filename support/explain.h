// Why a machine is or is not supported, and what to do about it: one explanation per report or
// capture, with each refusal's reason as values (the found and required values, the settings
// key, the missing capabilities, the probe step) and the next step in plain words. Every reason
// is a finding (support/findings.h) put into words; nothing here reads a line or an answer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/vendor.h"
#include "support/capture.h"
#include "support/findings.h"
#include "support/report_parser.h"

namespace quorvel::support {

// The kinds of reason are the findings' kinds (support/findings.h).
using ReasonKind = FindingKind;
inline const char* ReasonKindName(ReasonKind kind) { return FindingKindName(kind); }

struct Reason {
    ReasonKind kind = ReasonKind::Unexplained;
    FindingCause cause = FindingCause::None;  // the technical cause, where a kind has several
    std::string api;       // "OpenGL" or "Vulkan"; empty for the adapters
    std::string vendor;    // "NVIDIA", "AMD" or "Intel" when it concerns one
    std::string device;    // the Vulkan device it concerns, when it concerns one
    // The reason in plain words, one sentence without its full stop: the customer's words
    // first, the technical detail (the driver call, the signal or exception code) after.
    std::string text;
    std::string found;     // "2021-10-26", "1536 MB", "3.3.0"; empty when not known
    std::string required;  // "2022-02-10", "2000 MB", "4.5"; empty when not known
    std::string setting;   // "Allow VK Intel = 0": the settings key behind it, as set
    std::vector<std::string> missing;  // the capabilities a device lacks, by name
    std::string step;      // where a probe ended, in plain words; "one of: a; b" when not known
    std::vector<std::string> steps;  // the same, one entry per step it may have been in
    std::string call;      // the driver call of that step, when the step makes one call
    std::string next;      // the next step, in plain words
    std::string onlyCapture;  // what only a capture would tell; empty when nothing is missing
    bool information = false;  // Finding::Information(): a refusal on purpose, not a fault
};

struct ApiExplanation {
    bool supported = false;
    std::vector<Reason> reasons;  // every refusal, supported or not (a refused second device)
};

struct Explanation {
    std::string file;      // as the user named it
    std::string source;    // "report" or "capture"
    std::string computer;  // empty when not known (a renamed report)
    std::string date;      // "2024-10-01 09:05"; empty when not known
    std::string platform;  // "windows" or "linux"; empty for a report, which does not say
    uint32_t word = 0;
    bool remoteSession = false;
    std::vector<Reason> machine;  // reasons before either interface: the adapter listing
    ApiExplanation openGl, vulkan;
};

// A finding in explain's words: its text, customer's words first, and its next step.
Reason ReasonOf(const Finding& finding, const std::string& api);

// A reason as explain's JSON writes it.
nlohmann::json ReasonJson(const Reason& reason);

// "a, b and c" ("a, b or c" with last " or ").
std::string ListText(const std::vector<std::string>& names, const char* last = " and ");

// The one reason a fleet's table shows for an interface: none when it is supported. Otherwise
// the first of its reasons in the order they are explained (the probe's end, the interface's
// own failures, then each device in the order the driver lists them), passing over the devices
// the settings refuse on purpose (information) unless every reason is such a refusal: on a machine with an
// NVIDIA and an Intel device, where the settings refuse Intel, the NVIDIA device's reason is
// the one that matters.
const Reason* MainReason(const ApiExplanation& api);
// The same rule over an interface's findings, for readers that need only the main one.
const Finding* MainFinding(const ApiFindings& api);

// What a machine's findings say, in words.
void ExplainFindings(const MachineFindings& findings, Explanation& explanation);

// What a report's lines show. file as the user named it: the computer and the date come from
// its name.
Explanation ExplainReport(const std::string& file, const Report& report);

// What a capture tells: its replay's record (with its own settings or others), read for the
// findings the rules made: every missing capability by name, the driver version found and
// required, the step a probe ended in. The computer and date as quorvel's report name shows them.
Explanation ExplainCapture(const std::string& file, const Capture& capture, const RunRecord& record);

// The text form: one block per machine, a blank line after it.
void WriteExplanationText(std::ostream& out, const Explanation& explanation);

// The machines as one JSON document, written as they come: Begin, each Add, then End.
class ExplanationJsonWriter {
public:
    explicit ExplanationJsonWriter(std::ostream& out) : out_(out) {}
    void Add(const Explanation& explanation);
    void End();

private:
    std::ostream& out_;
    bool first_ = true;
};

}  // namespace quorvel::support
