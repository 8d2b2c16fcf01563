// The settings record: which vendors may count as supported, per interface, and the oldest
// driver date each vendor must have. Loaded once per run; written back when it goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/vendor.h"

namespace quorvel {

class SupportSettings {
public:
    // Derives the settings path from the executable's path; reads nothing.
    SupportSettings();
    // Writes the settings file back.
    ~SupportSettings();
    SupportSettings(const SupportSettings&) = delete;
    SupportSettings& operator=(const SupportSettings&) = delete;

    // Reads the file and writes the settings block of the report.
    void Load();
    // Writes all 13 keys to the file.
    void Save();

    int32_t version = 0;
    bool allowGlIntel = false;
    bool allowGlNvidia = false;
    bool allowGlAmd = false;
    bool allowVkIntel = false;
    bool allowVkNvidia = false;
    bool allowVkAmd = false;
    uint32_t glNvDriverDate = 0;
    uint32_t glAmdDriverDate = 0;
    uint32_t glIntelDriverDate = 0;
    uint32_t vkNvDriverDate = 0;
    uint32_t vkAmdDriverDate = 0;
    uint32_t vkIntelDriverDate = 0;
    // Empty when there is no settings file to use (see SettingsPathFor).
    std::wstring filePath;

private:
    // The record is written back only once it holds what Load made of the file: a record whose
    // load never finished would overwrite the administrator's settings with zeros.
    bool loaded_ = false;
};

// One key of the settings file: its name and the text it has when the file lacks it.
struct SettingsKey {
    wchar_t name[30];
    wchar_t defaultText[10];
};

constexpr size_t kSettingsKeyCount = 13;
// The keys in the order they are read and written: the version, six allow flags, six dates.
extern const SettingsKey SettingsKeyTable[kSettingsKeyCount];

// The section of the settings file that holds the keys.
constexpr const wchar_t* kSettingsSection = L"quorvel";

// A flag's text means true unless its first character is the digit zero ("", "no" are true).
bool FlagFromText(const wchar_t* text);
// Signed decimal, as the file and the report show numbers.
std::wstring DecimalText(int32_t value);

// The settings path for an executable path: the file name's extension replaced by ".ini",
// or ".ini" appended when the file name has none. Only the file name is searched for the
// extension; both '/' and '\\' separate folders; a dot that starts the file name (a hidden
// file) is not an extension. An executable already named *.ini gets ".ini" appended, so the
// settings file is never the executable itself. Empty (no settings file: the defaults are
// read and nothing is written) when the executable path is empty or names no file, or when
// the result would not fit in 259 characters, since a cut path would name some other file.
std::wstring SettingsPathFor(const std::wstring& executablePath);

bool IsGlVendorAllowed(VendorCode vendor, const SupportSettings& settings);
bool IsVkVendorAllowed(VendorCode vendor, const SupportSettings& settings);
// False when the vendor has no required date (anything but 1, 2 or 4).
bool RequiredGlDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date);
bool RequiredVkDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date);
// Driver dates compare as unsigned numbers, so a required -1 is never reached.
bool DriverDateRecentEnough(uint32_t actualDate, uint32_t requiredDate);
// "Checking driver date <actual> (required <required>)...OK" or "...Failed !", with its line end.
std::wstring DriverDateCheckText(uint32_t actualDate, uint32_t requiredDate);
// Writes that line and returns the verdict.
bool CheckDriverDate(uint32_t actualDate, uint32_t requiredDate);

}  // namespace quorvel
