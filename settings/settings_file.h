// The settings file on this platform: finding the running executable, reading the file once
// into plain answers, and the two actions a run takes on it. Each platform provides these in
// a file of its own (settings_file_linux.cpp, settings_file_win32.cpp).
#pragma once

#include <string>

#include "common/executable_path.h"
#include "common/text.h"
#include "settings/settings.h"

namespace quorvel {

// Linux: the path a link such as /proc/self/exe names, when it still leads to the very file
// the link stands for; empty otherwise.
std::wstring ExecutablePathFromLink(const char* link);

// Linux: for a signal handler that ends the program. A settings file (or the copy of one) is
// replaced through a temporary file beside it; one still being written is removed, so that a
// signal during a save leaves the settings as they were and nothing beside them. Only system
// calls: safe in a signal handler, on any thread.
void RemoveUnfinishedSettingsFile();

// Reads the settings file at path, once, by this platform's rules, and never writes it: its
// state, its bytes, and the 13 texts as this platform's profile reader gives them. An empty
// path gives SettingsFileState::None and the default texts.
SettingsAnswers GatherSettings(const std::wstring& path);

// The decimal set of this platform's settings rules: Microsoft's wcstol on Windows; on Linux,
// where quorvel reads the file itself, the C locale's.
DecimalSet PlatformDecimalSet();

// The delete after a version mismatch, which only a run makes (never a capture or a replay).
// The file's bytes are first kept in a copy beside the file itself (its name with
// kSettingsCopySuffix; a link's target's), written to a temporary file and renamed over that
// name, with the file's owner, group and mode (on Windows its attributes and access list).
// Nothing is deleted when the file no longer holds decidedBytes, the bytes the load decided on
// (another run, or an edit, changed it), nor when no whole copy can be made. On Linux a
// symbolic link stays and its target is emptied (keeping its owner, group and mode), so the
// save at the end fills it again. True when the file is gone or emptied, or was already gone.
bool DeleteSettingsFile(const std::wstring& path, const std::string& decidedBytes);

// Writes the 13 keys of the values into section "quorvel", keeping everything else the file
// holds. False when the file does not hold them afterwards. On Linux a file that already holds
// them is not written at all.
bool SaveSettings(const std::wstring& path, const SettingsValues& values);

}  // namespace quorvel
