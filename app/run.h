// The run: where the report goes, the order of the phases, the result word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/platform.h"
#include "common/result_word.h"
#include "probe/supervisor.h"

namespace quorvel {

enum class ReportDestination { LogFile, Null };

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

class ProbeSource;

// The whole run; instance is handed to the OpenGL probe's window.
RunResult RunDiagnostics(void* instance);
// The whole run with the driver probes' answers taken from probes.
RunResult RunDiagnostics(ProbeSource& probes);

// The times of the shipped program.
inline constexpr probe::SupervisorTimes kShippedProbeTimes{20000, 3000, 2000};

// When the command line makes this process a probe child, runs the child's job and ends the
// process; returns at once for any other command line. First thing in every entry point:
// a child never reads the settings nor writes a report. (child_probes.cpp)
void RunProbeChildIfAsked(void* instance);
// The whole run with the driver probes in watched children.
RunResult RunWithProbeChildren(void* instance, const probe::SupervisorTimes& times);

}  // namespace quorvel
