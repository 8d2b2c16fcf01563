// A device judged from its Vulkan profile file (vulkan_profile.h) by the Vulkan rules a run
// uses, with explain's words and next steps. A file tells less than a machine: the verdict is
// "refused" when a rule the file can tell fails, else "fit as far as the file tells", naming
// every rule the file cannot tell. Never "supported".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "support/explain.h"
#include "support/vulkan_profile.h"

namespace quorvel {
struct SettingsValues;
}

namespace quorvel::support {

enum class Told : uint8_t { Holds, Fails, CannotTell };
// "holds", "fails", "cannot tell"; for a requirement "met", "missing", "cannot tell".
const char* ToldText(Told told);
const char* RequirementToldText(Told told);

// One of the run's rules for a device, in the order a run applies them.
struct JudgedRule {
    const char* rule;  // a stable name: "capabilities", "adapter", "driver-version", ...
    Told told = Told::CannotTell;
    std::string text;               // what the file shows, or what it cannot tell, in plain words
    std::optional<Reason> reason;  // a failing rule: explain's reason with its next step
};

struct JudgedRequirement {
    const char* name;
    Told told = Told::CannotTell;
};

struct Judgement {
    std::string file;  // as the user named it
    std::string profile, label, device;
    std::string vendor;         // "NVIDIA"; the PCI id ("0x10005") of another; empty when not told
    std::string apiVersion;     // "1.3.250"; empty when not told
    std::string driverVersion;  // as its vendor numbers it; empty when not told
    bool refused = false;
    std::vector<JudgedRule> rules;
    std::vector<JudgedRequirement> requirements;  // the table's order
    std::vector<std::string> missing;             // the requirements the file shows missing
    std::vector<std::string> notes;               // how an older form was read
};

extern const char* const kRefusedVerdict;
extern const char* const kFitVerdict;
inline const char* VerdictOf(const Judgement& judgement) { return judgement.refused ? kRefusedVerdict : kFitVerdict; }

// The device by the run's rules, with the settings a run would read (their allow flags and
// driver dates).
Judgement JudgeDevice(const std::string& file, const ProfileDevice& device, const SettingsValues& settings);

enum class JudgeFormat { Text, Json, Csv, Jsonl };

// Judgements written as they come: text blocks, one JSON document (an array), CSV rows under a
// heading, or JSON lines.
class JudgementWriter {
public:
    JudgementWriter(JudgeFormat format, std::ostream& out) : format_(format), out_(out) {}
    void Add(const Judgement& judgement);
    void Finish();

private:
    JudgeFormat format_;
    std::ostream& out_;
    bool first_ = true;
};

}  // namespace quorvel::support
