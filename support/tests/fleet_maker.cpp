// Writes a made-up fleet into a folder: reports and captures of scripted machines, in the
// proportions a real fleet might show (most supported; old drivers, other vendors, missing
// Vulkan and crashing probes among the rest), so the summary's page and its benchmark have
// something like a fleet to show. Deterministic: the same arguments give the same files.
//
//   quorvel_fleet_maker FOLDER MACHINES [CAPTURES_IN_100]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/scripted/adapters_scripted.h"
#include "tests/scripted/platform_scripted.h"
#include "common/text.h"
#include "tests/scripted/opengl_scripted.h"
#include "report/report.h"
#include "support/capture.h"
#include "tests/support/workstation_scripted.h"
#include "tests/scripted/vulkan_scripted.h"

namespace quorvel::support {
namespace {

struct Profile {
    // The profile's share of the fleet, out of the sum of all weights (89 for the table below).
    unsigned weight;
    std::function<void()> machine;             // on the typical workstation
    std::function<void(Capture&)> outcome;     // what the probes' children did, when not the usual
};

void NvidiaDriver(const wchar_t* date, const wchar_t* version) {
    // Starts from a default scripted Workstation, sets only the NVIDIA entry's date and both of
    // its version fields, then scripts the adapters from it.
    scripted::Workstation workstation;
    workstation.nvidia.driverDate = date;
    workstation.nvidia.driverVersion = workstation.nvidia.registryDriverVersion = version;
    scripted::ScriptWorkstationAdapters(workstation);
}

void AmdMachine(const wchar_t* date) {
    scripted::Workstation workstation;
    // The AMD card takes the nvidia slot of the Workstation; its PNP id carries VEN_1002, the same
    // vendor ID given to Vulkan device 0 below.
    workstation.nvidia = {L"AMD Radeon RX 6600", L"PCI\\VEN_1002&DEV_73FF&SUBSYS_05161458&REV_C7\\4&2C0D3B6&0&0008",
                          0xFFF00000u, date, L"31.0.21001.45002", L"31.0.21001.45002"};
    scripted::ScriptWorkstationAdapters(workstation);
    auto& gl = scripted::OpenGl().answers;
    gl.vendor = "ATI Technologies Inc.";
    gl.renderer = "AMD Radeon RX 6600";
    gl.version = "4.6.0 Compatibility Profile Context 23.5.2.230605";
    auto& device = scripted::Vulkan().devices[0];
    device.name = "AMD Radeon RX 6600";
    device.vendorID = 0x1002;
    device.driverVersion = 0x8020A0;
}

const std::vector<Profile>& Profiles() {
    // Built once, on the first call; the first profile, the typical workstation, takes 40 of the
    // 89 shares.
    static const std::vector<Profile> profiles = {
        {40, [] {}, nullptr},
        {8, [] { NvidiaDriver(L"20221201000000.000000-000", L"31.0.15.2756"); }, nullptr},
        {5, [] { NvidiaDriver(L"20200915000000.000000-000", L"27.21.14.5241"); }, nullptr},
        {4, [] { NvidiaDriver(L"20210412000000.000000-000", L"27.21.14.6611"); }, nullptr},
        {2, [] { NvidiaDriver(L"20190301000000.000000-000", L"26.21.14.3064"); }, nullptr},
        {6, [] { AmdMachine(L"20230605000000.000000-000"); }, nullptr},
        {3, [] {
             AmdMachine(L"20230605000000.000000-000");
             scripted::Vulkan().devices[0].vulkan11.multiview = VK_FALSE;
             scripted::Vulkan().devices[0].features.wideLines = VK_FALSE;
             scripted::OpenGl().answers.version = "4.3.0 Compatibility Profile Context 23.5.2.230605";
         }, nullptr},
        {2, [] { AmdMachine(L"20200110000000.000000-000"); }, nullptr},
        // Intel alone: its OpenGL is allowed, its Vulkan is not.
        {7, [] {
             // pop_back drops the last controller and display, and the erase drops the first
             // Vulkan device, leaving Intel alone.
             scripted::Adapters().controllers.controllers.pop_back();
             scripted::Adapters().displays.devices.pop_back();
             scripted::OpenGl().answers.vendor = "Intel";
             scripted::OpenGl().answers.renderer = "Intel(R) UHD Graphics 630";
             scripted::OpenGl().answers.version = "4.6.0 - Build 31.0.101.4255";
             scripted::Vulkan().devices.erase(scripted::Vulkan().devices.begin());
         }, nullptr},
        {3, [] {
             scripted::Current().remote = true;
             scripted::OpenGl().answers.vendor = "Microsoft Corporation";
             scripted::OpenGl().answers.renderer = "GDI Generic";
             scripted::OpenGl().answers.version = "1.1.0";
             scripted::Vulkan().devices.clear();
         }, nullptr},
        {2, [] { scripted::Adapters().controllers.controllers[1].adapterRam = PropertyValue::OfInteger(1 << 30); }, nullptr},
        {2, [] { scripted::Vulkan().libraryOpen = false; }, nullptr},
        {2, [] { scripted::Vulkan().devices[0].features.samplerAnisotropy = VK_FALSE; }, nullptr},
        {1, [] { scripted::OpenGl().answers.step = GlStep::NoWindow; }, nullptr},
        {1, [] {}, [](Capture& c) {
             // Vulkan crashes on signal 11 at step 7 for device 1, after device 1's extensions
             // were read.
             c.vulkan.answers.devices[1].reached = VkStep::DeviceExtensions;
             c.vulkan.answers.reached = VkStep::DeviceList;
             c.vulkan.end = ProbeEnd{ProbeEnd::Outcome::Signal, 11, ProbeStep{7, 1}};
         }},
        {1, [] {}, [](Capture& c) {
             // The OpenGL answers are wiped and marked as never arrived, with a timeout at step
             // {1, 0}.
             c.gl.answers = GlContextAnswers();
             c.gl.end = ProbeEnd{ProbeEnd::Outcome::TimedOut, 0, ProbeStep{1, 0}};
             c.gl.answersArrived = false;
         }},
    };
    return profiles;
}

struct Made {
    unsigned weight;
    Capture capture;
    std::string report;
};

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Success is the stream's state after the write; a failed open also ends up false.
    return static_cast<bool>(file);
}

}  // namespace
}  // namespace quorvel::support

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::support;
    // Takes two or three arguments, and exits 2 with the usage otherwise.
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: quorvel_fleet_maker FOLDER MACHINES [CAPTURES_IN_100]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // strtoul gives 0 for text that is not a number, so such a count writes no files.
    const unsigned long machines = std::strtoul(argv[2], nullptr, 10);
    const unsigned long capturesIn100 = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 10;

    std::vector<Made> made;
    unsigned total = 0;
    // Each profile is captured once from a reset, typical machine; the machines written later are
    // copies of these.
    for (const Profile& profile : Profiles()) {
        scripted::ResetAll();
        scripted::ScriptTypicalWorkstation();
        profile.machine();
        InProcessProbes probes(nullptr);
        // An empty settings path is passed for the capture.
        Made one{profile.weight, CaptureThisMachine(probes, L""), {}};
        // The outcome change goes into the capture before the replay, so the profile's report
        // reflects it too.
        if (profile.outcome) profile.outcome(one.capture);
        RunRecord record;
        CollectingReportSink report;
        ReplayCapture(one.capture, std::nullopt, record, report);
        one.report = report.bytes();
        total += profile.weight;
        made.push_back(std::move(one));
    }

    // A fixed seed and a 32-bit linear congruential step that wraps modulo 2^32 make every run
    // give the same sequence.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped, since they repeat with short periods in this kind of
        // generator.
        return state >> 8;
    };
    for (unsigned long i = 1; i <= machines; ++i) {
        // A weighted pick. Example: pick 45 is at least 40, so 5 is left for profile 1; 5 is below
        // 8, so it is the 2022 NVIDIA driver.
        unsigned pick = next() % total;
        size_t p = 0;
        while (pick >= made[p].weight) pick -= made[p++].weight;
        char computer[32], name[96];
        std::snprintf(computer, sizeof computer, "WS-%05lu", i);
        // The day is 1 to 28, the hour 8 to 16, the minute 0 to 59; for example, i = 30 gives day
        // 3, 11:30.
        const unsigned day = 1 + i % 28, hour = 8 + i % 9, minute = i % 60;
        bool ok;
        // Each machine takes exactly two draws, so the choice between capture and report stays
        // deterministic.
        if (next() % 100 < capturesIn100) {
            // A capture gets the machine's own name and time, but a report is written with the
            // profile's bytes unchanged, so only its file name varies.
            Capture capture = made[p].capture;
            capture.computer = WidenUtf8(computer);
            capture.time.year = 2024;
            capture.time.month = 10;
            capture.time.day = static_cast<int>(day);
            capture.time.hour = static_cast<int>(hour);
            capture.time.minute = static_cast<int>(minute);
            std::snprintf(name, sizeof name, "/%s.json", computer);
            ok = WriteAll(folder + name, CaptureDocument(capture));
        } else {
            // The day is not zero-padded, as in quorvel_WS-00003_2024-10-3_1130.txt.
            std::snprintf(name, sizeof name, "/quorvel_%s_2024-10-%u_%02u%02u.txt", computer, day, hour, minute);
            ok = WriteAll(folder + name, made[p].report);
        }
        // The first file that fails stops the run with status 1; files already written stay.
        if (!ok) {
            std::fprintf(stderr, "%s%s: cannot be written\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
