// The run: where the report goes, the order of the phases, the result word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/run_record.h"
#include "common/result_word.h"
#include "probe/supervisor.h"
#include "report/report.h"

namespace quorvel {

// No arguments, or a second argument containing "-1", keeps a log file.
ReportDestination ChooseReportDestination(const std::vector<std::wstring>& words);

// "quorvel_<computer>_<y>-<m>-<d>_<hh><mm>.txt", within 259 characters. Each control character
// and each direction mark or override of the computer name becomes one "_".
std::wstring LogFileName(const std::wstring& computerName, const LocalTime& time);

// The computer name from a Linux host name: its first label, at most 15 characters, with any
// "/" replaced so that the name can never lead the log file into another folder.
std::wstring ComputerNameFromHostName(const std::string& hostName);

// The closing lines: the verdict and "return value: ...".
std::wstring VerdictLine(RunResult result);

// The Linux exit status: a 7-bit summary of the word (a Linux status holds 8 bits).
int LinuxExitStatus(RunResult result);

// "return value: <word>\n", the report's last line.
std::wstring ReturnValueLine(RunResult result);

// The local time and the computer name (at most 15 characters; empty when the platform cannot
// tell), as the report's file name takes them.
void ReadRunIdentity(RunRecord& record);

// The whole run with the driver probes' answers taken from probes; record receives what the
// run read and decided. The settings file is saved however the run ends: on its return, or
// while an exception unwinds it once the settings were read.
RunResult RunDiagnostics(ProbeSource& probes, RunRecord& record);

// Where a run's answers come from: this machine, or a capture being replayed.
class RunSources {
public:
    virtual ~RunSources() = default;
    virtual SettingsAnswers Settings() = 0;
    // How the settings' numbers are read: by the rules of the platform the texts came from.
    virtual DecimalSet SettingsDecimalSet() = 0;
    // A version mismatch deletes the file on the machine itself, given the bytes the decision
    // was made on; a replay leaves files alone. False when the file stays.
    virtual bool DeleteSettingsFile(const std::string& decidedBytes) {
        (void)decidedBytes;
        return true;
    }
    virtual bool RemoteSession() = 0;
    virtual AdapterAnswers Adapters() = 0;
    virtual ProbeSource& Probes() = 0;
};

// The run's phases in their fixed order (settings, adapters, OpenGL, Vulkan, the word), each
// deciding from the sources' answers and writing its part of the report, from the banner to the
// return line, as soon as it is decided; record receives the answers and what was decided. Where
// the report goes, and the settings file's save, are the caller's.
RunResult RunPhases(RunSources& sources, RunRecord& record, ReportSink& report);

// The times of the shipped program.
inline constexpr probe::SupervisorTimes kShippedProbeTimes{20000, 3000, 2000};

// When the command line makes this process a probe child, runs the child's job and ends the
// process; returns at once for any other command line. First thing in every entry point:
// a child never reads the settings nor writes a report. (child_probes.cpp)
void RunProbeChildIfAsked(void* instance);
// The whole run with the driver probes in watched children.
RunResult RunWithProbeChildren(void* instance, const probe::SupervisorTimes& times);

}  // namespace quorvel
