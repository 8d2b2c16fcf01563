// The settings record: which vendors may count as supported, per interface, and the oldest
// driver date each vendor must have. Loaded once per run; written back when it goes away.
#pragma once

#include <cstdint>
#include <string>

#include "app/vendor.h"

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
    std::wstring filePath;
};

// The settings path for an executable path: the file name's extension replaced by ".ini",
// or ".ini" appended when the file name has none.
std::wstring SettingsPathFor(const std::wstring& executablePath);

bool IsGlVendorAllowed(VendorCode vendor, const SupportSettings& settings);
bool IsVkVendorAllowed(VendorCode vendor, const SupportSettings& settings);
// False when the vendor has no required date (anything but 1, 2 or 4).
bool RequiredGlDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date);
bool RequiredVkDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date);
// Writes "Checking driver date ..." ending in "OK" or "Failed !"; unsigned comparison.
bool CheckDriverDate(uint32_t actualDate, uint32_t requiredDate);

}  // namespace quorvel
