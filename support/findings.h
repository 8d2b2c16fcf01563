// Why a machine is or is not supported, as findings: one per refusal, each of a kind with the
// values behind it (found and required, the settings key, the missing capabilities, where a
// probe ended). A capture's findings come from what the rules decided when it was replayed; a
// report's from what its lines show, and where the lines cannot tell a value the finding says
// what only a capture would. A report and a capture of one machine give the same findings
// wherever the report's lines carry them. Explain, the summary's main reasons, the fleet page
// and what-if read these and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/vendor.h"
#include "probe/probe_end.h"

namespace quorvel {
struct RunRecord;
}

namespace quorvel::support {

struct Report;

// Every kind of finding, each with a stable name (FindingKindName) that other tools may count by.
enum class FindingKind : uint8_t {
    NoAdapter,            // "no-adapter": no adapter was listed at all
    NoActiveAdapter,      // "no-active-adapter": adapters were listed, none drives the desktop
    AdapterListFailed,    // "adapter-list-failed": the adapter source answered with an error
    RemoteSession,        // "remote-session": the remote session's display driver, not the card, answered
    NoDesktop,            // "no-desktop": no window or display to draw on (a service, no display)
    VendorRefused,        // "vendor-refused": the settings do not allow the vendor
    VendorUnknown,        // "vendor-unknown": a vendor quorvel has no rules for
    TooLittleMemory,      // "too-little-memory"
    DriverTooOld,         // "driver-too-old": the driver date is older than the settings require
    DriverVersionTooOld,  // "driver-version-too-old": below the vendor's oldest version
    MissingCapabilities,  // "missing-capabilities"
    AdapterNotListed,     // "adapter-not-listed": no listed adapter of the vendor
    VendorMismatch,       // "vendor-mismatch": the device's vendor differs from OpenGL's
    NoQueueFamily,        // "no-queue-family"
    NoContext,            // "no-context": no OpenGL rendering context
    OpenGlTooOld,         // "opengl-too-old": the context's version is below 4.5
    NoVulkan,             // "no-vulkan": the Vulkan loader, an entry point or the instance failed
    NoDevice,             // "no-device": no usable physical device was enumerated
    ProbeCrashed,         // "probe-crashed"
    ProbeNoAnswer,        // "probe-no-answer"
    Unexplained,          // "unexplained": the source shows no reason
};
const char* FindingKindName(FindingKind kind);

// The technical cause behind a finding whose kind several failures share.
enum class FindingCause : uint8_t {
    None,
    NoWindow,                  // the window (or display) could not be made
    NoPixelFormat,             // no pixel format was chosen
    FormatNotSet,              // the pixel format could not be set
    NoContextMade,             // the rendering context itself failed
    NoLoader,                  // the Vulkan loader library could not be opened
    EntryPointMissing,         // the loader lacks an entry point (Finding::call)
    InstanceExtensionMissing,  // a required instance extension is not offered
    InstanceRefused,           // vkCreateInstance failed
    EnumerationFailed,         // the physical devices could not be counted or listed
    NoDeviceListed,            // the driver counts no physical device
    NullDevice,                // the driver listed a null handle (Finding::found: its place)
};
const char* FindingCauseName(FindingCause cause);

struct Finding {
    FindingKind kind = FindingKind::Unexplained;
    FindingCause cause = FindingCause::None;
    std::string vendor;    // "NVIDIA", "AMD" or "Intel" as the settings name it; empty for none
    std::string device;    // the Vulkan device's name, when the source shows it
    std::optional<size_t> place;  // the Vulkan device's place among those the report lists
    std::string subject;   // what the finding is about in words: the device's name or "device 2",
                           // the adapter's caption; empty for the interface as a whole
    std::string found;     // "2021-10-26", "1536 MB", "3.3.0", "400.00"; empty when not known
    std::string required;  // "2022-02-10", "2000 MB", "4.5", "511.79"; empty when not known
    std::string setting;   // "Allow VK Intel = 0": the settings key behind it, as set
    std::vector<std::string> missing;  // the capabilities a device lacks, by name
    std::optional<ProbeEnd> end;       // how the probe ended, for the probe kinds
    // Where it ended in words ("reading the memory properties of device 0"): one step when the
    // source tells it, each step it may have been when it cannot.
    std::vector<std::string> steps;
    std::string call;         // the driver call of that step, when it is one step making one call
    std::string onlyCapture;  // what only a capture would tell; empty when nothing is missing
    // A refusal the settings make on purpose while something else on the machine (the other
    // interface or another device) is supported: information, not a fault. See Information().
    bool information = false;

    // The one predicate readers ask: whether this finding is information and not a fault.
    bool Information() const { return information; }
};

struct ApiFindings {
    bool supported = false;
    std::vector<Finding> findings;  // every refusal, supported or not (a refused second device)
};

struct MachineFindings {
    uint32_t word = 0;
    bool remoteSession = false;
    std::vector<Finding> adapters;  // before either interface: the adapter listing
    ApiFindings openGl, vulkan;
};

// A Vulkan driver version as its vendor numbers it: NVIDIA's "511.79", the others' packed value.
std::string VkDriverVersionText(VendorCode vendor, uint32_t version);

// What a replayed capture's rules found. shown: ShownReport(record), where the caller has it.
MachineFindings FindingsFromRecord(const RunRecord& record);
MachineFindings FindingsFromRecord(const RunRecord& record, const Report& shown);
// What a report's lines show.
MachineFindings FindingsFromReport(const Report& report);

}  // namespace quorvel::support
