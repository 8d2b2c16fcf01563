// What one run read and decided, as values: the platform's answers, the settings as read and
// as interpreted, the probes' answers and how they ended, the findings with their reasons,
// and the word. A live run fills it as
// it goes; a replay fills the answers from a capture and decides and renders them the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/adapters.h"
#include "app/platform.h"
#include "app/probe_source.h"
#include "common/result_word.h"
#include "settings/settings.h"

namespace quorvel {

enum class ReportDestination { LogFile, Null };

struct RunRecord {
    ReportDestination destination = ReportDestination::LogFile;
    LocalTime time;
    std::wstring computer;
    bool remote = false;

    SettingsAnswers settingsAnswers;
    SettingsFindings settings;

    AdapterAnswers adapterAnswers;
    // What the listing found besides its records: its messages, in report order, and the
    // active count it reports (-1 after a failure).
    std::vector<AdapterMessage> adapterMessages;
    int32_t activeAdapterCount = 0;
    std::vector<AdapterRecord> inventory;
    bool intelAdapterAbsent = true;

    GlProbeOutcome gl;
    GlFindings glFindings;  // glFindings.context.glVendor counts for the Vulkan rules
    VkProbeOutcome vulkan;
    VulkanFindings vulkanFindings;

    RunResult word = 0;
};

}  // namespace quorvel
